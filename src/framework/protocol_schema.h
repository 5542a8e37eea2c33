// The schema model as the protocol publishes it, and the structural rules
// that Terraform applies to a published schema when it loads a provider.
#pragma once

#include <string>
#include <vector>

#include "framework/schema.h"
#include "plugin/provider_service.h"

namespace framework {

// `with_id`: the framework's "id" is added (data sources and resources).
plugin::Schema ToProtocolSchema(const Schema& schema, bool with_id);

// Problems Terraform would report for this schema ("has invalid schema"),
// one text each; empty when it would load.
std::vector<std::string> CheckProtocolSchema(const plugin::Schema& schema);

}  // namespace framework
