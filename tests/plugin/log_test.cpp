#include "plugin/log.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "logging/log_test_support.h"

namespace plugin::log {
namespace {

TEST(LogStandard, BracketedPrefixesGiveTheLevel) {
  logging::testing_support::LogCapture capture;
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
    EXPECT_EQ(entries[i]["@module"], "plugin");
  }
}

}  // namespace
}  // namespace plugin::log
