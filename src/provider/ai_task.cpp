// quern_ai_task: marks a template as runnable as a task of the platform and
// names the app that shows the task's AI interface.
#include <string>

#include "framework/validators.h"
#include "provider/attachment_schema.h"
#include "provider/context_attributes.h"
#include "provider/definitions.h"
#include "provider/helpers/env.h"
#include "provider/provider.h"
#include "support/uuid.h"

namespace provider {
namespace {

using framework::Attribute;
using framework::Type;
using framework::Value;

// The app named by the deprecated block, "" when there is none.
std::string sidebarAppId(const framework::ResourceData& data) {
  const Value apps = data.Get("sidebar_app");
  if (!apps.is_known() || apps.elements().empty()) return {};
  const Value* id = apps.elements().front().get("id");
  return id && id->type().kind() == Type::Kind::String ? id->as_string() : std::string();
}

framework::Diagnostics createAiTask(framework::ResourceData& data, const framework::Meta&) {
  // A task identifier that does not read as a UUID means no task, not an error.
  support::Result<support::Uuid> task = support::ParseUuid(helpers::OptionalEnv("QUERN_TASK_ID"));
  const bool enabled = task.ok() && !task.value().IsNil();
  data.SetId(enabled ? task.value().ToString() : support::NewUuid());
  if (auto failure = data.Set("enabled", Value::Bool(enabled))) return errorAsDiagnostics(*failure);
  if (std::string prompt = helpers::OptionalEnv("QUERN_TASK_PROMPT"); !prompt.empty()) {
    if (auto failure = data.Set("prompt", Value::String(std::move(prompt))))
      return errorAsDiagnostics(*failure);
  }
  std::string app_id = data.GetString("app_id");
  if (app_id.empty()) {
    app_id = sidebarAppId(data);
    if (!app_id.empty()) {
      if (auto failure = data.Set("app_id", Value::String(app_id))) return errorAsDiagnostics(*failure);
    }
  }
  if (app_id.empty()) return errorAsDiagnostics("'app_id' must be set");
  return {};
}

}  // namespace

framework::Resource aiTaskResource() {
  framework::Resource r;
  r.schema.version = 1;
  framework::Block& b = r.schema.block;
  b.description =
      "Lets workspaces of the template run as tasks: an AI agent in the workspace works on a prompt, with "
      "an app as its interface.";

  Attribute app_id = attachmentArgument("app_id", false,
                                        "The id of the quern_app that provides the task's AI interface; "
                                        "taken from sidebar_app when not set.",
                                        framework::StringUuid());
  app_id.computed = true;
  app_id.conflicts_with = {"sidebar_app"};

  b.attributes = {
      computedAttribute(
          "id", Type::String(),
          "The task's identifier when the workspace is built for a task, otherwise a random one."),
      std::move(app_id),
      computedAttribute("prompt", Type::String(),
                        "The prompt the platform gave the task (platform version 2.28 and later)."),
      computedAttribute("enabled", Type::Bool(),
                        "Whether the workspace is built for a task (platform version 2.28 and later)."),
  };

  framework::NestedBlock sidebar;
  sidebar.name = "sidebar_app";
  sidebar.nesting = framework::NestedBlock::Nesting::Set;
  sidebar.max_items = 1;
  sidebar.force_new = true;
  sidebar.conflicts_with = {"app_id"};
  sidebar.deprecated = "This field has been deprecated in favor of the `app_id` field.";
  sidebar.description = "The app shown in the sidebar, usually a chat with the agent.";
  sidebar.block.attributes = {
      attachmentArgument("id", true, "The id of the quern_app to show.", framework::StringUuid()),
  };
  b.blocks = {std::move(sidebar)};

  r.create = createAiTask;  // read and delete stay empty: they change nothing
  return r;
}

}  // namespace provider
