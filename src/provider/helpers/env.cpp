#include "provider/helpers/env.h"

#include <cstdlib>

namespace provider::helpers {

std::optional<std::string> LookupEnv(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

support::Result<std::string> RequireEnv(const std::string& name) {
  std::string value = OptionalEnv(name);
  if (value.empty() && !OptionalEnv("QUERN_WORKSPACE_BUILD_ID").empty()) {
    return support::Result<std::string>::Error(name + " is required");
  }
  return value;
}

std::string OptionalEnv(const std::string& name) { return LookupEnv(name).value_or(""); }

}  // namespace provider::helpers
