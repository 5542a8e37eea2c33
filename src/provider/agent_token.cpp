#include "provider/agent_token.h"

#include <openssl/sha.h>

#include <array>

#include "plugin/log.h"
#include "provider/helpers/env.h"
#include "support/uuid.h"

namespace provider {

std::string RunningAgentTokenEnvironmentVariable(const std::string& agent_id) {
  std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
  SHA256(reinterpret_cast<const unsigned char*>(agent_id.data()), agent_id.size(), digest.data());
  static constexpr char kHex[] = "0123456789abcdef";
  std::string name = "QUERN_RUNNING_WORKSPACE_AGENT_TOKEN_";
  for (unsigned char byte : digest) {
    name += kHex[byte >> 4];
    name += kHex[byte & 0x0f];
  }
  return name;
}

std::string agentAuthToken(const std::string& agent_id) {
  std::string provided = helpers::OptionalEnv(RunningAgentTokenEnvironmentVariable(agent_id));
  if (provided.empty()) return support::NewUuid();
  plugin::log::Provider(plugin::log::Level::Info, "using provided agent token for prebuild",
                        {{"agent_id", agent_id}});
  return provided;
}

}  // namespace provider
