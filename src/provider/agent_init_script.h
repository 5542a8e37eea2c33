// The agent's init script: the platform's template for the agent's operating
// system and architecture, filled with the access URL and the auth type.
#pragma once

#include "framework/resource.h"

namespace provider {

// Sets `init_script` from `auth`, `os` and `arch` of the record.
framework::Diagnostics updateInitScript(framework::ResourceData& data, const framework::Meta& meta);

}  // namespace provider
