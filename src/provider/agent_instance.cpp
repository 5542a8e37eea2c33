// quern_agent_instance: ties a machine's instance identifier to an agent.
#include "provider/definitions.h"
#include "provider/provider.h"

namespace provider {

// Both arguments are Required strings without a validator, so this definition constrains their
// presence and type but not their format. An instance identifier in the form of any platform is
// accepted here, and a rule for one platform's form would turn the others away.
framework::Resource agentInstanceResource() {
  using framework::Presence;
  using framework::Type;
  // Only schema and create are given, and the other members of the resource keep their defaults.
  // Create is the shared createRandomIdentifier, so this type has no code of its own that runs
  // when an instance is made.
  return {
      .schema = {.version = 0,
                 .block = {.description =
                               "Ties the instance identifier of a provisioned machine to an agent, for "
                               "authentication of the agent by the machine's instance identity.",
                           .attributes =
                               {
                                   {.name = "agent_id",
                                    .type = Type::String(),
                                    .presence = Presence::Required,
                                    .description = "The id of the quern_agent to associate with."},
                                   {.name = "instance_id",
                                    .type = Type::String(),
                                    .presence = Presence::Required,
                                    .description =
                                        "Instance identifier of the provisioned machine that the agent "
                                        "runs on."},
                               }}},
      .create = createRandomIdentifier,
  };
}

}  // namespace provider
