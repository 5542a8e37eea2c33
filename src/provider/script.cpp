#include "provider/script.h"

#include <string>
#include <utility>

#include "framework/validators.h"
#include "provider/attachment_schema.h"
#include "provider/definitions.h"
#include "provider/provider.h"
#include "support/cron.h"
#include "support/uuid.h"

namespace provider {
namespace {

framework::Attribute flag(std::string name, std::string description) {
  return replacingDefault(std::move(name), framework::Value::Bool(false), std::move(description));
}

framework::ValidationResult validateCron(const framework::Value& value, const std::string& /*key*/) {
  if (!value.is_known() || value.type().kind() != framework::Type::Kind::String) {
    return {{}, {"got type " + framework::GoTypeName(value) + " instead of string"}};
  }
  return ValidateCronExpression(value.as_string());
}

framework::Diagnostics createScript(framework::ResourceData& data, const framework::Meta& /*meta*/) {
  // The identifier comes first so that a failed create still hands back the object.
  data.SetId(support::NewUuid());
  const bool runOnStart = data.GetBool("run_on_start");
  const bool startBlocksLogin = data.GetBool("start_blocks_login");
  const bool runOnStop = data.GetBool("run_on_stop");
  const std::string cron = data.GetString("cron");

  if (runOnStart) return {};
  if (!runOnStop && cron.empty()) {
    return errorAsDiagnostics(R"(at least one of "run_on_start", "run_on_stop", or "cron" must be set)");
  }
  if (startBlocksLogin) {
    return errorAsDiagnostics(R"("start_blocks_login" can only be set if "run_on_start" is "true")");
  }
  return {};
}

}  // namespace

framework::ValidationResult ValidateCronExpression(std::string_view expression) {
  framework::ValidationResult result;
  const std::string written(expression);
  if (support::cron::SplitFields(expression).size() == 5 &&
      support::cron::Parse(support::cron::CheckConfig(), expression).ok()) {
    result.warnings.push_back(
        "The cron expression '" + written +
        "' appears to be in Unix 5-field format. Quern uses 6-field format (seconds minutes "
        "hours day month day-of-week). Consider prefixing with '0 ' to run at the start of "
        "each minute: '0 " +
        written + "'");
  }
  auto parsed = support::cron::Parse(support::cron::ScriptConfig(), expression);
  if (!parsed.ok()) result.errors.push_back(written + " is not a valid cron expression: " + parsed.error());
  return result;
}

framework::Resource scriptResource() {
  framework::Resource r;
  r.schema.version = 1;
  r.schema.block.description =
      "Runs a script on an agent when it starts, when it stops, on a cron schedule, or in several of these "
      "cases.";

  // A written 0 is refused while an omitted timeout defaults to 0: static
  // defaults are never validated.
  framework::Attribute timeout =
      replacingDefault("timeout", framework::Value::Int(0),
                       "Seconds the script may run before it is terminated and the agent's "
                       "lifecycle is marked as timed out; 0 means no limit.");
  timeout.validator = framework::IntMinimum(1);

  r.schema.block.attributes = {
      attachmentArgument("agent_id", true, "The id of the quern_agent that runs the script."),
      attachmentArgument("display_name", true, "Name under which the dashboard shows the script's logs."),
      attachmentArgument("script", true, "Content of the script."),
      flag("run_on_start", "Run the script when the agent starts; its exit tells that the agent is ready."),
      flag("run_on_stop", "Run the script when the agent stops; its exit tells that the workspace may stop."),
      attachmentArgument("cron", false,
                         "Cron schedule on which the script runs, six fields from the seconds: \"0 0 22 * * "
                         "*\" runs at 22:00 daily.",
                         validateCron),
      flag(
          "start_blocks_login",
          "Make users wait for the script to finish before they log in at start-up; a user can override it."),
      attachmentArgument("log_path", false,
                         "File that receives the script's logs; a relative path is taken below the temporary "
                         "directory."),
      attachmentArgument(
          "icon", false,
          "Address of the icon the dashboard shows; built-in icons are served under \"/icon/\"."),
      std::move(timeout),
  };
  r.create = createScript;  // read and delete stay empty: they change nothing
  return r;
}

}  // namespace provider
