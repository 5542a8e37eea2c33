/*
 * Picks an agent's token through an environment variable whose name is derived from the agent's
 * identifier.
 */
#include "provider/agent_token.h"

#include "logging/log.h"
#include "provider/helpers/env.h"
#include "support/sha256.h"
#include "support/uuid.h"

namespace provider {

std::string RunningAgentTokenEnvironmentVariable(const std::string& agent_id) {
  // Hashing gives a suffix of fixed length made of hex digits, whatever characters the identifier
  // holds.
  return "QUERN_RUNNING_WORKSPACE_AGENT_TOKEN_" + support::Sha256Hex(agent_id);
}

std::string agentAuthToken(const std::string& agent_id) {
  std::string provided = helpers::OptionalEnv(RunningAgentTokenEnvironmentVariable(agent_id));
  // An empty value counts as no token, and each such call yields a different one.
  if (provided.empty()) return support::NewUuid();
  // The log entry carries the agent's identifier and leaves the token out.
  logging::Provider(logging::Level::Info, "using provided agent token for prebuild",
                    {{"agent_id", agent_id}});
  return provided;
}

}  // namespace provider
