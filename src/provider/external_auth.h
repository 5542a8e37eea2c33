// External-auth access tokens as the platform hands them to a build.
#pragma once

#include <string>

namespace provider {

// "QUERN_EXTERNAL_AUTH_ACCESS_TOKEN_" followed by the identifier, case kept.
std::string ExternalAuthAccessTokenEnvironmentVariable(const std::string& id);

}  // namespace provider
