/*
 * Feeds a table of texts to ParseDuration and compares what comes back exactly: the nanosecond
 * count for an accepted text, the whole message for a refused one. The error field of a row
 * decides which of the two is checked. The rows cover signs, fractions, repeated units, both ends
 * of the int64_t range and how odd bytes are quoted in a message.
 */
#include "support/duration.h"

#include <gtest/gtest.h>

#include <string>

namespace support {
namespace {

// Nanosecond counts, so that expected values read like the text: 1h30m is kH + 30 * kM =
// 5,400,000,000,000.
constexpr int64_t kMs = 1000000, kS = 1000 * kMs, kM = 60 * kS, kH = 60 * kM;

struct DurationCase {
  std::string text;
  int64_t nanos;
  std::string error;  // empty: accepted
};

TEST(ParseDuration, GoSyntaxAndMessages) {
  const DurationCase cases[] = {
      {"0", 0, ""},
      {"-0", 0, ""},
      {"1h30m", kH + 30 * kM, ""},
      {"2h45m10s", 2 * kH + 45 * kM + 10 * kS, ""},
      {"1.5h", kH + 30 * kM, ""},
      {".5s", 500 * kMs, ""},
      {"1.s", kS, ""},
      {"+300ms", 300 * kMs, ""},
      {"-1.5s", -1500 * kMs, ""},
      {"1us1\xC2\xB5s1\xCE\xBCs1ns", 3001, ""},
      {"1m1m", 2 * kM, ""},
      // Extra fraction digits only lose precision.
      {"0.1000000000000000000001s", 100 * kMs, ""},
      {"9223372036854775807ns", INT64_MAX, ""},
      {"-9223372036854775808ns", INT64_MIN, ""},
      {"9223372036854775808ns", 0, "time: invalid duration \"9223372036854775808ns\""},
      {"3000000h", 0, "time: invalid duration \"3000000h\""},
      {"", 0, "time: invalid duration \"\""},
      {"-", 0, "time: invalid duration \"-\""},
      {".s", 0, "time: invalid duration \".s\""},
      {"h", 0, "time: invalid duration \"h\""},
      {"1h ", 0, "time: unknown unit \"h \" in duration \"1h \""},
      {"10", 0, "time: missing unit in duration \"10\""},
      {"1d", 0, "time: unknown unit \"d\" in duration \"1d\""},
      {"1\xFFs", 0, "time: unknown unit \"\\xffs\" in duration \"1\\xffs\""},
      {"1\"", 0, "time: unknown unit \"\\\"\" in duration \"1\\\"\""},
  };
  for (const DurationCase& c : cases) {
    auto r = ParseDuration(c.text);
    if (c.error.empty()) {
      // ASSERT leaves the test here, so value() is not read from a failed result; the rows after
      // it are then not run.
      ASSERT_TRUE(r.ok()) << c.text << ": " << r.error();
      EXPECT_EQ(r.value(), c.nanos) << c.text;
    } else {
      ASSERT_FALSE(r.ok()) << c.text;
      EXPECT_EQ(r.error(), c.error) << c.text;
    }
  }
}

}  // namespace
}  // namespace support
