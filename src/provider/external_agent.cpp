// quern_external_agent: an external agent to be used in a workspace.
#include "provider/attachment_schema.h"
#include "provider/definitions.h"

namespace provider {

framework::Resource externalAgentResource() {
  return identifierOnlyResource(
      1, "Declares an external agent to be used in a workspace.",
      {
          attachmentArgument("agent_id", true, "The id of the quern_agent to associate with."),
      });
}

}  // namespace provider
