// The agent's token: the running agent's own when the platform passes it in
// (prebuilt workspaces), else a fresh random one.
#pragma once

#include <string>

namespace provider {

// Name of the variable through which the platform passes the token of the
// running agent with this identifier.
std::string RunningAgentTokenEnvironmentVariable(const std::string& agent_id);

std::string agentAuthToken(const std::string& agent_id);

}  // namespace provider
