/*
 * Checks the text of log lines, the level filter and writing from several threads. Formatting
 * tests pass in a fixed moment and compare text; tests that write hold a LogCapture, which sends
 * the log into a pipe, and read the lines back as JSON. Time zone and provider level come from
 * environment variables, which belong to the whole process, so the tests restore or unset them.
 */
#include "logging/log.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <nlohmann/json.hpp>
#include <thread>

#include "logging/log_test_support.h"

namespace logging {
namespace {

using namespace std::chrono;
using testing_support::LogCapture;

// A moment with a known local rendering in each zone below.
const system_clock::time_point kMoment = system_clock::time_point(seconds(1700000000) + microseconds(7));

// Sets the time zone for one scope. The old setting returns at the end, so cases do not affect
// each other.
class WithTimeZone {
 public:
  explicit WithTimeZone(const char* tz) {
    // Copied into a string because the pointer from getenv may not survive the setenv that
    // follows.
    if (const char* old = std::getenv("TZ")) old_ = old;
    ::setenv("TZ", tz, 1);
    // Makes the C library take up the changed variable.
    tzset();
  }
  ~WithTimeZone() {
    if (old_)
      ::setenv("TZ", old_->c_str(), 1);
    else
      ::unsetenv("TZ");
    tzset();
  }

 private:
  // Empty when TZ was not set at all, which is not the same as set to an empty text.
  std::optional<std::string> old_;
};

TEST(LogTimestamp, SixFractionDigitsAndGoZoneOffset) {
  // POSIX zone strings count hours west of Greenwich, so IST-5:30 is rendered as +05:30 and EST5
  // as -05:00. Seven microseconds must be padded to .000007.
  struct Case {
    const char* tz;
    std::string expected;
  } cases[] = {
      {"UTC0", "2023-11-14T22:13:20.000007Z"},
      {"IST-5:30", "2023-11-15T03:43:20.000007+05:30"},
      {"EST5", "2023-11-14T17:13:20.000007-05:00"},
  };
  for (const Case& c : cases) {
    WithTimeZone zone(c.tz);
    EXPECT_EQ(FormatTimestamp(kMoment), c.expected) << c.tz;
  }
}

TEST(LogFormat, AtKeysFirstThenFieldsInNameOrder) {
  WithTimeZone zone("UTC0");
  EXPECT_EQ(Format(Level::Debug, "plugin", "plugin address", {{"network", "unix"}, {"address", "/tmp/p<1>"}},
                   kMoment),
            "{\"@level\":\"debug\",\"@message\":\"plugin address\",\"@module\":\"plugin\","
            "\"@timestamp\":\"2023-11-14T22:13:20.000007Z\",\"address\":\"/tmp/"
            "p\\u003c1\\u003e\",\"network\":\"unix\"}");
  // The last byte, 0xfe, cannot occur in UTF-8. The line must still parse, with the replacement
  // character in its place.
  const std::string line = Format(Level::Error, "provider", "a \"quoted\"\nline\t\x7f\xfe", {}, kMoment);
  const nlohmann::json parsed = nlohmann::json::parse(line);
  EXPECT_EQ(parsed["@level"], "error");
  EXPECT_EQ(parsed["@module"], "provider");
  EXPECT_EQ(parsed["@message"], "a \"quoted\"\nline\t\x7f\xef\xbf\xbd");
}

TEST(LogThreshold, LevelNamesAsHclogReadsThem) {
  // No level means that logging is off. An unrecognised name, such as warning, lets everything
  // through instead.
  struct Case {
    std::string setting;
    std::optional<Level> expected;
  } cases[] = {
      {"", Level::Trace},        {"trace", Level::Trace}, {"DEBUG", Level::Debug}, {" info ", Level::Info},
      {"Warn", Level::Warn},     {"error", Level::Error}, {"off", std::nullopt},   {"OFF", std::nullopt},
      {"warning", Level::Trace}, {"json", Level::Trace},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseThreshold(c.setting), c.expected) << c.setting;
}

TEST(LogProvider, FilteredByTheProviderVariable) {
  LogCapture capture;
  ::setenv("TF_LOG_PROVIDER_FIXTURE", "warn", 1);
  SetProviderName("fixture");
  Provider(Level::Info, "hidden");
  Provider(Level::Warn, "shown", {{"k", "v"}});
  Write(Level::Trace, "plugin", "other modules pass at every level");
  ::setenv("TF_LOG_PROVIDER_FIXTURE", "off", 1);
  // Called again after each change of the variable, so that the new setting is in force for the
  // writes that follow.
  SetProviderName("fixture");
  Provider(Level::Error, "hidden too");
  ::unsetenv("TF_LOG_PROVIDER_FIXTURE");
  SetProviderName("fixture");
  Provider(Level::Trace, "unset passes everything");
  const auto entries = capture.Entries();
  // Five writes, three lines: the info line under warn and the error line under off are dropped.
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0]["@message"], "shown");
  EXPECT_EQ(entries[0]["@module"], "provider");
  EXPECT_EQ(entries[0]["k"], "v");
  EXPECT_EQ(entries[1]["@module"], "plugin");
  EXPECT_EQ(entries[1]["@level"], "trace");
  EXPECT_EQ(entries[2]["@message"], "unset passes everything");
}

TEST(LogConcurrency, LinesFromManyThreadsStayWhole) {
  LogCapture capture;
  // 200 lines of this size come to a little over 600,000 bytes, which must fit in the pipe because
  // nothing reads it until the threads are done.
  const std::string payload(3000, 'x');  // long enough that torn writes would show
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 25; ++i) Write(Level::Info, "plugin", payload, {{"thread", std::to_string(t)}});
    });
  // Entries() takes what the pipe holds at that moment and does not wait for more, so the writers
  // must have finished.
  for (auto& th : threads) th.join();
  const auto entries = capture.Entries();
  ASSERT_EQ(entries.size(), 200u);
  for (const auto& e : entries) EXPECT_EQ(e["@message"], payload);
}

}  // namespace
}  // namespace logging
