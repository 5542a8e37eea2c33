/*
 * Runs ValidateConfig over small configurations and compares the complete list of diagnostics it
 * returns. Partial objects are mostly filled out by Config() against the block, validated, and
 * handed to ExpectDiags, which flattens both sides to sorted text. A missing, extra or reworded
 * diagnostic therefore fails a test. The last test changes an environment variable of the process,
 * so it sets a known state first and clears it when done.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "framework/lifecycle.h"
#include "framework/lifecycle_fixture.h"

namespace lifecycle_test {
namespace {

using framework::Diagnostics;
using framework::Severity;

// A diagnostic reduced to plain text fields, so that a table row can be written as a braced list
// and compared without building attribute paths.
struct Expected {
  Severity severity;
  std::string summary;
  std::string detail;
  std::string path;  // dotted
};

// Sorts by path only, and stably, so diagnostics of the same attribute keep the order in which
// they were reported. That order is part of what is tested: for name "bad" the warning must come
// before the two errors.
std::vector<Expected> Flatten(const Diagnostics& diags) {
  std::vector<Expected> out;
  for (const auto& d : diags) out.push_back({d.severity, d.summary, d.detail, d.path.DottedKey()});
  // Diagnostics of different attributes come in no fixed order.
  std::stable_sort(out.begin(), out.end(),
                   [](const Expected& a, const Expected& b) { return a.path < b.path; });
  return out;
}

// Renders the list as one line per diagnostic, so a failed comparison prints both complete lists
// rather than the first differing field.
std::string Show(const std::vector<Expected>& diags) {
  std::string s;
  for (const auto& d : diags) {
    s += (d.severity == Severity::Error ? "E " : "W ") + d.summary + " | " + d.detail + " @ " + d.path + "\n";
  }
  return s;
}

// The expected list goes through the same stable sort as the actual one. Rows may thus list
// different paths in any order, but must list diagnostics of one path in the order they are
// reported.
void ExpectDiags(const Diagnostics& got, std::vector<Expected> want) {
  std::vector<Expected> g = Flatten(got);
  std::stable_sort(want.begin(), want.end(),
                   [](const Expected& a, const Expected& b) { return a.path < b.path; });
  EXPECT_EQ(Show(g), Show(want));
}

// Short names keep the expected rows of the table below readable.
const Severity E = Severity::Error;
const Severity W = Severity::Warning;

// Builds one monitor element with a single memory block inside. Monitor("rel", 101) breaks two
// rules at once: the path is not absolute and the threshold is over 100.
Value Monitor(const char* path, int64_t threshold) {
  return Obj({{"path", Str(path)}, {"memory", List({Obj({{"threshold", Int(threshold)}})})}});
}

// One row of the table: a configuration and the full list of diagnostics it must give. An empty
// list means that the configuration is accepted without even a warning.
struct Case {
  const char* name;
  Value config;  // partial; completed by Config()
  std::vector<Expected> want;
};

// The rows cover required, computed-only, conflicting and deprecated arguments, block counts and
// custom validators. List elements are reported under their own index, as in "rule.1.port", while
// diagnostics from inside the monitor set carry only the path "monitor". An unknown value
// satisfies a required argument, causes no conflict and skips validators, yet still counts as set
// for the computed-only "token".
TEST(ValidateConfig, FrameworkChecksWithTheirMessages) {
  // Shared by the absent and the null row, since an argument written as null must be reported
  // exactly like one left out.
  const std::string missing_name = "The argument \"name\" is required, but no definition was found.";
  const std::vector<Case> cases = {
      {"minimal", Obj({{"name", Str("n")}}), {}},
      {"required absent", Obj({}), {{E, "Missing required argument", missing_name, "name"}}},
      {"required written as null",
       Obj({{"name", Value::Null(Type::String())}}),
       {{E, "Missing required argument", missing_name, "name"}}},
      {"computed-only set",
       Obj({{"name", Str("n")}, {"token", Str("t")}}),
       {{E, "Value for unconfigurable attribute",
         "Can't configure a value for \"token\": its value will be decided automatically based on the result "
         "of "
         "applying this configuration.",
         "token"}}},
      {"computed-only set to a value not yet known",
       Obj({{"name", Str("n")}, {"token", UnknownString()}}),
       {{E, "Value for unconfigurable attribute",
         "Can't configure a value for \"token\": its value will be decided automatically based on the result "
         "of "
         "applying this configuration.",
         "token"}}},
      {"optional and computed may be set", Obj({{"name", Str("n")}, {"label", Str("l")}}), {}},
      {"mutual conflict reported on both sides",
       Obj({{"name", Str("n")}, {"a", Str("1")}, {"b", Str("2")}}),
       {{E, "Conflicting configuration arguments", "\"a\": conflicts with b", "a"},
        {E, "Conflicting configuration arguments", "\"b\": conflicts with a", "b"}}},
      {"unknown value neither conflicts nor counts",
       Obj({{"name", Str("n")}, {"a", Str("1")}, {"b", UnknownString()}}),
       {}},
      {"conflict by dotted key inside a block",
       Obj({{"name", Str("n")}, {"validation", List({Obj({{"min", Int(1)}, {"regex", Str("x")}})})}}),
       {{E, "Conflicting configuration arguments", "\"validation.0.regex\": conflicts with validation.0.min",
         "validation.0.regex"}}},
      {"unknown conflicting value does not count",
       Obj({{"name", Str("n")},
            {"validation", List({Obj({{"min", Value::Unknown(Type::Number())}, {"regex", Str("x")}})})}}),
       {}},
      {"too many blocks",
       Obj({{"name", Str("n")},
            {"rule", List({Obj({{"port", Int(1)}}), Obj({{"port", Int(2)}}), Obj({{"port", Int(3)}})})}}),
       {{E, "Too many list items", "Attribute rule supports 2 item maximum, but config has 3 declared.",
         "rule"}}},
      {"required attribute inside a list block",
       Obj({{"name", Str("n")}, {"rule", List({Obj({{"proto", Str("udp")}})})}}),
       {{E, "Missing required argument",
         "The argument \"rule.0.port\" is required, but no definition was found.", "rule.0.port"}}},
      {"validator inside a list block gets the element key and path",
       Obj({{"name", Str("n")}, {"rule", List({Obj({{"port", Int(1)}}), Obj({{"port", Int(101)}})})}}),
       {{E, "rule.1.port over 100", "", "rule.1.port"}}},
      {"plain validator: warnings, then errors in order",
       Obj({{"name", Str("bad")}}),
       {{W, "careful with name", "", "name"},
        {E, "bad name", "", "name"},
        {E, "still bad name", "", "name"}}},
      {"static default is never validated", Obj({{"name", Str("n")}}), {}},
      {"written value with the same text is validated",
       Obj({{"name", Str("n")}, {"mode", Str("bad")}}),
       {{W, "careful with mode", "", "mode"},
        {E, "bad mode", "", "mode"},
        {E, "still bad mode", "", "mode"}}},
      {"value not yet known skips validation", Obj({{"name", UnknownString()}}), {}},
      {"deprecated attribute warns and is otherwise checked",
       Obj({{"name", Str("n")}, {"old", Str("o")}}),
       {{W, "Argument is deprecated", "Use name instead.", "old"}}},
      {"set block: element diagnostics carry the set's path",
       Obj({{"name", Str("n")}, {"monitor", List({Monitor("rel", 101)})}}),
       {{E, "not absolute", "", "monitor"},
        {E, "monitor.0.memory.0.threshold over 100", "", "monitor"},
        {W, "Argument is deprecated", "Monitors move elsewhere.", "monitor"}}},
      {"diagnostic validator paths get the attribute's path in front once",
       Obj({{"name", Str("n")}, {"where", Str("nowhere")}}),
       {{E, "relative path", "", "where"}, {W, "own path", "", "where"}, {E, "deeper", "", "where.x"}}},
      {"dynamic block not yet known is skipped",
       Obj({{"name", Str("n")},
            {"rule", Value::Unknown(framework::ImpliedType(ThingBlock()).attributes().at("rule"))}}),
       {}},
  };
  const Block block = framework::WithId(ThingBlock());
  for (const Case& c : cases) {
    // The rows share one assertion, so the trace is what tells which of them failed.
    SCOPED_TRACE(c.name);
    ExpectDiags(framework::ValidateConfig(block, Config(block, c.config)), c.want);
  }
}

// A null object is checked as if its arguments were absent, so the required "name" is reported. An
// unknown object may still turn out complete and gives no diagnostics.
TEST(ValidateConfig, NullConfigurationMissesRequiredArguments) {
  const Block block = ThingBlock();
  ExpectDiags(framework::ValidateConfig(block, Value::Null(framework::ImpliedType(block))),
              {{E, "Missing required argument",
                "The argument \"name\" is required, but no definition was found.", "name"}});
  EXPECT_TRUE(framework::ValidateConfig(block, Value::Unknown(framework::ImpliedType(block))).empty());
}

// With no schedule block, the count 0 is below the minimum of 1 and is reported on the block
// itself. The required "cron" inside is not reported, as there is no element it could be missing
// from. One block with "cron" set passes.
TEST(ValidateConfig, BlockMinimumIsCheckedByTheProvider) {
  Block block;
  NestedBlock schedule;
  schedule.name = "schedule";
  schedule.min_items = 1;
  schedule.block.attributes = {Attr("cron", Type::String(), "r")};
  block.blocks = {schedule};
  ExpectDiags(framework::ValidateConfig(block, Config(block, Obj({}))),
              {{E, "Not enough list items",
                "Attribute schedule requires 1 item minimum, but config has only 0 declared.", "schedule"}});
  EXPECT_TRUE(
      framework::ValidateConfig(block, Config(block, Obj({{"schedule", List({Obj({{"cron", Str("*")}})})}})))
          .empty());
}

// An undeclared key is reported under its own path with an empty detail. A string where a number
// is declared is reported as a type error, even though some texts could be converted.
TEST(ValidateConfig, UndeclaredKeysAndWrongTypes) {
  Block block;
  block.attributes = {Attr("count", Type::Number(), "o")};
  // Built directly: the wire decoder never produces such objects.
  Value extra = Obj({{"count", Int(1)}, {"zzz", Str("?")}});
  ExpectDiags(framework::ValidateConfig(block, extra), {{E, "Invalid or unknown key", "", "zzz"}});
  Value wrong = Obj({{"count", Str("one")}});
  ExpectDiags(framework::ValidateConfig(block, wrong),
              {{E, "Incorrect attribute value type",
                "Inappropriate value for attribute \"count\": number required.", "count"}});
}

// Goes through three states: variable unset, set to a bad URL, and set but overridden. The absent
// url takes its value from the environment and then fails the same validator as a written one.
TEST(ValidateConfig, EnvironmentDefaultIsValidatedLikeAWrittenValue) {
  const Block block = FixtureProvider().schema.block;
  const Value absent = Config(block, Obj({}));
  // The variable may be inherited from the shell that runs the tests, so it is cleared before the
  // first check.
  unsetenv(kUrlVariable);
  EXPECT_TRUE(framework::ValidateConfig(block, absent).empty());
  setenv(kUrlVariable, "ftp://host", 1);
  ExpectDiags(framework::ValidateConfig(block, absent), {{E, "url is not a URL: ftp://host", "", "url"}});
  // A written value wins over the environment.
  EXPECT_TRUE(framework::ValidateConfig(block, Config(block, Obj({{"url", Str("https://x")}}))).empty());
  // The environment is shared by the whole process; a leftover bad URL would reach later tests
  // that use this default.
  unsetenv(kUrlVariable);
}

}  // namespace
}  // namespace lifecycle_test
