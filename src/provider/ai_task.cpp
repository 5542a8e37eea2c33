// quern_ai_task: marks a template as runnable as a task of the platform and
// names the app that shows the task's AI interface.
#include <string>

#include "framework/validators.h"
#include "provider/definitions.h"
#include "provider/helpers/env.h"
#include "provider/provider.h"
#include "support/uuid.h"

namespace provider {
namespace {

using framework::Type;
using framework::Value;

// The app named by the deprecated block, "" when there is none.
std::string sidebarAppId(const framework::ResourceData& data) {
  // The schema allows at most one sidebar_app block, so the front element is the only one. Testing
  // for emptiness first matters, since front() on an empty list is undefined.
  const Value apps = data.Get("sidebar_app");
  if (!apps.is_known() || apps.elements().empty()) return {};
  const Value* id = apps.elements().front().get("id");
  // A missing id, or one that is not a string, gives "" just as an absent block does, so the
  // caller has a single case to test.
  return id && id->type().kind() == Type::Kind::String ? std::string(id->as_string()) : std::string();
}

// Stores the identifier and the enabled flag first, then the prompt, and settles app_id last. An
// error on the way returns at once and leaves what was already set on the record.
framework::Diagnostics createAiTask(framework::ResourceData& data, const framework::Meta&) {
  // A task identifier that does not read as a UUID means no task, not an error.
  support::Result<support::Uuid> task = support::ParseUuid(helpers::OptionalEnv("QUERN_TASK_ID"));
  // The nil UUID parses without error, so it needs its own test. Both an unreadable and a nil
  // identifier give enabled = false and a random id, while a real task identifier gives enabled =
  // true and becomes the id itself.
  const bool enabled = task.ok() && !task.value().IsNil();
  data.SetId(enabled ? task.value().ToString() : support::NewUuid());
  if (auto failure = data.Set("enabled", Value::Bool(enabled))) return errorAsDiagnostics(*failure);
  // The prompt is stored whenever the variable is non-empty, independently of `enabled`. With an
  // empty variable the attribute is not set at all, rather than set to "".
  if (std::string prompt = helpers::OptionalEnv("QUERN_TASK_PROMPT"); !prompt.empty()) {
    if (auto failure = data.Set("prompt", Value::String(std::move(prompt))))
      return errorAsDiagnostics(*failure);
  }
  // A directly given app_id wins, and the deprecated block is consulted only when app_id is empty.
  std::string app_id = data.GetString("app_id");
  if (app_id.empty()) {
    app_id = sidebarAppId(data);
    if (!app_id.empty()) {
      // Copying the block's id into app_id lets readers of the record use one attribute, whichever
      // of the two forms the configuration used.
      if (auto failure = data.Set("app_id", Value::String(app_id))) return errorAsDiagnostics(*failure);
    }
  }
  // Neither app_id nor sidebar_app is required by the schema, because either one will do. That at
  // least one is present is therefore checked here, after the fallback has been tried.
  if (app_id.empty()) return errorAsDiagnostics("'app_id' must be set");
  return {};
}

}  // namespace

// app_id is OptionalComputed because createAiTask may fill it in from sidebar_app; the other three
// top-level attributes are purely computed. app_id and sidebar_app name each other in
// conflicts_with, so the exclusion is declared from both sides. Both ways of naming the app use
// the same UUID validator.
framework::Resource aiTaskResource() {
  constexpr auto kComputed = framework::Presence::Computed;
  framework::Block b{
      .description =
          "Lets workspaces of the template run as tasks: an AI agent in the workspace works on a prompt, "
          "with an app as its interface.",
      .attributes =
          {
              {.name = "id",
               .type = Type::String(),
               .presence = kComputed,
               .description =
                   "The task's identifier when the workspace is built for a task, otherwise a random one."},
              {.name = "app_id",
               .type = Type::String(),
               .presence = framework::Presence::OptionalComputed,
               .description =
                   "The id of the quern_app that provides the task's AI interface; taken from sidebar_app "
                   "when not set.",
               .validator = framework::StringUuid(),
               .conflicts_with = {"sidebar_app"}},
              {.name = "prompt",
               .type = Type::String(),
               .presence = kComputed,
               .description = "The prompt the platform gave the task (platform version 2.28 and later)."},
              {.name = "enabled",
               .type = Type::Bool(),
               .presence = kComputed,
               .description = "Whether the workspace is built for a task (platform version 2.28 and later)."},
          },
      .blocks = {{.name = "sidebar_app",
                  .nesting = framework::NestedBlock::Nesting::Set,
                  .max_items = 1,
                  .description = "The app shown in the sidebar, usually a chat with the agent.",
                  .conflicts_with = {"app_id"},
                  .deprecated = "This field has been deprecated in favor of the `app_id` field.",
                  .block = {.attributes = {{.name = "id",
                                            .type = Type::String(),
                                            .presence = framework::Presence::Required,
                                            .description = "The id of the quern_app to show.",
                                            .validator = framework::StringUuid()}}}}}};
  // read and delete stay empty: they change nothing
  return {.schema = {.version = 1, .block = std::move(b)}, .create = createAiTask};
}

}  // namespace provider
