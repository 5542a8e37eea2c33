// quern_devcontainer: a dev container the agent is to start.
#include "framework/validators.h"
#include "provider/attachment_schema.h"
#include "provider/definitions.h"

namespace provider {

framework::Resource devcontainerResource() {
  return identifierOnlyResource(
      1, "Declares a dev container that the agent knows of and tries to start automatically.",
      {
          attachmentArgument("agent_id", true, "The id of the quern_agent to associate with."),
          attachmentArgument("workspace_folder", true,
                             "Folder of the workspace that holds the dev container's project.",
                             framework::StringNotEmpty()),
          attachmentArgument("config_path", false,
                             "Path of the dev container's configuration file (devcontainer.json)."),
      });
}

}  // namespace provider
