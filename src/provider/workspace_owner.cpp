// quern_workspace_owner: the user who owns the workspace being built.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "framework/resource.h"
#include "provider/context_attributes.h"
#include "provider/definitions.h"
#include "provider/helpers/env.h"
#include "provider/provider.h"
#include "support/gojson.h"
#include "support/uuid.h"

namespace provider {
namespace {

using framework::Type;
using framework::Value;

// The provisioner writes groups and roles with Go's encoding/json and the
// platform reads them back with a stream decoder: only the first value counts.
constexpr support::gojson::Input kStreamDecoder = support::gojson::Input::kFirstValue;

const Type& roleType() {
  static const Type type = Type::Object({{"name", Type::String()}, {"org_id", Type::String()}});
  return type;
}

framework::Diagnostics readWorkspaceOwner(framework::ResourceData& data, const framework::Meta&) {
  Fields fields;
  const std::string id = envOrDefault("QUERN_WORKSPACE_OWNER_ID", support::NewUuid());
  fields.emplace_back("name", Value::String(envOrDefault("QUERN_WORKSPACE_OWNER", "default")));
  fields.emplace_back("full_name", Value::String(envOrDefault("QUERN_WORKSPACE_OWNER_NAME", "default")));
  fields.emplace_back("email",
                      Value::String(envOrDefault("QUERN_WORKSPACE_OWNER_EMAIL", "default@example.com")));
  fields.emplace_back("ssh_public_key",
                      Value::String(helpers::OptionalEnv("QUERN_WORKSPACE_OWNER_SSH_PUBLIC_KEY")));
  fields.emplace_back("ssh_private_key",
                      Value::String(helpers::OptionalEnv("QUERN_WORKSPACE_OWNER_SSH_PRIVATE_KEY")));

  std::vector<Value> groups;
  if (std::optional<std::string> raw = helpers::LookupEnv("QUERN_WORKSPACE_OWNER_GROUPS")) {
    support::Result<std::vector<std::string>> decoded = support::gojson::DecodeStrings(*raw, kStreamDecoder);
    if (!decoded.ok()) return errorAsDiagnostics("invalid user groups: " + decoded.error());
    for (std::string& g : decoded.value()) groups.push_back(Value::String(std::move(g)));
  }
  fields.emplace_back("groups", Value::List(Type::String(), std::move(groups)));

  fields.emplace_back("session_token",
                      Value::String(helpers::OptionalEnv("QUERN_WORKSPACE_OWNER_SESSION_TOKEN")));
  fields.emplace_back("oidc_access_token",
                      Value::String(helpers::OptionalEnv("QUERN_WORKSPACE_OWNER_OIDC_ACCESS_TOKEN")));
  if (std::string login_type = helpers::OptionalEnv("QUERN_WORKSPACE_OWNER_LOGIN_TYPE");
      !login_type.empty()) {
    fields.emplace_back("login_type", Value::String(std::move(login_type)));
  }

  std::vector<Value> roles;
  if (std::optional<std::string> raw = helpers::LookupEnv("QUERN_WORKSPACE_OWNER_RBAC_ROLES")) {
    support::Result<std::vector<std::vector<std::string>>> decoded =
        support::gojson::DecodeStructs(*raw, kStreamDecoder, "provider.Role", {"name", "org_id"});
    if (!decoded.ok()) return errorAsDiagnostics("invalid user rbac roles: " + decoded.error());
    for (std::vector<std::string>& r : decoded.value()) {
      roles.push_back(Value::Object(roleType(), {{"name", Value::String(std::move(r[0]))},
                                                 {"org_id", Value::String(std::move(r[1]))}}));
    }
  }
  fields.emplace_back("rbac_roles", Value::List(roleType(), std::move(roles)));

  return storeRead(data, fields, id);
}

}  // namespace

framework::DataSource workspaceOwnerDataSource() {
  framework::DataSource ds;
  ds.schema.version = 0;
  ds.schema.block.description = "Use this data source to fetch information about the workspace owner.";
  ds.schema.block.attributes = {
      {.name = "name",
       .type = Type::String(),
       .presence = framework::Presence::Computed,
       .description = "The username of the user."},
      {.name = "full_name",
       .type = Type::String(),
       .presence = framework::Presence::Computed,
       .description = "The user's display name."},
      {.name = "email",
       .type = Type::String(),
       .presence = framework::Presence::Computed,
       .description = "The email address of the user."},
      {.name = "ssh_public_key",
       .type = Type::String(),
       .presence = framework::Presence::Computed,
       .description = "The user's generated SSH public key."},
      {.name = "ssh_private_key",
       .type = Type::String(),
       .presence = framework::Presence::Computed,
       .sensitive = true,
       .description = "The user's generated SSH private key."},
      {.name = "groups",
       .type = Type::List(Type::String()),
       .presence = framework::Presence::Computed,
       .description = "The groups of which the user is a member."},
      {.name = "session_token",
       .type = Type::String(),
       .presence = framework::Presence::Computed,
       .sensitive = true,
       .description = "Session token for authenticating with a Quern deployment. It is regenerated every "
                      "time a workspace is started."},
      {.name = "oidc_access_token",
       .type = Type::String(),
       .presence = framework::Presence::Computed,
       .sensitive = true,
       .description = "A valid OpenID Connect access token of the workspace owner. This is only available if "
                      "the workspace owner authenticated with OpenID Connect. If a valid token cannot be "
                      "obtained, this value will be an empty string."},
      {.name = "login_type",
       .type = Type::String(),
       .presence = framework::Presence::Computed,
       .description = "The type of login the user has."},
      // A computed list of objects: the protocol has no computed blocks.
      {.name = "rbac_roles",
       .type = Type::List(roleType()),
       .presence = framework::Presence::Computed,
       .description = "The RBAC roles of which the user is assigned: each with \"name\" and \"org_id\"."},
  };
  ds.read = readWorkspaceOwner;
  return ds;
}

}  // namespace provider
