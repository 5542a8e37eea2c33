// The environment as the provider reads it: afresh on every call, strict
// about missing variables only inside a real workspace build.
#pragma once

#include <optional>
#include <string>

#include "provider/helpers/validate_url.h"
#include "support/result.h"

namespace provider::helpers {

// The variable's value; nullopt when unset, so that unset and empty differ.
// Every lookup goes through here. A name that is empty or holds '=' or NUL
// (one built from template input) is never found.
std::optional<std::string> LookupEnv(const std::string& name);

// Inside a workspace build (QUERN_WORKSPACE_BUILD_ID non-empty) an unset or
// empty variable fails with "%s is required"; outside one the value is
// returned as is, "" when unset.
support::Result<std::string> RequireEnv(const std::string& name);

// The variable's value, "" when unset; never fails.
std::string OptionalEnv(const std::string& name);

}  // namespace provider::helpers
