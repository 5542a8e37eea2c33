// Building blocks of the resources that only attach facts to an agent: string
// arguments that replace the resource when they change, and a create that
// sets nothing but the identifier.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "framework/resource.h"

namespace provider {

framework::Attribute attachmentArgument(std::string name, bool required, std::string description,
                                        framework::PlainValidator validator = nullptr);

// A typed argument that replaces the resource when it changes.
framework::Attribute replacingArgument(std::string name, framework::Type type, bool required,
                                       std::string description);
// An optional replacing argument with a static default.
framework::Attribute replacingDefault(std::string name, framework::Value default_value,
                                      std::string description);

framework::Resource identifierOnlyResource(int64_t version, std::string description,
                                           std::vector<framework::Attribute> attributes);

}  // namespace provider
