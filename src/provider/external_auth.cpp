// quern_external_auth: the owner's access token for an external service.
#include "provider/external_auth.h"

#include <string>

#include "framework/resource.h"
#include "provider/context_attributes.h"
#include "provider/definitions.h"
#include "provider/helpers/env.h"
#include "provider/provider.h"

namespace provider {

// The id is appended as it stands, with no hashing as ParameterEnvironmentVariable does: "my-git"
// gives QUERN_EXTERNAL_AUTH_ACCESS_TOKEN_my-git. An id holding '=' or NUL therefore makes a name
// that LookupEnv never finds.
std::string ExternalAuthAccessTokenEnvironmentVariable(const std::string& id) {
  return "QUERN_EXTERNAL_AUTH_ACCESS_TOKEN_" + id;
}

namespace {

// A missing token is not a failure here: the read succeeds with an empty access_token. The
// "optional" attribute plays no part in this.
framework::Diagnostics readExternalAuth(framework::ResourceData& data, const framework::Meta&) {
  const framework::Value id = data.Get("id");
  // The order matters: the text is taken only once the value is known to be a string. A null or
  // unknown id stops at the first test.
  if (!id.is_known() || id.type() != framework::Type::String() || id.as_string().empty()) {
    return errorAsDiagnostics("id is required");
  }
  // OptionalEnv folds an unset and an empty variable into "", so the stored token does not tell
  // the two apart.
  const std::string token =
      helpers::OptionalEnv(ExternalAuthAccessTokenEnvironmentVariable(std::string(id.as_string())));
  return storeRead(data, {{"access_token", framework::Value::String(token)}}, std::string(id.as_string()));
}

}  // namespace

framework::DataSource externalAuthDataSource() {
  using framework::Type;
  // Only id and optional can be written in a template; access_token is computed, filled by the
  // read.
  framework::DataSource ds;
  ds.schema.version = 1;
  ds.schema.block.description =
      "Use this data source to require users to authenticate with an external service prior to "
      "creating or updating a workspace.";

  ds.schema.block.attributes = {
      {.name = "id",
       .type = Type::String(),
       .presence = framework::Presence::Required,
       .description = "The ID of a configured external auth provider set up in your Quern deployment."},
      {.name = "access_token",
       .type = Type::String(),
       .presence = framework::Presence::Computed,
       .sensitive = true,
       .description = "The access token returned by the external auth provider. This can be used to "
                      "pre-authenticate command-line tools."},
      {.name = "optional",
       .type = Type::Bool(),
       .presence = framework::Presence::Optional,
       .description = "Authenticating with the external auth provider is not required, and can be skipped by "
                      "users when creating or updating workspaces."},
  };
  ds.read = readExternalAuth;
  return ds;
}

}  // namespace provider
