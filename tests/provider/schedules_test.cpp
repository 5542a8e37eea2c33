#include "provider/helpers/schedules.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "framework/value.h"
#include "provider/prebuild_cron.h"

namespace provider {
namespace {

struct CronRuleCase {
  std::string spec;
  std::string error;  // empty: accepted
};

void PrintTo(const CronRuleCase& c, std::ostream* os) { *os << '"' << c.spec << '"'; }

class PrebuildCronRule : public ::testing::TestWithParam<CronRuleCase> {};

TEST_P(PrebuildCronRule, ReportsTheComposedMessage) {
  const CronRuleCase& c = GetParam();
  const auto result =
      prebuildCronValidator()(framework::Value::String(c.spec), "prebuilds.0.scheduling.0.schedule.0.cron");
  EXPECT_TRUE(result.warnings.empty());
  if (c.error.empty()) {
    EXPECT_TRUE(result.errors.empty()) << (result.errors.empty() ? "" : result.errors[0]);
  } else {
    ASSERT_EQ(result.errors.size(), 1u);
    EXPECT_EQ(result.errors[0], c.error);
  }
}

const std::string kCount = "cron spec failed validation: cron specification should consist of 5 fields";
const std::string kMinute = "cron spec failed validation: minute field should be *";

INSTANTIATE_TEST_SUITE_P(
    Table, PrebuildCronRule,
    ::testing::Values(
        CronRuleCase{"* 8-17 * * 1-5", ""}, CronRuleCase{" *\t8-17   * *  1-5\t", ""},
        CronRuleCase{"* 9 * JAN-mar MON,fri", ""}, CronRuleCase{"* 9 ? * ?", ""},
        CronRuleCase{"* 1,,3 * * *", ""}, CronRuleCase{"* */2 * * *", ""},
        CronRuleCase{"0 8-17 * * 1-5", kMinute}, CronRuleCase{"*/1 8-17 * * 1-5", kMinute},
        CronRuleCase{"* * * * * *", kCount}, CronRuleCase{"* * * *", kCount}, CronRuleCase{"", kCount},
        CronRuleCase{"@daily", kCount}, CronRuleCase{"TZ=UTC * * * *", kMinute},
        CronRuleCase{"* 8-17 * * 1-7", "failed to parse cron spec: end of range (7) above maximum (6): 1-7"},
        CronRuleCase{"* 24 * * *", "failed to parse cron spec: end of range (24) above maximum (23): 24"},
        CronRuleCase{"* 9 0 * *", "failed to parse cron spec: beginning of range (0) below minimum (1): 0"},
        CronRuleCase{"* 9 * * monday",
                     "failed to parse cron spec: failed to parse int from monday: strconv.Atoi: parsing "
                     "\"monday\": invalid syntax"}));

TEST(PrebuildCronRule, GuardsAgainstNonStrings) {
  const auto result =
      prebuildCronValidator()(framework::Value::Int(5), "prebuilds.0.scheduling.0.schedule.0.cron");
  ASSERT_EQ(result.errors.size(), 1u);
  EXPECT_EQ(result.errors[0], "expected type of prebuilds.0.scheduling.0.schedule.0.cron to be string");
}

struct OverlapCase {
  std::vector<std::string> schedules;
  std::string error;  // empty: accepted
};

void PrintTo(const OverlapCase& c, std::ostream* os) {
  for (const auto& s : c.schedules) *os << '"' << s << "\" ";
}

class OverlapCheck : public ::testing::TestWithParam<OverlapCase> {};

// The read wraps the check's error; the summary is asserted whole.
TEST_P(OverlapCheck, ReadSummary) {
  const OverlapCase& c = GetParam();
  const support::Error err = helpers::ValidateSchedules(c.schedules);
  if (c.error.empty()) {
    EXPECT_FALSE(err.has_value()) << *err;
  } else {
    ASSERT_TRUE(err.has_value());
    EXPECT_EQ("schedules overlap with each other: " + *err, "schedules overlap with each other: " + c.error);
  }
}

const std::string kBadInt = ": invalid syntax";

INSTANTIATE_TEST_SUITE_P(
    Table, OverlapCheck,
    ::testing::Values(
        OverlapCase{{}, ""}, OverlapCase{{"garbage"}, ""},
        OverlapCase{{"* 8-17 * * 1-5", "* 18-23 * * 1-5"}, ""},
        OverlapCase{{"* 8-17 * * 1-5", "* 12 * * 3"}, "schedules overlap: * 8-17 * * 1-5 and * 12 * * 3"},
        OverlapCase{{"* 9 * * *", "* 9 * * *"}, "schedules overlap: * 9 * * * and * 9 * * *"},
        OverlapCase{{"* 9 * 1-6 *", "* 9 * 7-12 *"}, ""}, OverlapCase{{"* 9 1-10 * 1", "* 9 11-20 * 2"}, ""},
        OverlapCase{{"* 9 1-10 * 1", "* 9 11-20 * 1"}, "schedules overlap: * 9 1-10 * 1 and * 9 11-20 * 1"},
        OverlapCase{{"* 9 5 * 1", "* 9 5 * 2"}, "schedules overlap: * 9 5 * 1 and * 9 5 * 2"},
        OverlapCase{{"* 9 * * 1", "* 9 15 * 3"}, ""}, OverlapCase{{"* 9 15 * *", "* 9 20 * *"}, ""},
        OverlapCase{{"* 9 15 * *", "* 9 10-20 * *"}, "schedules overlap: * 9 15 * * and * 9 10-20 * *"},
        OverlapCase{{"* 1,3,5 * * *", "* 2,4,5 * * *"}, "schedules overlap: * 1,3,5 * * * and * 2,4,5 * * *"},
        OverlapCase{{"* +1-+3 * * *", "* 3 * * *"}, "schedules overlap: * +1-+3 * * * and * 3 * * *"},
        // Extra white space between fields; messages print the schedules as written.
        OverlapCase{{"*  9\t* * *", "* 9 * *  *"}, "schedules overlap: *  9\t* * * and * 9 * *  *"},
        // Three schedules: pairs in order, the first overlapping pair is named.
        OverlapCase{{"* 0-5 * * *", "* 6-12 * * *", "* 12-14 * * *"},
                    "schedules overlap: * 6-12 * * * and * 12-14 * * *"},
        // Field counts, a first, then b.
        OverlapCase{{"* 9 * *", "* 9 * * * *"},
                    "invalid schedule: schedule \"* 9 * *\" has 4 fields, expected 5 fields (minute hour "
                    "day-of-month month day-of-week)"},
        OverlapCase{{"* 9 * * *", "* 9 * * * *"},
                    "invalid schedule: schedule \"* 9 * * * *\" has 6 fields, expected 5 fields (minute hour "
                    "day-of-month month day-of-week)"},
        // Steps are not in the overlap check's grammar, but the hour field is
        // read only when months and days overlap.
        OverlapCase{
            {"* */2 * * *", "* 9 * * *"},
            "invalid schedule: invalid hour range: invalid value: strconv.Atoi: parsing \"*/2\"" + kBadInt},
        OverlapCase{{"* */2 * 1-6 *", "* 9 * 7-12 *"}, ""},
        OverlapCase{
            {"* 9 * JAN *", "* 9 * 1 *"},
            "invalid schedule: invalid month range: invalid value: strconv.Atoi: parsing \"JAN\"" + kBadInt},
        OverlapCase{
            {"* 9 * * MON", "* 9 * * 1"},
            "invalid schedule: invalid day range: invalid value: strconv.Atoi: parsing \"MON\"" + kBadInt},
        OverlapCase{
            {"* 9 ? * 1", "* 9 1 * 1"},
            "invalid schedule: invalid day range: invalid value: strconv.Atoi: parsing \"?\"" + kBadInt},
        OverlapCase{
            {"* 1,,3 * * *", "* 2 * * *"},
            "invalid schedule: invalid hour range: invalid value: strconv.Atoi: parsing \"\"" + kBadInt},
        // The second field is read only after the first one parsed.
        OverlapCase{{"* 9 * 13 *", "* 9 * x *"},
                    "invalid schedule: invalid month range: invalid value 13: must be between 0 and 12"},
        OverlapCase{
            {"* 9 * 1 *", "* 9 * x-2 *"},
            "invalid schedule: invalid month range: invalid start value in range: strconv.Atoi: parsing "
            "\"x\"" +
                kBadInt},
        OverlapCase{
            {"* 9 * 1 *", "* 9 * 2- *"},
            "invalid schedule: invalid month range: invalid end value in range: strconv.Atoi: parsing "
            "\"\"" +
                kBadInt},
        OverlapCase{{"* 9 * 1-2-x *", "* 9 * 2 *"}, "schedules overlap: * 9 * 1-2-x * and * 9 * 2 *"},
        OverlapCase{
            {"* 20-25 * * *", "* 9 * * *"},
            "invalid schedule: invalid hour range: invalid range 20-25: values must be between 0 and 23"},
        OverlapCase{
            {"* 9-8 * * *", "* 9 * * *"},
            "invalid schedule: invalid hour range: invalid range 9-8: values must be between 0 and 23"},
        // With both day fields written, a bad day of week is found even when days of month differ.
        OverlapCase{{"* 9 1 * 1", "* 9 2 * 9"},
                    "invalid schedule: invalid day range: invalid value 9: must be between 0 and 6"},
        OverlapCase{{"* 9 32 * 1", "* 9 2 * 1"},
                    "invalid schedule: invalid day range: invalid value 32: must be between 0 and 31"}));

TEST(ParseRange, SetsAndBounds) {
  EXPECT_EQ(helpers::ParseRange("*", 6).value(), 0x7Fu);
  EXPECT_EQ(helpers::ParseRange("0,3-4,31", 31).value(), (1u << 0) | (1u << 3) | (1u << 4) | (1ull << 31));
  EXPECT_EQ(helpers::ParseRange("5-5", 23).value(), 1u << 5);
  EXPECT_EQ(helpers::ParseRange("1-3-9", 6).value(), 0xEu);
  EXPECT_EQ(helpers::ParseRange("-1", 6).error(),
            "invalid start value in range: strconv.Atoi: parsing \"\": invalid syntax");
  EXPECT_EQ(helpers::ParseRange("99999999999999999999", 6).error(),
            "invalid value: strconv.Atoi: parsing \"99999999999999999999\": value out of range");
  // A text that is not exactly "*" is a value.
  EXPECT_EQ(helpers::ParseRange(" *", 6).error(),
            "invalid value: strconv.Atoi: parsing \" *\": invalid syntax");
}

framework::Value schedule(const std::string& cron) {
  return framework::Value::Object(
      {{"cron", framework::Value::String(cron)}, {"instances", framework::Value::Int(1)}});
}

framework::Value prebuildsWith(framework::Value scheduling) {
  return framework::Value::Set(framework::Type(),
                               {framework::Value::Object({{"instances", framework::Value::Int(1)},
                                                          {"scheduling", std::move(scheduling)}})});
}

TEST(ValidateSchedulesOfPreset, WalksTheBlocksAndGuardsShapes) {
  using framework::Value;
  const auto list = [](std::vector<Value> v) { return Value::List(framework::Type(), std::move(v)); };
  const Value overlapping = prebuildsWith(
      list({Value::Object({{"timezone", Value::String("UTC")},
                           {"schedule", list({schedule("* 8-17 * * 1-5"), schedule("* 12 * * 3")})}})}));
  EXPECT_EQ(validateSchedules(overlapping), "schedules overlap: * 8-17 * * 1-5 and * 12 * * 3");

  const Value apart = prebuildsWith(
      list({Value::Object({{"timezone", Value::String("UTC")},
                           {"schedule", list({schedule("* 8-17 * * 1-5"), schedule("* 18-23 * * 1-5")})}})}));
  EXPECT_EQ(validateSchedules(apart), std::nullopt);

  EXPECT_EQ(validateSchedules(Value::Null(framework::Type())), std::nullopt);
  EXPECT_EQ(validateSchedules(list({})), std::nullopt);
  EXPECT_EQ(validateSchedules(prebuildsWith(list({}))), std::nullopt);
  EXPECT_EQ(validateSchedules(prebuildsWith(Value::Null(framework::Type()))), std::nullopt);
  EXPECT_EQ(validateSchedules(prebuildsWith(
                list({Value::Object({{"timezone", Value::String("UTC")}, {"schedule", list({})}})}))),
            std::nullopt);

  EXPECT_EQ(validateSchedules(list({Value::String("x")})),
            "invalid prebuild configuration: expected map[string]interface{}");
  EXPECT_EQ(validateSchedules(prebuildsWith(Value::String("x"))),
            "invalid scheduling configuration: expected []interface{}");
  EXPECT_EQ(validateSchedules(prebuildsWith(list({Value::Int(1)}))),
            "invalid scheduling configuration: expected map[string]interface{}");
  EXPECT_EQ(validateSchedules(prebuildsWith(list({Value::Object({{"schedule", Value::String("x")}})}))),
            "invalid schedule configuration: expected []interface{}");
  EXPECT_EQ(validateSchedules(prebuildsWith(
                list({Value::Object({{"schedule", list({schedule("* 9 * * *"), Value::Bool(true)})}})}))),
            "invalid schedule configuration: expected map[string]interface{}");
}

}  // namespace
}  // namespace provider
