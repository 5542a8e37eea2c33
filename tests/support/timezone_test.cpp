/*
 * Checks which names LoadTimeZone accepts and what it reports for the rest, first against the zone
 * database installed on the host, then against a temporary directory with hand-made files. The
 * first test therefore needs that database under /usr/share/zoneinfo, while the second passes its
 * own directory as the second argument.
 */
#include "support/timezone.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace support {
namespace {

TEST(LoadTimeZone, HostDatabase) {
  struct Case {
    std::string name;
    std::string zone;  // name of the result; empty: error expected
    std::string error;
  };
  // Names with a NUL byte are built with an explicit length, as a plain literal would end at the
  // NUL. The message has 18 bytes of text plus the 5 of the name, hence 23.
  const Case cases[] = {
      {"", "UTC", ""},
      {"UTC", "UTC", ""},
      {"Local", "Local", ""},
      {"America/New_York", "America/New_York", ""},
      {"Europe/Berlin", "Europe/Berlin", ""},
      {"Mars/Olympus", "", "unknown time zone Mars/Olympus"},
      {"utc", "", "unknown time zone utc"},
      {"America", "", "unknown time zone America"},  // a directory
      {std::string("UTC\0x", 5), "", std::string("unknown time zone UTC\0x", 23)},
      {"../etc", "", "time: invalid location name"},
      {"America/../UTC", "", "time: invalid location name"},
      {"/etc/localtime", "", "time: invalid location name"},
      {"\\UTC", "", "time: invalid location name"},
  };
  for (const Case& c : cases) {
    auto r = LoadTimeZone(c.name);
    if (c.error.empty()) {
      ASSERT_TRUE(r.ok()) << c.name << ": " << r.error();
      EXPECT_EQ(r.value().name, c.zone);
    } else {
      ASSERT_FALSE(r.ok()) << c.name;
      EXPECT_EQ(r.error(), c.error);
    }
  }
  auto ny = LoadTimeZone("America/New_York");
  ASSERT_TRUE(ny.ok());
  EXPECT_EQ(ny.value().file, "/usr/share/zoneinfo/America/New_York");
}

TEST(LoadTimeZone, OnlyTzifFilesCount) {
  // A writable array, because mkdtemp replaces the X's in place.
  char tmpl[] = "/tmp/zoneinfo_test_XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const std::filesystem::path dir = tmpl;
  // The stream is a temporary, closed at the end of the statement, so the content is written out
  // before loading. This file has only the TZif mark at its start, no real zone data.
  std::ofstream(dir / "Good", std::ios::binary) << "TZif2 rest of the data";
  std::ofstream(dir / "Bad", std::ios::binary) << "not a zone";
  // Two bytes, shorter than the four-byte mark itself.
  std::ofstream(dir / "Short", std::ios::binary) << "TZ";

  auto good = LoadTimeZone("Good", dir.string());
  ASSERT_TRUE(good.ok()) << good.error();
  EXPECT_EQ(good.value().file, (dir / "Good").string());
  for (const char* name : {"Bad", "Short"}) {
    auto r = LoadTimeZone(name, dir.string());
    ASSERT_FALSE(r.ok()) << name;
    EXPECT_EQ(r.error(), "malformed time zone information");
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace support
