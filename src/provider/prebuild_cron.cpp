/*
 * Checks prebuild schedules one by one and then together. The validator tests a single cron text,
 * first by its field count and minute field, then with the cron parser. validateSchedules walks
 * from the prebuilds value through scheduling and schedule down to the cron texts and hands them
 * as one list to the overlap check. On the way down an absent or empty list ends the walk with
 * success, and a malformed one with an error that names its level.
 */
#include "provider/prebuild_cron.h"

#include <string>
#include <vector>

#include "provider/helpers/schedules.h"
#include "support/cron.h"

namespace provider {
namespace {

bool isList(const framework::Value& v) {
  const auto kind = v.type().kind();
  return kind == framework::Type::Kind::List || kind == framework::Type::Kind::Set;
}

// Includes the test for a known value, because callers read the entries right away; isList leaves
// that test to its callers.
bool isRecord(const framework::Value& v) {
  const auto kind = v.type().kind();
  return v.is_known() && (kind == framework::Type::Kind::Object || kind == framework::Type::Kind::Map);
}

// A list attribute of a record: null reads as empty, as the read sees
// unwritten blocks; anything else that is not a list is malformed.
const std::vector<framework::Value>* listOf(const framework::Value& record, std::string_view name,
                                            bool& malformed) {
  // Static, so that the pointer returned for an absent list outlives the call. The result is null
  // only when malformed is set, which callers test before they use it.
  static const std::vector<framework::Value> kEmpty;
  const auto it = record.entries().find(std::string(name));
  if (it == record.entries().end() || it->second.is_null()) return &kEmpty;
  if (!isList(it->second) || !it->second.is_known()) {
    malformed = true;
    return nullptr;
  }
  return &it->second.elements();
}

}  // namespace

support::Error validatePrebuildsCronSpec(std::string_view spec) {
  const auto fields = support::cron::SplitFields(spec);
  // Counted first, so that fields[0] exists below. This also turns away "@daily", with one field,
  // and "CRON_TZ=UTC * 8 * * *", with six.
  if (fields.size() != 5) return "cron specification should consist of 5 fields";
  if (fields[0] != "*") return "minute field should be *";
  return std::nullopt;
}

framework::Validator prebuildCronValidator() {
  using framework::Value;
  framework::Validator v{
      .words =
          "Exactly five fields with the minute field `*`, without a time-zone prefix or descriptors such as "
          "`@daily`. Hours are 0-23, days of month 1-31, months 1-12 or `jan`-`dec`, days of week 0-6 (0 is "
          "Sunday) or `sun`-`sat`; lists, ranges and steps (`1,3`, `8-18`, `*/2`) are allowed.",
      .accepts = {Value::String("* 8-18 * * 1-5"), Value::String("* 0 * * sun"),
                  Value::String("* */2 1,15 jan-jun *")},
      .rejects = {Value::String("0 8 * * *"), Value::String("* 8 * *"), Value::String("* 24 * * *"),
                  Value::String("* 8 * * 7"), Value::String("@daily"),
                  Value::String("CRON_TZ=UTC * 8 * * *")}};
  v.check = [](const framework::Value& value, const std::string& key) -> framework::ValidationResult {
    if (!value.is_known() || value.type().kind() != framework::Type::Kind::String) {
      return {{}, {"expected type of " + key + " to be string"}};
    }
    const std::string_view spec = value.as_string();
    if (auto err = validatePrebuildsCronSpec(spec)) return {{}, {"cron spec failed validation: " + *err}};
    // Catches what the field rule cannot see: "* 24 * * *" has five fields and a minute of *, but
    // no such hour.
    auto parsed = support::cron::Parse(support::cron::PrebuildConfig(), spec);
    if (!parsed.ok()) return {{}, {"failed to parse cron spec: " + parsed.error()}};
    return {};
  };
  return v;
}

support::Error validateSchedules(const framework::Value& prebuilds) {
  if (!prebuilds.is_known() || !isList(prebuilds) || prebuilds.elements().empty()) return std::nullopt;
  // Only the first record is read, here and for scheduling, while the schedules inside are all
  // gathered.
  const framework::Value& prebuild = prebuilds.elements().front();
  if (!isRecord(prebuild)) return "invalid prebuild configuration: expected map[string]interface{}";

  bool malformed = false;
  const auto* scheduling = listOf(prebuild, "scheduling", malformed);
  if (malformed) return "invalid scheduling configuration: expected []interface{}";
  if (scheduling->empty()) return std::nullopt;
  const framework::Value& block = scheduling->front();
  if (!isRecord(block)) return "invalid scheduling configuration: expected map[string]interface{}";

  const auto* schedules = listOf(block, "schedule", malformed);
  if (malformed) return "invalid schedule configuration: expected []interface{}";
  if (schedules->empty()) return std::nullopt;

  std::vector<std::string> specs;
  specs.reserve(schedules->size());
  for (const framework::Value& schedule : *schedules) {
    if (!isRecord(schedule)) return "invalid schedule configuration: expected map[string]interface{}";
    const framework::Value* cron = schedule.get("cron");
    // A schedule without a cron still adds an empty text, so that specs[i] remains the text of the
    // i-th schedule.
    specs.push_back(cron != nullptr ? std::string(cron->as_string()) : std::string());
  }
  return helpers::ValidateSchedules(specs);
}

}  // namespace provider
