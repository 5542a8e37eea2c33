#include "provider/helpers/env.h"

#include <cstdlib>
#include <string_view>

namespace provider::helpers {

std::optional<std::string> LookupEnv(const std::string& name) {
  // As Go's os.LookupEnv, whose environment is keyed by the text before the
  // first '=': a name with '=' or NUL names no variable. getenv would match
  // a prefix of another variable's entry, or read a shorter name.
  if (name.empty() || name.find_first_of(std::string_view("=\0", 2)) != std::string::npos)
    return std::nullopt;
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
