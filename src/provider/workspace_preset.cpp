// quern_workspace_preset: a named set of parameter values, with an optional
// pool of prebuilt workspaces whose size may follow schedules.
#include "provider/workspace_preset.h"

#include <string>
#include <utility>

#include "framework/resource.h"
#include "framework/typed_reader.h"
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

using framework::NestedBlock;
using framework::Type;
using framework::Value;

// Both bounds are inclusive. 0 lies outside them and is let through by a test of its own in
// validateExpirationTTL.
constexpr int64_t kMinimumTTL = 3600;      // one hour
constexpr int64_t kMaximumTTL = 31536000;  // 365 days

// Puts one message in the second member and leaves the first empty. The validators below return a
// plain {} for a value that passes, so the message is what marks a refusal.
framework::ValidationResult failure(std::string message) { return {{}, {std::move(message)}}; }

constexpr auto kRequired = framework::Presence::Required;
constexpr auto kOptional = framework::Presence::Optional;

Value S(std::string s) { return Value::String(std::move(s)); }

// Only the name is decoded: it is all the read needs, and the identifier.
support::Result<WorkspacePreset> decodeWorkspacePreset(const Value& name) {
  // The reader holds on to a failure instead of returning it, so it must be asked for its error
  // after the read and before the preset is handed out.
  framework::TypedReader reader(framework::TypedReader::Wording::Mapstructure);
  WorkspacePreset preset;
  preset.Name = reader.String(name, "name");
  if (reader.error()) return support::Result<WorkspacePreset>::Error(*reader.error());
  return preset;
}

// Runs in a fixed order: decode the name, check the schedules against each other, then set the
// identifier. Either failure returns before SetId, so a preset with overlapping schedules gets no
// identifier from this read.
framework::Diagnostics readWorkspacePreset(framework::ResourceData& data, const framework::Meta& /*meta*/) {
  support::Result<WorkspacePreset> preset = decodeWorkspacePreset(data.Get("name"));
  if (!preset.ok()) return errorAsDiagnostics("decode workspace preset: " + preset.error());
  // Overlap is a relation between several schedules, which the validator on a single cron
  // attribute cannot see. The whole prebuilds value is therefore passed in here. A set err means
  // failure, and *err is its text.
  if (support::Error err = validateSchedules(data.Get("prebuilds"))) {
    return errorAsDiagnostics("schedules overlap with each other: " + *err);
  }
  // The name is moved out, so preset must not be read after this line.
  data.SetId(std::move(preset.value().Name));
  return {};
}

// Builds the nested blocks from the inside out, since each finished child is moved into its
// parent: schedule into scheduling, then expiration and scheduling into prebuilds. A child has to
// be complete before that move and must not be used after it.
NestedBlock prebuildsBlock() {
  // With min_items at 1, a scheduling block that holds no schedule is refused. The cron validator
  // judges one expression by itself; clashes between schedules are left to readWorkspacePreset.
  NestedBlock schedule{
      .name = "schedule",
      .nesting = NestedBlock::Nesting::List,
      .min_items = 1,
      .description = "A time window in which the pool keeps a number of prebuilds of its own.",
      .block = {.attributes = {
                    {.name = "cron",
                     .type = Type::String(),
                     .presence = kRequired,
                     .description =
                         "Five-field cron expression (minute hour day-of-month month day-of-week) of the "
                         "hours in which the schedule applies; the minute field must be \"*\" so that "
                         "whole hours are covered.",
                     .validator = prebuildCronValidator()},
                    {.name = "instances",
                     .type = Type::Number(),
                     .presence = kRequired,
                     .description = "Number of prebuilds to keep while the schedule applies."},
                }}};
  // The sample values sit on either side of each bound: 3599 is rejected and 3600 accepted,
  // 31536000 accepted and 31536001 rejected. Change them, and the numbers in the words, together
  // with kMinimumTTL and kMaximumTTL.
  NestedBlock expiration{
      .name = "expiration_policy",
      .nesting = NestedBlock::Nesting::Set,
      .max_items = 1,
      .description = "When unclaimed prebuilds expire, so that they are rebuilt and stay current.",
      .block = {
          .attributes = {
              {.name = "ttl",
               .type = Type::Number(),
               .presence = kRequired,
               .description =
                   "Seconds after which an unclaimed prebuild counts as expired and may be replaced; "
                   "0 means never.",
               .validator = {.check = validateExpirationTTL,
                             .words = "Must be 0 (never expire) or between 3600 (one hour) and 31536000 (365 "
                                      "days).",
                             .accepts = {Value::Int(0), Value::Int(3600), Value::Int(31536000)},
                             .rejects = {Value::Int(1), Value::Int(3599), Value::Int(31536001),
                                         Value::Int(-1)}}},
          }}};
  // The time zone is written once here and covers every schedule in the block, so a single
  // schedule has no zone attribute of its own.
  NestedBlock scheduling{
      .name = "scheduling",
      .nesting = NestedBlock::Nesting::List,
      .max_items = 1,
      .description = "Schedules that change the size of the pool over time.",
      .block = {.attributes =
                    {{.name = "timezone",
                      .type = Type::String(),
                      .presence = kRequired,
                      .description = "IANA name of the time zone in which the schedules are read, such as "
                                     "\"UTC\" or \"America/New_York\".",
                      .validator = {.check = validateTimezone,
                                    .words = "Must be a zone that the host's IANA time-zone database knows.",
                                    .accepts = {S("UTC"), S("America/New_York")},
                                    .rejects = {S("Mars/Olympus_Mons")}}}},
                .blocks = {std::move(schedule)}}};
  // A minimum of 0 lets a preset declare a pool that keeps nothing in reserve. max_items caps the
  // block at one, although WorkspacePrebuild and its parents hold these blocks as vectors.
  return {.name = "prebuilds",
          .nesting = NestedBlock::Nesting::Set,
          .max_items = 1,
          .description =
              "A pool of workspaces built ahead of time with this preset and handed to users who create "
              "a workspace with it.",
          .block = {.attributes = {{.name = "instances",
                                    .type = Type::Number(),
                                    .presence = kRequired,
                                    .description = "Number of prebuilt workspaces to keep in reserve.",
                                    .validator = framework::IntMinimum(0)}},
                    .blocks = {std::move(expiration), std::move(scheduling)}}};
}

}  // namespace

