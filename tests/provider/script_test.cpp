#include "provider/script.h"

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <algorithm>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "framework/lifecycle.h"
#include "provider/agent_test_support.h"
#include "provider/definitions.h"

namespace provider {
namespace {

using framework::Value;

std::string fiveFieldWarning(const std::string& e) {
  return "The cron expression '" + e +
         "' appears to be in Unix 5-field format. Quern uses 6-field format (seconds minutes hours day month "
         "day-of-week). Consider prefixing with '0 ' to run at the start of each minute: '0 " +
         e + "'";
}

struct CronCase {
  std::string expression;
  bool warns;
  std::string cause;  // empty: no error
};

void PrintTo(const CronCase& c, std::ostream* os) { *os << '"' << c.expression << '"'; }

class CronExpression : public ::testing::TestWithParam<CronCase> {};

TEST_P(CronExpression, WarningAndErrorAreIndependent) {
  const CronCase& c = GetParam();
  const framework::ValidationResult r = ValidateCronExpression(c.expression);
  if (c.warns) {
    EXPECT_EQ(r.warnings, std::vector<std::string>{fiveFieldWarning(c.expression)});
  } else {
    EXPECT_TRUE(r.warnings.empty()) << r.warnings[0];
  }
  if (c.cause.empty()) {
    EXPECT_TRUE(r.errors.empty()) << r.errors[0];
  } else {
    EXPECT_EQ(r.errors,
              std::vector<std::string>{c.expression + " is not a valid cron expression: " + c.cause});
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, CronExpression,
    ::testing::Values(
        CronCase{"0 0 22 * * *", false, ""}, CronCase{"0 */5 * * * *", false, ""},
        CronCase{"30 0 9 * * 1-5", false, ""}, CronCase{"*/5 * * * *", true, ""},
        CronCase{"0 22 * * 1-5", true, ""},
        CronCase{"30 * * * 0", true, "beginning of range (0) below minimum (1): 0"},
        CronCase{"0 0 24 * *", true, "end of range (24) above maximum (23): 24"},
        // Five fields that the check configuration refuses: no warning.
        CronCase{"60 * * * *", false, "end of range (60) above maximum (59): 60"},
        CronCase{"* * *", false, "expected 5 to 6 fields, found 3: [* * *]"},
        CronCase{"0 0 0 * * * *", false, "expected 5 to 6 fields, found 7: [0 0 0 * * * *]"},
        CronCase{"0 0 24 * * *", false, "end of range (24) above maximum (23): 24"},
        CronCase{"0 0 0 * JAN-Mar mon", false, ""},
        CronCase{"0 0 0 * * 7", false, "end of range (7) above maximum (6): 7"},
        CronCase{"0 0 0 * * monday", false,
                 "failed to parse int from monday: strconv.Atoi: parsing \"monday\": invalid syntax"},
        CronCase{"0 0 0 1-2-3 * *", false, "too many hyphens: 1-2-3"},
        CronCase{"0 */2/3 * * * *", false, "too many slashes: */2/3"},
        CronCase{"0 */0 * * * *", false, "step of range should be a positive number: */0"},
        CronCase{"0 10-5 * * * *", false, "beginning of range (10) beyond end of range (5): 10-5"},
        CronCase{"@daily", false, ""}, CronCase{"@every 1h30m", false, ""},
        CronCase{"TZ=UTC 0 0 9 * * *", false, ""},
        CronCase{"@fortnightly", false, "unrecognized descriptor: @fortnightly"},
        CronCase{"", false, "empty spec string"},
        CronCase{"TZ=UTC", false, "missing space after the time zone: TZ=UTC"},
        // The prefix counts as a field for the warning and is read as a zone
        // by both parses: four fields suit the check but not the script.
        CronCase{"TZ=UTC */5 * * *", true, "expected 5 to 6 fields, found 4: [*/5 * * *]"}));

framework::Block scriptBlock() { return framework::WithId(scriptResource().schema.block); }

Value scriptConfig(std::map<std::string, Value> given) {
  given.emplace("agent_id", Value::String("agent"));
  given.emplace("display_name", Value::String("Backup"));
  given.emplace("script", Value::String("echo hi"));
  return testing_support::record(framework::ImpliedType(scriptBlock()), std::move(given));
}

TEST(ScriptResource, CreatesOnly) {
  const framework::Resource r = scriptResource();
  EXPECT_FALSE(r.plan_check);
  EXPECT_FALSE(r.read);
  EXPECT_FALSE(r.remove);
}

TEST(ScriptResource, ValidationOfTimeoutAndCron) {
  const framework::Block block = scriptBlock();
  struct Case {
    std::map<std::string, Value> given;
    std::vector<std::pair<framework::Severity, std::string>> diagnostics;  // in order, all on one path
    std::string path;
  };
  const std::vector<Case> cases = {
      {{}, {}, ""},
      {{{"timeout", Value::Int(1)}, {"cron", Value::String("0 0 22 * * *")}}, {}, ""},
      {{{"timeout", Value::Int(0)}},
       {{framework::Severity::Error, "expected timeout to be at least (1), got 0"}},
       "timeout"},
      {{{"cron", Value::String("*/5 * * * *")}},
       {{framework::Severity::Warning, fiveFieldWarning("*/5 * * * *")}},
       "cron"},
      {{{"cron", Value::String("30 * * * 0")}},
       {{framework::Severity::Warning, fiveFieldWarning("30 * * * 0")},
        {framework::Severity::Error,
         "30 * * * 0 is not a valid cron expression: beginning of range (0) below minimum (1): 0"}},
       "cron"},
      {{{"cron", Value::String("")}},
       {{framework::Severity::Error, " is not a valid cron expression: empty spec string"}},
       "cron"},
      // Not known yet: not validated.
      {{{"cron", Value::Unknown(framework::Type::String())}}, {}, ""},
  };
  for (const Case& c : cases) {
    const framework::Diagnostics diags = framework::ValidateConfig(block, scriptConfig(c.given));
    ASSERT_EQ(diags.size(), c.diagnostics.size()) << (diags.empty() ? "" : diags[0].summary);
    for (size_t i = 0; i < diags.size(); ++i) {
      EXPECT_EQ(diags[i].severity, c.diagnostics[i].first);
      EXPECT_EQ(diags[i].summary, c.diagnostics[i].second);
      EXPECT_EQ(diags[i].detail, "");
      EXPECT_EQ(diags[i].path.DottedKey(), c.path);
    }
  }
}

TEST(ScriptResource, CronValidatorGuardsAgainstNonStrings) {
  const framework::Resource script = scriptResource();
  const framework::Attribute& cron = testing_support::attributeOf(script.schema.block, "cron");
  const framework::ValidationResult r = cron.validator(Value::Int(5), "cron");
  EXPECT_TRUE(r.warnings.empty());
  EXPECT_EQ(r.errors, std::vector<std::string>{"got type int instead of string"});
}

TEST(ScriptResource, CreateRulesInOrderWithTheIdentifierSetFirst) {
  const std::string kNeedOne = R"(at least one of "run_on_start", "run_on_stop", or "cron" must be set)";
  const std::string kBlocksLogin = R"("start_blocks_login" can only be set if "run_on_start" is "true")";
  struct Case {
    std::map<std::string, Value> given;
    std::string error;  // empty: created
  };
  const Value yes = Value::Bool(true);
  const std::vector<Case> cases = {
      {{{"run_on_start", yes}}, ""},
      {{{"run_on_start", yes}, {"start_blocks_login", yes}}, ""},
      {{{"run_on_stop", yes}}, ""},
      {{{"cron", Value::String("0 0 22 * * *")}}, ""},
      {{{"run_on_stop", yes}, {"start_blocks_login", yes}}, kBlocksLogin},
      {{{"cron", Value::String("0 0 22 * * *")}, {"start_blocks_login", yes}}, kBlocksLogin},
      {{}, kNeedOne},
      {{{"start_blocks_login", yes}}, kNeedOne},
      {{{"cron", Value::String("")}}, kNeedOne},
      {{{"run_on_start", Value::Bool(false)}, {"run_on_stop", Value::Bool(false)}}, kNeedOne},
  };
  const framework::Resource r = scriptResource();
  const framework::Block block = scriptBlock();
  const framework::Meta meta = testing_support::configured("https://dev.example.com");
  const RE2 uuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  std::vector<std::string> ids;
  for (const Case& c : cases) {
    const Value config = scriptConfig(c.given);
    const Value planned = framework::PlanObject(block, config, Value::Null(config.type())).planned;
    framework::ResourceData data(block, planned, config, planned);
    const framework::Diagnostics diags = r.create(data, meta);
    if (c.error.empty()) {
      EXPECT_TRUE(diags.empty()) << diags[0].summary;
    } else {
      ASSERT_EQ(diags.size(), 1u);
      EXPECT_EQ(diags[0].severity, framework::Severity::Error);
      EXPECT_EQ(diags[0].summary, c.error);
      EXPECT_EQ(diags[0].detail, "");
      EXPECT_TRUE(diags[0].path.empty());
    }
    // Also on failure: the object goes back to Terraform with its identifier.
    ASSERT_TRUE(data.HasId());
    EXPECT_TRUE(RE2::FullMatch(data.Id(), uuid)) << data.Id();
    ids.push_back(data.Id());
  }
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(std::adjacent_find(ids.begin(), ids.end()), ids.end());
}

TEST(ScriptResource, OmittedTimeoutIsPlannedAsZero) {
  const framework::Block block = scriptBlock();
  const Value config = scriptConfig({{"run_on_start", Value::Bool(true)}});
  const Value planned = framework::PlanObject(block, config, Value::Null(config.type())).planned;
  const Value* timeout = planned.get("timeout");
  ASSERT_NE(timeout, nullptr);
  EXPECT_EQ(*timeout, Value::Int(0));
  EXPECT_EQ(*planned.get("start_blocks_login"), Value::Bool(false));
}

}  // namespace
}  // namespace provider
