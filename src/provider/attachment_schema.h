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

framework::Resource identifierOnlyResource(int64_t version, std::string description,
                                           std::vector<framework::Attribute> attributes);

}  // namespace provider