framework::ValidationResult validateExpirationTTL(const Value& value, const std::string& key) {
  // Has to come before the is_known test: a value still to be determined would otherwise be
  // reported as having the wrong type.
  if (value.is_unknown()) return {};
  if (!value.is_known() || value.type().kind() != Type::Kind::Number) {
    return failure("expected type of " + support::Quote(key) + " to be integer");
  }
  const int64_t ttl = value.as_int();
  // For example, 0 and 3600 pass, while 3599 and -1 fall through to the message, which repeats the
  // number that was given.
  if (ttl == 0 || (ttl >= kMinimumTTL && ttl <= kMaximumTTL)) return {};
  return failure(support::Quote(key) + " must be 0 or between " + std::to_string(kMinimumTTL) + " and " +
                 std::to_string(kMaximumTTL) + ", got " + std::to_string(ttl));
}

// Goes through the same steps as validateExpirationTTL: unknown values pass, wrong types are
// refused, and only then is the content looked at.
framework::ValidationResult validateTimezone(const Value& value, const std::string& key) {
  if (value.is_unknown()) return {};
  if (!value.is_known() || value.type().kind() != Type::Kind::String) {
    return failure("expected type of " + key + " to be string");
  }
  const std::string_view name = value.as_string();
  // The loaded zone is dropped; only whether it loads matters. The outcome follows the zone
  // database of the host, so one name may pass on one machine and fail on another.
  support::Result<support::TimeZone> zone = support::LoadTimeZone(name);
  if (!zone.ok()) return failure("failed to load timezone " + support::Quote(name) + ": " + zone.error());
  return {};
}

// Joins the schema to its read function. Rules on a single value sit in the attribute validators,
// and the rule across schedules sits in readWorkspacePreset.
framework::DataSource workspacePresetDataSource() {
  framework::DataSource ds;
  ds.schema.version = 1;
  ds.schema.block.description =
      "Declares a preset of a template: a named set of parameter values that a user may pick when creating a "
      "workspace, optionally with a pool of prebuilt workspaces.";

  // The icon must satisfy both the URL rule and the length rule. Its samples mark the limit: a
  // slash plus 255 letters makes 256 bytes and is accepted, and one more letter makes 257 and is
  // rejected. Lengths start at 0 for icon and description, so an empty string is within range
  // there, whereas name must not be empty.
  ds.schema.block.attributes = {
      {.name = "id",
       .type = Type::String(),
       .presence = framework::Presence::Computed,
       .description = "Identifier of the preset. It is generated and may change; refer to presets by name."},
      {.name = "name",
       .type = Type::String(),
       .presence = kRequired,
       .description = "Name of the preset.",
       .validator = framework::StringNotEmpty()},
      {.name = "description",
       .type = Type::String(),
       .presence = kOptional,
       .description = "What the preset is for.",
       .validator = framework::StringLengthRange(0, 128)},
      {.name = "icon",
       .type = Type::String(),
       .presence = kOptional,
       .description =
           "Address of an icon shown in the dashboard; built-in icons are served under \"/icon/\".",
       .validator = framework::Described(
           framework::AllOf({helpers::URLValidator(), framework::StringLengthRange(0, 256)}),
           std::string(helpers::kURLWords) + " At most 256 bytes.",
           {S("/icon/rust.svg"), S("/" + std::string(255, 'a'))},
           {S(":icon"), S("/" + std::string(256, 'a'))})},
      {.name = "default",
       .type = Type::Bool(),
       .presence = kOptional,
       .description = "Whether the preset is selected when a workspace is created; at most one preset of a "
                      "template should be the default.",
       .default_value = Value::Bool(false)},
      {.name = "parameters",
       .type = Type::Map(Type::String()),
       .presence = kOptional,
       .description =
           "Parameter values the preset sets, by parameter name; parameters it leaves out stay open to "
           "the user."},
  };
  ds.schema.block.blocks = {prebuildsBlock()};
  ds.read = readWorkspacePreset;
  return ds;
}

}  // namespace provider
