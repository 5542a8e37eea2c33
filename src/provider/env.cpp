// quern_env: one environment variable for an agent.
#include "framework/validators.h"
#include "provider/attachment_schema.h"
#include "provider/definitions.h"

namespace provider {

framework::Resource envResource() {
  return identifierOnlyResource(
      1, "Sets an environment variable inside the workspace, for the agent it names.",
      {
          attachmentArgument("agent_id", true,
                             "The id of the quern_agent whose environment receives the variable."),
          attachmentArgument("name", true, "Name of the environment variable.",
                             framework::StringPattern("^[a-zA-Z_][a-zA-Z0-9_]*$",
                                                      "must be a valid environment variable name")),
          attachmentArgument("value", false, "Value of the environment variable."),
      });
}

}  // namespace provider
