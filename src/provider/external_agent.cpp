// quern_external_agent: an external agent to be used in a workspace.
#include "provider/definitions.h"
#include "provider/provider.h"

namespace provider {

// This is a bare declaration: agent_id is required, and create is the one operation set here.
// Creating the resource only runs createRandomIdentifier; nothing here reads agent_id back or
// looks up whether it names an existing agent.
framework::Resource externalAgentResource() {
  return {
      .schema = {.version = 1,
                 .block = {.description = "Declares an external agent to be used in a workspace.",
                           .attributes =
                               {
                                   {.name = "agent_id",
                                    .type = framework::Type::String(),
                                    .presence = framework::Presence::Required,
                                    .description = "The id of the quern_agent to associate with."},
                               }}},
      .create = createRandomIdentifier,
  };
}

}  // namespace provider
