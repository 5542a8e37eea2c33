// quern_agent_instance: ties a machine's instance identifier to an agent.
#include "provider/attachment_schema.h"
#include "provider/definitions.h"

namespace provider {

framework::Resource agentInstanceResource() {
  return identifierOnlyResource(
      0,
      "Ties the instance identifier of a provisioned machine to an agent, for authentication of the agent by "
      "the "
      "machine's instance identity.",
      {
          attachmentArgument("agent_id", true, "The id of the quern_agent to associate with."),
          attachmentArgument("instance_id", true,
                             "Instance identifier of the provisioned machine that the agent runs on."),
      });
}

}  // namespace provider
