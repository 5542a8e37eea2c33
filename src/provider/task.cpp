// quern_task: whether the workspace is built for a task, and which one.
#include <string>

#include "framework/resource.h"
#include "provider/context_attributes.h"
#include "provider/definitions.h"
#include "provider/helpers/env.h"
#include "provider/provider.h"
#include "support/uuid.h"

namespace provider {
namespace {

using framework::Value;

// An identifier equal to this text is treated by readTask just like an empty one: no task.
constexpr const char* kNilUuid = "00000000-0000-0000-0000-000000000000";

framework::Diagnostics readTask(framework::ResourceData& data, const framework::Meta&) {
  const std::string task_id = helpers::OptionalEnv("QUERN_TASK_ID");
  // The comparison is made on the text, before any parsing, so the nil UUID counts as no task only
  // in this exact spelling.
  const bool enabled = !task_id.empty() && task_id != kNilUuid;
  // Parsing serves only as a check: the parsed value is dropped, and a malformed identifier ends
  // the read before anything is stored.
  if (enabled) {
    support::Result<support::Uuid> parsed = support::ParseUuid(task_id);
    if (!parsed.ok()) return errorAsDiagnostics(parsed.error());
  }
  // The prompt is filled in whether or not a task is enabled, so "enabled" is the value to test
  // for a task, not the prompt.
  const Fields fields = {
      {"enabled", Value::Bool(enabled)},
      {"prompt", Value::String(helpers::OptionalEnv("QUERN_TASK_PROMPT"))},
  };
  // The platform knows the task by the text it passed in, so that is kept as written.
  return storeRead(data, fields, enabled ? task_id : support::NewUuid());
}

}  // namespace

framework::DataSource taskDataSource() {
  using framework::Type;
  framework::DataSource ds;
  ds.schema.version = 0;
  ds.schema.block.description = "Use this data source to read information about Quern Tasks.";
  // These names match the keys readTask fills.
  ds.schema.block.attributes = {
      {.name = "prompt",
       .type = Type::String(),
       .presence = framework::Presence::Computed,
       .description =
           "The prompt text provided to the task by Quern (deployments of version 2.28 and later)."},
      {.name = "enabled",
       .type = Type::Bool(),
       .presence = framework::Presence::Computed,
       .description = "True when executing in a Quern Task context (deployments of version 2.28 and later)."},
  };
  ds.read = readTask;
  return ds;
}

}  // namespace provider
