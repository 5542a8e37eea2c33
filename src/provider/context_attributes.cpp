/*
 * Turns environment variables and collected fields into stored attributes, reporting the first
 * field that fails.
 */
#include "provider/context_attributes.h"

#include "provider/helpers/env.h"
#include "provider/provider.h"

namespace provider {

std::string envOrDefault(const std::string& name, std::string fallback) {
  std::string value = helpers::OptionalEnv(name);
  return value.empty() ? fallback : value;
}

framework::Diagnostics storeRead(framework::ResourceData& data, const Fields& fields, std::string id) {
  for (const auto& [key, value] : fields) {
    if (auto failure = data.Set(key, value)) return errorAsDiagnostics(*failure);
  }
  // Reached only when every field was stored: a failure returns earlier, leaving the identifier
  // untouched but the preceding fields set.
  data.SetId(std::move(id));
  return {};
}

}  // namespace provider
