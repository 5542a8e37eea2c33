#include "provider/workspace_preset.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "framework/lifecycle.h"
#include "provider/agent_test_support.h"
#include "provider/definitions.h"

namespace provider {
namespace {

using framework::Type;
using framework::Value;
using testing_support::record;

const framework::Block& presetBlock() {
  static const framework::Block block = framework::WithId(workspacePresetDataSource().schema.block);
  return block;
}

const Type& presetType() {
  static const Type type = framework::ImpliedType(presetBlock());
  return type;
}

// Element types of the nested blocks, by their path of block names.
const Type& prebuildType() { return presetType().attributes().at("prebuilds").element(); }
const Type& expirationType() { return prebuildType().attributes().at("expiration_policy").element(); }
const Type& schedulingType() { return prebuildType().attributes().at("scheduling").element(); }
const Type& scheduleType() { return schedulingType().attributes().at("schedule").element(); }

Value schedule(const std::string& cron, int64_t instances = 1) {
  return record(scheduleType(), {{"cron", Value::String(cron)}, {"instances", Value::Int(instances)}});
}

Value scheduling(const std::string& timezone, std::vector<Value> schedules) {
  return record(schedulingType(), {{"timezone", Value::String(timezone)},
                                   {"schedule", Value::List(scheduleType(), std::move(schedules))}});
}

// One expiration_policy block for each ttl.
Value prebuild(int64_t instances, std::vector<int64_t> ttls = {}, std::vector<Value> schedulings = {}) {
  std::vector<Value> policies;
  for (int64_t ttl : ttls) policies.push_back(record(expirationType(), {{"ttl", Value::Int(ttl)}}));
  return record(prebuildType(), {{"instances", Value::Int(instances)},
                                 {"expiration_policy", Value::Set(expirationType(), std::move(policies))},
                                 {"scheduling", Value::List(schedulingType(), std::move(schedulings))}});
}

// A configuration as Terraform sends it: blocks not written are empty.
Value presetConfig(std::map<std::string, Value> given, std::vector<Value> prebuilds = {}) {
  given.emplace("name", Value::String("dev"));
  given["prebuilds"] = Value::Set(prebuildType(), std::move(prebuilds));
  return framework::WithEmptyBlocks(presetBlock(), record(presetType(), std::move(given)));
}

Value oneSchedule(const std::string& timezone, const std::string& cron) {
  return presetConfig({}, {prebuild(1, {}, {scheduling(timezone, {schedule(cron)})})});
}

struct Diag {
  std::string summary;
  std::string detail;
  std::string path;
  bool operator<(const Diag& o) const {
    return std::tie(summary, detail, path) < std::tie(o.summary, o.detail, o.path);
  }
  bool operator==(const Diag& o) const {
    return std::tie(summary, detail, path) == std::tie(o.summary, o.detail, o.path);
  }
};

std::ostream& operator<<(std::ostream& os, const Diag& d) {
  return os << "{" << d.summary << " | " << d.detail << " | " << d.path << "}";
}

// Every diagnostic an error; compared without regard to their order, which
// is not fixed across attributes.
std::vector<Diag> validationErrors(const Value& config) {
  std::vector<Diag> out;
  for (const framework::Diagnostic& d : framework::ValidateConfig(presetBlock(), config)) {
    EXPECT_EQ(d.severity, framework::Severity::Error) << d.summary;
    out.push_back({d.summary, d.detail, d.path.DottedKey()});
  }
  std::sort(out.begin(), out.end());
  return out;
}

struct ValidationCase {
  std::string what;
  Value config;
  std::vector<Diag> errors;  // sorted
};

TEST(WorkspacePresetValidation, ThroughTheFramework) {
  const std::string kTtl =
      "\"prebuilds.0.expiration_policy.0.ttl\" must be 0 or between 3600 and 31536000, got ";
  const std::string kCronKey = "prebuilds.0.scheduling.0.schedule.0.cron";
  const std::string icon256 = "https://example.com/" + std::string(236, 'a');
  auto ttl = [](int64_t seconds) { return presetConfig({}, {prebuild(1, {seconds})}); };

  const std::vector<ValidationCase> cases = {
      {"name only", presetConfig({}), {}},
      {"empty name",
       presetConfig({{"name", Value::String("")}}),
       {{"expected \"name\" to not be an empty string, got ", "", "name"}}},
      {"empty parameter value",
       presetConfig({{"parameters", Value::Map(Type::String(), {{"region", Value::String("")}})}}),
       {}},
      {"description of 128 bytes in two-byte characters",
       presetConfig({{"description", Value::String([] {
                        std::string s;
                        for (int i = 0; i < 64; i++) s += "\xc3\xa9";
                        return s;
                      }())}}),
       {}},
      {"description of 129 bytes",
       presetConfig({{"description", Value::String(std::string(129, 'd'))}}),
       {{"expected length of description to be in the range (0 - 128), got " + std::string(129, 'd'), "",
         "description"}}},
      {"icon of 256 bytes", presetConfig({{"icon", Value::String(icon256)}}), {}},
      {"icon of 257 bytes",
       presetConfig({{"icon", Value::String(icon256 + "a")}}),
       {{"expected length of icon to be in the range (0 - 256), got " + icon256 + "a", "", "icon"}}},
      {"icon that is no address",
       presetConfig({{"icon", Value::String("%zz")}}),
       {{R"(parse "%zz": invalid URL escape "%zz")", "", "icon"}}},
      {"icon that is no address and too long",
       presetConfig({{"icon", Value::String("%zz" + std::string(254, 'a'))}}),
       {{"expected length of icon to be in the range (0 - 256), got %zz" + std::string(254, 'a'), "", "icon"},
        {R"(parse "%zz)" + std::string(254, 'a') + R"(": invalid URL escape "%zz")", "", "icon"}}},
      {"ttl 0", ttl(0), {}},
      {"ttl 3600", ttl(3600), {}},
      {"ttl 31536000", ttl(31536000), {}},
      {"ttl 1", ttl(1), {{kTtl + "1", "", "prebuilds"}}},
      {"ttl 3599", ttl(3599), {{kTtl + "3599", "", "prebuilds"}}},
      {"ttl 31536001", ttl(31536001), {{kTtl + "31536001", "", "prebuilds"}}},
      {"ttl -1", ttl(-1), {{kTtl + "-1", "", "prebuilds"}}},
      {"instances 0", presetConfig({}, {prebuild(0)}), {}},
      {"instances -1",
       presetConfig({}, {prebuild(-1)}),
       {{"expected prebuilds.0.instances to be at least (0), got -1", "", "prebuilds"}}},
      {"prebuild cron accepted", oneSchedule("UTC", "* 8-17 * * 1-5"), {}},
      {"prebuild cron with a minute",
       oneSchedule("UTC", "0 8-17 * * 1-5"),
       {{"cron spec failed validation: minute field should be *", "", "prebuilds"}}},
      {"prebuild cron out of bounds",
       oneSchedule("UTC", "* 8-17 * * 1-7"),
       {{"failed to parse cron spec: end of range (7) above maximum (6): 1-7", "", "prebuilds"}}},
      {"two prebuilds blocks",
       presetConfig({}, {prebuild(1), prebuild(2)}),
       {{"Too many list items", "Attribute prebuilds supports 1 item maximum, but config has 2 declared.",
         "prebuilds"}}},
      {"two expiration policies",
       presetConfig({}, {prebuild(1, {0, 3600})}),
       {{"Too many list items",
         "Attribute prebuilds.0.expiration_policy supports 1 item maximum, but config has 2 declared.",
         "prebuilds"}}},
      {"two scheduling blocks",
       presetConfig({}, {prebuild(1, {},
                                  {scheduling("UTC", {schedule("* 1 * * *")}),
                                   scheduling("UTC", {schedule("* 2 * * *")})})}),
       {{"Too many list items",
         "Attribute prebuilds.0.scheduling supports 1 item maximum, but config has 2 declared.",
         "prebuilds"}}},
      {"scheduling without a schedule",
       presetConfig({}, {prebuild(1, {}, {scheduling("UTC", {})})}),
       {{"Not enough list items",
         "Attribute prebuilds.0.scheduling.0.schedule requires 1 item minimum, but config has only 0 "
         "declared.",
         "prebuilds"}}},
      // Diagnostics of all attributes are collected.
      {"several faults at once",
       presetConfig({{"name", Value::String("")}},
                    {prebuild(-1, {5}, {scheduling("Mars/Olympus", {schedule("@daily")})})}),
       {{"cron spec failed validation: cron specification should consist of 5 fields", "", "prebuilds"},
        {"expected \"name\" to not be an empty string, got ", "", "name"},
        {"expected prebuilds.0.instances to be at least (0), got -1", "", "prebuilds"},
        {"failed to load timezone \"Mars/Olympus\": unknown time zone Mars/Olympus", "", "prebuilds"},
        {kTtl + "5", "", "prebuilds"}}},
  };
  for (const ValidationCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<Diag> want = c.errors;
    std::sort(want.begin(), want.end());
    EXPECT_EQ(validationErrors(c.config), want);
  }
  // The key the expiry message quotes is the attribute's own.
  EXPECT_EQ(validateExpirationTTL(Value::Int(7), "ttl").errors,
            std::vector<std::string>{"\"ttl\" must be 0 or "
                                     "between 3600 and "
                                     "31536000, got 7"});
  EXPECT_TRUE(validateExpirationTTL(Value::Unknown(Type::Number()), "ttl").errors.empty());
  EXPECT_EQ(validateExpirationTTL(Value::String("1h"), "ttl").errors,
            std::vector<std::string>{"expected type of \"ttl\" to be integer"});
}

TEST(WorkspacePresetValidation, TimeZones) {
  struct Case {
    std::string name;
    std::string error;        // what follows the quoted name; empty: accepted
    std::string quoted = {};  // the name as the message quotes it, when it needs escapes
  };
  const std::string kRefused = "time: invalid location name";
  const std::vector<Case> cases = {
      {"UTC", ""},
      {"", ""},
      {"Local", ""},
      {"America/New_York", ""},
      {"Europe/Berlin", ""},
      {"Mars/Olympus", "unknown time zone Mars/Olympus"},
      {"utc", "unknown time zone utc"},
      {"America", "unknown time zone America"},  // a directory of the database, no zone
      {"zone.tab", "malformed time zone information"},
      {"../etc", kRefused},
      // Each of these names a real zone file once resolved as a path: the
      // refusal shows that no lookup ran.
      {"../zoneinfo/UTC", kRefused},
      {"America/../UTC", kRefused},
      {"/usr/share/zoneinfo/UTC", kRefused},
      {"\\UTC", kRefused, "\"\\\\UTC\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const framework::ValidationResult r =
        validateTimezone(Value::String(c.name), "prebuilds.0.scheduling.0.timezone");
    EXPECT_TRUE(r.warnings.empty());
    if (c.error.empty()) {
      EXPECT_EQ(r.errors, std::vector<std::string>{});
    } else {
      EXPECT_EQ(r.errors, std::vector<std::string>{"failed to load timezone " +
                                                   (c.quoted.empty() ? "\"" + c.name + "\"" : c.quoted) +
                                                   ": " + c.error});
    }
  }
  // The name is quoted with Go's escapes.
  EXPECT_EQ(validateTimezone(Value::String("a\"b\n"), "tz").errors,
            std::vector<std::string>{"failed to load timezone \"a\\\"b\\n\": unknown time zone a\"b\n"});
  EXPECT_EQ(validateTimezone(Value::Int(1), "tz").errors,
            std::vector<std::string>{"expected type of tz to be string"});
  EXPECT_TRUE(validateTimezone(Value::Unknown(Type::String()), "tz").errors.empty());
}

struct ReadResult {
  framework::Diagnostics diagnostics;
  Value before;  // what the read was handed
  Value after;
};

// The read as the framework runs it on a data source's configuration.
ReadResult read(const Value& config) {
  const Value values = framework::WithStaticDefaults(presetBlock(), config);
  framework::ResourceData data(presetBlock(), values, config, Value::Null(presetType()));
  ReadResult out;
  out.diagnostics = workspacePresetDataSource().read(data, framework::Meta());
  out.before = values;
  out.after = data.values();
  return out;
}

Value scheduled(std::vector<std::string> crons) {
  std::vector<Value> schedules;
  for (const std::string& c : crons) schedules.push_back(schedule(c));
  return presetConfig({}, {prebuild(1, {0}, {scheduling("UTC", std::move(schedules))})});
}

TEST(WorkspacePresetRead, IdentifierIsTheNameAndNothingElseIsSet) {
  const std::vector<Value> configs = {
      presetConfig({{"name", Value::String("Big GPU")}}),
      presetConfig({{"name", Value::String("Big GPU")},
                    {"description", Value::String("For training")},
                    {"icon", Value::String("/icon/gpu.svg")},
                    {"default", Value::Bool(true)},
                    {"parameters", Value::Map(Type::String(), {{"region", Value::String("")},
                                                               {"gpus", Value::String("4")},
                                                               {"not_in_template", Value::String("x")}})}},
                   {prebuild(3, {86400},
                             {scheduling("Europe/Berlin",
                                         {schedule("* 8-17 * * 1-5", 5), schedule("* 18-23 * * 1-5", 0)})})}),
  };
  for (const Value& config : configs) {
    const ReadResult r = read(config);
    EXPECT_TRUE(r.diagnostics.empty()) << r.diagnostics[0].summary;
    std::map<std::string, Value> expected = r.before.entries();
    expected["id"] = Value::String("Big GPU");
    EXPECT_EQ(r.after, Value::Object(presetType(), expected)) << framework::GoSyntax(r.after);
  }
}

TEST(WorkspacePresetRead, SchedulesAreCheckedForOverlap) {
  const std::string kPrefix = "schedules overlap with each other: ";
  const std::string kBadInt = ": invalid syntax";
  struct Case {
    Value config;
    std::string error;  // empty: read succeeds
  };
  const std::vector<Case> cases = {
      {presetConfig({}, {prebuild(1)}), ""},
      {scheduled({"* 8-17 * * 1-5", "* 18-23 * * 1-5"}), ""},
      {scheduled({"* 8-17 * * 1-5", "* 12 * * 3"}),
       kPrefix + "schedules overlap: * 8-17 * * 1-5 and * 12 * * 3"},
      {scheduled({"* 9 * * *", "* 9 * * *"}), kPrefix + "schedules overlap: * 9 * * * and * 9 * * *"},
      {scheduled({"* 0-5 * * *", "* 6-12 * * *", "* 12-14 * * *"}),
       kPrefix + "schedules overlap: * 6-12 * * * and * 12-14 * * *"},
      // A single schedule is never compared, whatever its fields hold.
      {scheduled({"* */2 JAN * MON"}), ""},
      {scheduled({"* */2 * * *", "* 9 * * *"}),
       kPrefix + "invalid schedule: invalid hour range: invalid value: strconv.Atoi: parsing \"*/2\"" +
           kBadInt},
      {scheduled({"* */2 * 1-6 *", "* 9 * 7-12 *"}), ""},
      {scheduled({"* 9 * * 1", "* 9 * *"}),
       kPrefix + "invalid schedule: schedule \"* 9 * *\" has 4 fields, expected 5 fields (minute hour "
                 "day-of-month month day-of-week)"},
  };
  for (const Case& c : cases) {
    const ReadResult r = read(c.config);
    if (c.error.empty()) {
      EXPECT_TRUE(r.diagnostics.empty()) << r.diagnostics[0].summary;
      EXPECT_EQ(framework::Lookup(r.after, "id"), Value::String("dev"));
    } else {
      ASSERT_EQ(r.diagnostics.size(), 1u);
      EXPECT_EQ(r.diagnostics[0].severity, framework::Severity::Error);
      EXPECT_EQ(r.diagnostics[0].summary, c.error);
      EXPECT_EQ(r.diagnostics[0].detail, "");
      EXPECT_TRUE(r.diagnostics[0].path.empty());
      // A failed read sets no identifier.
      EXPECT_TRUE(framework::Lookup(r.after, "id").is_null());
    }
  }
}

TEST(WorkspacePresetRead, NameOfAnotherTypeFailsDecoding) {
  // The schema rules this out; a framework that handed over something else
  // gets a diagnostic, not a crash.
  std::map<std::string, Value> entries = presetConfig({}).entries();
  entries["name"] = Value::Int(7);
  const Value config = Value::Object(entries);
  framework::ResourceData data(presetBlock(), config, config, Value());
  const framework::Diagnostics diags = workspacePresetDataSource().read(data, framework::Meta());
  ASSERT_EQ(diags.size(), 1u);
  EXPECT_EQ(
      diags[0].summary,
      "decode workspace preset: 'name' expected type 'string', got unconvertible type 'int', value: '7'");
}

}  // namespace
}  // namespace provider
