// quern_devcontainer: a dev container the agent is to start.
#include "framework/validators.h"
#include "provider/definitions.h"
#include "provider/provider.h"

namespace provider {

// Describes a dev container through its agent, its project folder and, if wanted, its
// configuration file. The definition only records these values; nothing here looks at the folder
// or reads the file, so a path that does not exist is not noticed at this point.
framework::Resource devcontainerResource() {
  using framework::Presence;
  using framework::Type;
  // workspace_folder is Required and also carries StringNotEmpty, so "" is refused as well as a
  // missing value. config_path is Optional without a validator or a default, so leaving it out is
  // valid and no path is filled in for it here. Create is the shared createRandomIdentifier.
  return {
      .schema = {.version = 1,
                 .block = {.description =
                               "Declares a dev container that the agent knows of and tries to start "
                               "automatically.",
                           .attributes =
                               {
                                   {.name = "agent_id",
                                    .type = Type::String(),
                                    .presence = Presence::Required,
                                    .description = "The id of the quern_agent to associate with."},
                                   {.name = "workspace_folder",
                                    .type = Type::String(),
                                    .presence = Presence::Required,
                                    .description =
                                        "Folder of the workspace that holds the dev container's project.",
                                    .validator = framework::StringNotEmpty()},
                                   {.name = "config_path",
                                    .type = Type::String(),
                                    .presence = Presence::Optional,
                                    .description = "Path of the dev container's configuration file "
                                                   "(devcontainer.json)."},
                               }}},
      .create = createRandomIdentifier,
  };
}

}  // namespace provider
