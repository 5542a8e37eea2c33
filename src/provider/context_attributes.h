// Shared steps of the workspace-context data sources: reading the
// environment and storing what a read found.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "framework/resource.h"

namespace provider {

// The variable's value, or `fallback` when it is unset or empty.
std::string envOrDefault(const std::string& name, std::string fallback);

using Fields = std::vector<std::pair<std::string, framework::Value>>;

// Sets every field, then the identifier; a value that does not fit the
// schema fails the read.
framework::Diagnostics storeRead(framework::ResourceData& data, const Fields& fields, std::string id);

}  // namespace provider
