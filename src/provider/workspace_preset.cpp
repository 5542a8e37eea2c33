// quern_workspace_preset: a named set of parameter values, with an optional
// pool of prebuilt workspaces whose size may follow schedules.
#include "provider/workspace_preset.h"

#include <string>
#include <utility>

#include "framework/resource.h"
#include "framework/validators.h"
#include "provider/context_attributes.h"
#include "provider/definitions.h"
#include "provider/helpers/validate_url.h"
#include "provider/prebuild_cron.h"
#include "provider/provider.h"
#include "support/goformat.h"
#include "support/timezone.h"

namespace provider {
namespace {

using framework::Attribute;
using framework::NestedBlock;
using framework::Type;
using framework::Value;

constexpr int64_t kMinimumTTL = 3600;      // one hour
constexpr int64_t kMaximumTTL = 31536000;  // 365 days

framework::ValidationResult failure(std::string message) { return {{}, {std::move(message)}}; }

Attribute argument(std::string name, Type type, bool required, std::string description,
                   framework::PlainValidator validator = nullptr) {
  Attribute a;
  a.name = std::move(name);
  a.type = std::move(type);
  a.required = required;
  a.optional = !required;
  a.description = std::move(description);
  a.validator = std::move(validator);
  return a;
}

NestedBlock block(std::string name, NestedBlock::Nesting nesting, std::string description) {
  NestedBlock b;
  b.name = std::move(name);
  b.nesting = nesting;
  b.max_items = 1;
  b.description = std::move(description);
  return b;
}

// Only the name is decoded: it is all the read needs, and the identifier.
support::Result<WorkspacePreset> decodeWorkspacePreset(const Value& name) {
  WorkspacePreset preset;
  if (name.is_null()) return preset;
  if (!name.is_known()) return support::Result<WorkspacePreset>::Error("'name' is not known");
  if (name.type().kind() != Type::Kind::String) {
    return support::Result<WorkspacePreset>::Error("'name' expected type 'string', got unconvertible type '" +
                                                   framework::GoTypeName(name) + "', value: '" +
                                                   framework::GoSyntax(name) + "'");
  }
  preset.Name = name.as_string();
  return preset;
}

framework::Diagnostics readWorkspacePreset(framework::ResourceData& data, const framework::Meta& /*meta*/) {
  support::Result<WorkspacePreset> preset = decodeWorkspacePreset(data.Get("name"));
  if (!preset.ok()) return errorAsDiagnostics("decode workspace preset: " + preset.error());
  if (support::Error err = validateSchedules(data.Get("prebuilds"))) {
    return errorAsDiagnostics("schedules overlap with each other: " + *err);
  }
  data.SetId(std::move(preset.value().Name));
  return {};
}

NestedBlock scheduleBlock() {
  NestedBlock schedule = block("schedule", NestedBlock::Nesting::List,
                               "A time window in which the pool keeps a number of prebuilds of its own.");
  schedule.min_items = 1;
  schedule.max_items = 0;
  schedule.block.attributes = {
      argument("cron", Type::String(), true,
               "Five-field cron expression (minute hour day-of-month month day-of-week) of the hours in "
               "which the schedule applies; the minute field must be \"*\" so that whole hours are covered.",
               prebuildCronValidator()),
      argument("instances", Type::Number(), true, "Number of prebuilds to keep while the schedule applies."),
  };
  return schedule;
}

NestedBlock prebuildsBlock() {
  NestedBlock expiration =
      block("expiration_policy", NestedBlock::Nesting::Set,
            "When unclaimed prebuilds expire, so that they are rebuilt and stay current.");
  Attribute ttl = argument("ttl", Type::Number(), true,
                           "Seconds after which an unclaimed prebuild counts as expired and may be replaced; "
                           "0 means never.",
                           validateExpirationTTL);
  ttl.force_new = true;
  expiration.block.attributes = {std::move(ttl)};

  NestedBlock scheduling = block("scheduling", NestedBlock::Nesting::List,
                                 "Schedules that change the size of the pool over time.");
  scheduling.block.attributes = {
      argument("timezone", Type::String(), true,
               "IANA name of the time zone in which the schedules are read, such as \"UTC\" or "
               "\"America/New_York\".",
               validateTimezone),
  };
  scheduling.block.blocks = {scheduleBlock()};

  NestedBlock prebuilds =
      block("prebuilds", NestedBlock::Nesting::Set,
            "A pool of workspaces built ahead of time with this preset and handed to users "
            "who create a workspace with it.");
  Attribute instances =
      argument("instances", Type::Number(), true, "Number of prebuilt workspaces to keep in reserve.",
               framework::IntMinimum(0));
  instances.force_new = true;
  prebuilds.block.attributes = {std::move(instances)};
  prebuilds.block.blocks = {std::move(expiration), std::move(scheduling)};
  return prebuilds;
}

}  // namespace

framework::ValidationResult validateExpirationTTL(const Value& value, const std::string& key) {
  if (value.is_unknown()) return {};
  if (!value.is_known() || value.type().kind() != Type::Kind::Number) {
    return failure("expected type of " + support::Quote(key) + " to be integer");
  }
  const int64_t ttl = value.as_int();
  if (ttl == 0 || (ttl >= kMinimumTTL && ttl <= kMaximumTTL)) return {};
  return failure(support::Quote(key) + " must be 0 or between " + std::to_string(kMinimumTTL) + " and " +
                 std::to_string(kMaximumTTL) + ", got " + std::to_string(ttl));
}

framework::ValidationResult validateTimezone(const Value& value, const std::string& key) {
  if (value.is_unknown()) return {};
  if (!value.is_known() || value.type().kind() != Type::Kind::String) {
    return failure("expected type of " + key + " to be string");
  }
  const std::string& name = value.as_string();
  support::Result<support::TimeZone> zone = support::LoadTimeZone(name);
  if (!zone.ok()) return failure("failed to load timezone " + support::Quote(name) + ": " + zone.error());
  return {};
}

framework::DataSource workspacePresetDataSource() {
  framework::DataSource ds;
  ds.schema.version = 1;
  ds.schema.block.description =
      "Declares a preset of a template: a named set of parameter values that a user may pick when creating a "
      "workspace, optionally with a pool of prebuilt workspaces.";

  Attribute icon =
      argument("icon", Type::String(), false,
               "Address of an icon shown in the dashboard; built-in icons are served under \"/icon/\".",
               framework::AllOf({helpers::ValidateURL, framework::StringLengthRange(0, 256)}));
  icon.force_new = true;
  Attribute default_ =
      argument("default", Type::Bool(), false,
               "Whether the preset is selected when a workspace is created; at most one preset "
               "of a template should be the default.");
  default_.default_value = Value::Bool(false);

  ds.schema.block.attributes = {
      computedAttribute(
          "id", Type::String(),
          "Identifier of the preset. It is generated and may change; refer to presets by name."),
      argument("name", Type::String(), true, "Name of the preset.", framework::StringNotEmpty()),
      argument("description", Type::String(), false, "What the preset is for.",
               framework::StringLengthRange(0, 128)),
      std::move(icon),
      std::move(default_),
      argument(
          "parameters", Type::Map(Type::String()), false,
          "Parameter values the preset sets, by parameter name; parameters it leaves out stay open to the "
          "user."),
  };
  ds.schema.block.blocks = {prebuildsBlock()};
  ds.read = readWorkspacePreset;
  return ds;
}

}  // namespace provider
