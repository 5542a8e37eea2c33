#include "plugin/log.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <nlohmann/json.hpp>
#include <regex>
#include <thread>

namespace plugin::log {
namespace {

using namespace std::chrono;

// A moment with a known local rendering in each zone below.
const system_clock::time_point kMoment = system_clock::time_point(seconds(1700000000) + microseconds(7));

class WithTimeZone {
 public:
  explicit WithTimeZone(const char* tz) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    ::setenv("TZ", tz, 1);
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
  std::optional<std::string> old_;
};

TEST(LogTimestamp, SixFractionDigitsAndGoZoneOffset) {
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
  const std::string line = Format(Level::Error, "provider", "a \"quoted\"\nline\t\x7f\xfe", {}, kMoment);
  const nlohmann::json parsed = nlohmann::json::parse(line);
  EXPECT_EQ(parsed["@level"], "error");
  EXPECT_EQ(parsed["@module"], "provider");
  EXPECT_EQ(parsed["@message"], "a \"quoted\"\nline\t\x7f\xef\xbf\xbd");
}

TEST(LogThreshold, LevelNamesAsHclogReadsThem) {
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

// Captures what the log writes, through a pipe in place of its output.
class Capture {
 public:
  Capture() {
    EXPECT_EQ(::pipe2(fds_, O_CLOEXEC | O_NONBLOCK), 0);
    ::fcntl(fds_[1], F_SETPIPE_SZ, 1 << 20);
    SetOutput(fds_[1]);
  }
  ~Capture() {
    SetOutput(STDERR_FILENO);
    ::close(fds_[0]);
    ::close(fds_[1]);
  }
  std::vector<nlohmann::json> Entries() {
    std::string text;
    char buf[65536];
    ssize_t n;
    while ((n = ::read(fds_[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
    std::vector<nlohmann::json> entries;
    size_t start = 0;
    for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
      entries.push_back(nlohmann::json::parse(text.substr(start, nl - start)));
    EXPECT_EQ(start, text.size()) << "every entry ends with a newline";
    return entries;
  }

 private:
  int fds_[2];
};

TEST(LogProvider, FilteredByTheProviderVariable) {
  Capture capture;
  ::setenv("TF_LOG_PROVIDER_FIXTURE", "warn", 1);
  SetProviderName("fixture");
  Provider(Level::Info, "hidden");
  Provider(Level::Warn, "shown", {{"k", "v"}});
  Write(Level::Trace, "serving layer always at trace");
  ::setenv("TF_LOG_PROVIDER_FIXTURE", "off", 1);
  SetProviderName("fixture");
  Provider(Level::Error, "hidden too");
  ::unsetenv("TF_LOG_PROVIDER_FIXTURE");
  SetProviderName("fixture");
  Provider(Level::Trace, "unset passes everything");
  const auto entries = capture.Entries();
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0]["@message"], "shown");
  EXPECT_EQ(entries[0]["@module"], "provider");
  EXPECT_EQ(entries[0]["k"], "v");
  EXPECT_EQ(entries[1]["@module"], "plugin");
  EXPECT_EQ(entries[1]["@level"], "trace");
  EXPECT_EQ(entries[2]["@message"], "unset passes everything");
}

TEST(LogStandard, BracketedPrefixesGiveTheLevel) {
  Capture capture;
  const std::pair<std::string, std::string> cases[] = {
      {"[ERROR] Error starting provider: x", "error"},
      {"[ERR] short", "error"},
      {"[WARN] w", "warn"},
      {"[INFO] i", "info"},
      {"[DEBUG] d", "debug"},
      {"[TRACE] t", "trace"},
      {"no prefix", "info"},
      {"[error] lower case is no prefix", "info"},
  };
  for (const auto& [line, level] : cases) Standard(line);
  const auto entries = capture.Entries();
  ASSERT_EQ(entries.size(), std::size(cases));
  for (size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ(entries[i]["@message"], cases[i].first);
    EXPECT_EQ(entries[i]["@level"], cases[i].second) << cases[i].first;
  }
}

TEST(LogConcurrency, LinesFromManyThreadsStayWhole) {
  Capture capture;
  const std::string payload(3000, 'x');  // long enough that torn writes would show
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 25; ++i) Write(Level::Info, payload, {{"thread", std::to_string(t)}});
    });
  for (auto& th : threads) th.join();
  const auto entries = capture.Entries();
  ASSERT_EQ(entries.size(), 200u);
  for (const auto& e : entries) EXPECT_EQ(e["@message"], payload);
}

}  // namespace
}  // namespace plugin::log
