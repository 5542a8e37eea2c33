#include "provider/agent_token.h"

#include <openssl/sha.h>

#include <array>
#include <cstdlib>

#include "plugin/log.h"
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
  const char* provided = std::getenv(RunningAgentTokenEnvironmentVariable(agent_id).c_str());
  if (provided == nullptr || *provided == '\0') return support::NewUuid();
  plugin::log::Provider(plugin::log::Level::Info, "using provided agent token for prebuild", {{"agent_id", agent_id}});
  return provided;
}

}  // namespace provider
