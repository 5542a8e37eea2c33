/*
 * Defines the script resource: its schema, the check of its cron schedule and a create step that
 * contacts nothing. A written "cron" value goes through checkCron to ValidateCronExpression, which
 * looks at that one value alone. Rules that span several attributes are left to createScript,
 * which sees the whole object. It gives the object a random identifier and then either accepts the
 * combination of triggers or returns one error.
 */
#include "provider/script.h"

#include <string>
#include <utility>

#include "framework/validators.h"
#include "provider/definitions.h"
#include "provider/provider.h"
#include "support/cron.h"
#include "support/uuid.h"

namespace provider {
namespace {

// Adapts ValidateCronExpression to the validator signature. The kind is tested before as_string is
// called, so an unknown value or one that is not a string ends in the type message and is never
// read as text.
framework::ValidationResult checkCron(const framework::Value& value, const std::string& /*key*/) {
  if (!value.is_known() || value.type().kind() != framework::Type::Kind::String) {
    return {{}, {"got type " + framework::GoTypeName(value) + " instead of string"}};
  }
  return ValidateCronExpression(value.as_string());
}

// Checks the rules that involve more than one attribute, in a fixed order, and reports the first
// one broken. Nothing is run or sent from here.
framework::Diagnostics createScript(framework::ResourceData& data, const framework::Meta& /*meta*/) {
  // The identifier comes first so that a failed create still hands back the object.
  data.SetId(support::NewUuid());
  const bool runOnStart = data.GetBool("run_on_start");
  const bool startBlocksLogin = data.GetBool("start_blocks_login");
  const bool runOnStop = data.GetBool("run_on_stop");
  const std::string cron = data.GetString("cron");

  // A script that runs on start satisfies both rules below whatever the other settings are, so the
  // remaining checks can take run_on_start as false.
  if (runOnStart) return {};
  // With no trigger at all this error wins over the next one: start_blocks_login set to true with
  // neither a stop trigger nor a cron schedule is reported here as a missing trigger.
  if (!runOnStop && cron.empty()) {
    return errorAsDiagnostics(R"(at least one of "run_on_start", "run_on_stop", or "cron" must be set)");
  }
  // Reached only for a script that runs on stop or on a schedule, where there is no start run for
  // a login to wait for.
  if (startBlocksLogin) {
    return errorAsDiagnostics(R"("start_blocks_login" can only be set if "run_on_start" is "true")");
  }
  return {};
}

}  // namespace

framework::ValidationResult ValidateCronExpression(std::string_view expression) {
  framework::ValidationResult result;
  // The view is copied into a string because the messages below are built by concatenation.
  const std::string written(expression);
  // Warns only when the text has exactly five fields and also parses under the check
  // configuration, so malformed five-field text gets no advice. For "0 22 * * *" the suggestion
  // reads "0 0 22 * * *", which is 22:00 daily with a seconds field in front.
  if (support::cron::SplitFields(expression).size() == 5 &&
      support::cron::Parse(support::cron::CheckConfig(), expression).ok()) {
    result.warnings.push_back(
        "The cron expression '" + written +
        "' appears to be in Unix 5-field format. Quern uses 6-field format (seconds minutes "
        "hours day month day-of-week). Consider prefixing with '0 ' to run at the start of "
        "each minute: '0 " +
        written + "'");
  }
  // Runs whether or not the warning was given, and it alone decides validity. A five-field
  // expression that parses here passes with just the warning; one that does not yields both a
  // warning and an error.
  auto parsed = support::cron::Parse(support::cron::ScriptConfig(), expression);
  if (!parsed.ok()) result.errors.push_back(written + " is not a valid cron expression: " + parsed.error());
  return result;
}

// Builds the schema and attaches createScript. The three boolean attributes default to false and
// timeout to 0, while cron, log_path and icon have no default. The sample values next to the cron
// validator have to agree with what checkCron accepts and rejects, so change them together: "0 0
// 25 * * *", for instance, is refused because there is no hour 25.
framework::Resource scriptResource() {
  using framework::Presence;
  using framework::Type;
  using framework::Value;
  constexpr auto kRequired = Presence::Required;
  constexpr auto kOptional = Presence::Optional;
  framework::Block b{
      .description =
          "Runs a script on an agent when it starts, when it stops, on a cron schedule, or in several of "
          "these cases.",
      .attributes = {
          {.name = "agent_id",
           .type = Type::String(),
           .presence = kRequired,
           .description = "The id of the quern_agent that runs the script."},
          {.name = "display_name",
           .type = Type::String(),
           .presence = kRequired,
           .description = "Name under which the dashboard shows the script's logs."},
          {.name = "script",
           .type = Type::String(),
           .presence = kRequired,
           .description = "Content of the script."},
          {.name = "run_on_start",
           .type = Type::Bool(),
           .presence = kOptional,
           .description = "Run the script when the agent starts; its exit tells that the agent is ready.",
           .default_value = Value::Bool(false)},
          {.name = "run_on_stop",
           .type = Type::Bool(),
           .presence = kOptional,
           .description = "Run the script when the agent stops; its exit tells that the workspace may stop.",
           .default_value = Value::Bool(false)},
          {.name = "cron",
           .type = Type::String(),
           .presence = kOptional,
           .description =
               "Cron schedule on which the script runs, six fields from the seconds: \"0 0 22 * * *\" "
               "runs at 22:00 daily.",
           .validator =
               {.check = checkCron,
                .words =
                    "Six fields from the seconds, optionally after a `TZ=ZONE ` or `CRON_TZ=ZONE ` prefix, "
                    "or "
                    "one of the descriptors `@yearly`, `@annually`, `@monthly`, `@weekly`, `@daily`, "
                    "`@midnight`, `@hourly` and `@every DURATION` (such as `@every 1h30m`). Fields are as in "
                    "Unix cron, with a seconds field (0-59) in front; five fields are read as seconds to "
                    "month.",
                .accepts = {Value::String("0 0 22 * * *"), Value::String("0 */15 9-17 * * mon-fri"),
                            Value::String("@daily"), Value::String("@every 1h30m"),
                            Value::String("CRON_TZ=UTC 0 30 9 * * *")},
                .rejects = {Value::String("0 0 25 * * *"), Value::String("* * *"),
                            Value::String("@fortnightly"), Value::String("0 0 0 * * 7")}}},
          {.name = "start_blocks_login",
           .type = Type::Bool(),
           .presence = kOptional,
           .description =
               "Make users wait for the script to finish before they log in at start-up; a user can "
               "override it.",
           .default_value = Value::Bool(false)},
          {.name = "log_path",
           .type = Type::String(),
           .presence = kOptional,
           .description =
               "File that receives the script's logs; a relative path is taken below the temporary "
               "directory."},
          {.name = "icon",
           .type = Type::String(),
           .presence = kOptional,
           .description =
               "Address of the icon the dashboard shows; built-in icons are served under \"/icon/\"."},
          // A written 0 is refused while an omitted timeout defaults to 0:
          // static defaults are never validated.
          {.name = "timeout",
           .type = Type::Number(),
           .presence = kOptional,
           .description =
               "Seconds the script may run before it is terminated and the agent's lifecycle is marked "
               "as timed out; 0 means no limit.",
           .default_value = Value::Int(0),
           .validator = framework::Described(
               framework::IntMinimum(1), "Must be at least 1 when written; leave it out for no limit.",
               {Value::Int(1), Value::Int(300)}, {Value::Int(0), Value::Int(-5)})},
      }};
  // read and delete stay empty: they change nothing
  return {.schema = {.version = 1, .block = std::move(b)}, .create = createScript};
}

}  // namespace provider
