#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "framework/value.h"
#include "provider/context_test_support.h"
#include "provider/definitions.h"

namespace provider {
namespace {

using framework::Type;
using framework::Value;
using testing_support::runRead;

const Type kRole = Type::Object({{"name", Type::String()}, {"org_id", Type::String()}});

Value strings(std::vector<std::string> items) {
  std::vector<Value> out;
  for (auto& s : items) out.push_back(Value::String(std::move(s)));
  return Value::List(Type::String(), std::move(out));
}

Value roles(std::vector<std::pair<std::string, std::string>> items) {
  std::vector<Value> out;
  for (auto& [name, org] : items) {
    out.push_back(Value::Object(kRole, {{"name", Value::String(name)}, {"org_id", Value::String(org)}}));
  }
  return Value::List(kRole, std::move(out));
}

class WorkspaceOwnerRead : public testing_support::QuernEnvTest {};

struct OwnerCase {
  std::string name;
  std::map<std::string, std::string> env;
  std::map<std::string, Value> expected;
  std::optional<std::string> error;
};

TEST_F(WorkspaceOwnerRead, EnvironmentCases) {
  const OwnerCase cases[] = {
      {"nothing set: defaults",
       {},
       {{"name", Value::String("default")},
        {"full_name", Value::String("default")},
        {"email", Value::String("default@example.com")},
        {"ssh_public_key", Value::String("")},
        {"ssh_private_key", Value::String("")},
        {"session_token", Value::String("")},
        {"oidc_access_token", Value::String("")},
        {"groups", strings({})},
        {"rbac_roles", roles({})},
        {"login_type", Value::Null(Type::String())}},
       std::nullopt},
      {"everything set",
       {{"QUERN_WORKSPACE_OWNER_ID", "5b6c5d39-1c5a-4a2e-9c4b-1f2d3e4f5a6b"},
        {"QUERN_WORKSPACE_OWNER", "ada"},
        {"QUERN_WORKSPACE_OWNER_NAME", "Ada Lovelace"},
        {"QUERN_WORKSPACE_OWNER_EMAIL", "ada@example.org"},
        {"QUERN_WORKSPACE_OWNER_SSH_PUBLIC_KEY", "ssh-ed25519 AAAA"},
        {"QUERN_WORKSPACE_OWNER_SSH_PRIVATE_KEY", "-----BEGIN OPENSSH PRIVATE KEY-----"},
        {"QUERN_WORKSPACE_OWNER_GROUPS", R"(["developers","admins"])"},
        {"QUERN_WORKSPACE_OWNER_SESSION_TOKEN", "session-secret"},
        {"QUERN_WORKSPACE_OWNER_OIDC_ACCESS_TOKEN", "oidc-secret"},
        {"QUERN_WORKSPACE_OWNER_LOGIN_TYPE", "password"},
        {"QUERN_WORKSPACE_OWNER_RBAC_ROLES",
         R"([{"name":"member","org_id":"o-1"},{"name":"owner","org_id":"o-2"}])"}},
       {{"id", Value::String("5b6c5d39-1c5a-4a2e-9c4b-1f2d3e4f5a6b")},
        {"name", Value::String("ada")},
        {"full_name", Value::String("Ada Lovelace")},
        {"email", Value::String("ada@example.org")},
        {"ssh_public_key", Value::String("ssh-ed25519 AAAA")},
        {"ssh_private_key", Value::String("-----BEGIN OPENSSH PRIVATE KEY-----")},
        {"groups", strings({"developers", "admins"})},
        {"session_token", Value::String("session-secret")},
        {"oidc_access_token", Value::String("oidc-secret")},
        {"login_type", Value::String("password")},
        {"rbac_roles", roles({{"member", "o-1"}, {"owner", "o-2"}})}},
       std::nullopt},
      {"empty login type stays null",
       {{"QUERN_WORKSPACE_OWNER_LOGIN_TYPE", ""}},
       {{"login_type", Value::Null(Type::String())}},
       std::nullopt},
      {"empty names take the defaults",
       {{"QUERN_WORKSPACE_OWNER", ""}, {"QUERN_WORKSPACE_OWNER_EMAIL", ""}},
       {{"name", Value::String("default")}, {"email", Value::String("default@example.com")}},
       std::nullopt},

      // Groups.
      {"groups: empty value", {{"QUERN_WORKSPACE_OWNER_GROUPS", ""}}, {}, "invalid user groups: EOF"},
      {"groups: blank value", {{"QUERN_WORKSPACE_OWNER_GROUPS", " \t\r\n"}}, {}, "invalid user groups: EOF"},
      {"groups: null", {{"QUERN_WORKSPACE_OWNER_GROUPS", "null"}}, {{"groups", strings({})}}, std::nullopt},
      {"groups: empty array",
       {{"QUERN_WORKSPACE_OWNER_GROUPS", "[]"}},
       {{"groups", strings({})}},
       std::nullopt},
      {"groups: leading blanks, stray text after the value",
       {{"QUERN_WORKSPACE_OWNER_GROUPS", "\n [\"a\", \"b\"]  garbage{"}},
       {{"groups", strings({"a", "b"})}},
       std::nullopt},
      {"groups: a second value is ignored",
       {{"QUERN_WORKSPACE_OWNER_GROUPS", R"(["a"]["b"])"}},
       {{"groups", strings({"a"})}},
       std::nullopt},
      {"groups: escapes, surrogate pairs and broken UTF-8",
       {{"QUERN_WORKSPACE_OWNER_GROUPS",
         "[\"caf\\u00e9\", \"\\ud83d\\ude00\", \"\\ud800x\", \"a\\\"\\\\\\/\\n\", \"\xff\"]"}},
       {{"groups",
         strings({"caf\xc3\xa9", "\xf0\x9f\x98\x80", "\xef\xbf\xbdx", "a\"\\/\n", "\xef\xbf\xbd"})}},
       std::nullopt},
      {"groups: null element is an empty text",
       {{"QUERN_WORKSPACE_OWNER_GROUPS", R"(["a",null])"}},
       {{"groups", strings({"a", ""})}},
       std::nullopt},
      {"groups: a number",
       {{"QUERN_WORKSPACE_OWNER_GROUPS", "42"}},
       {},
       "invalid user groups: json: cannot unmarshal number into Go value of type []string"},
      {"groups: an object",
       {{"QUERN_WORKSPACE_OWNER_GROUPS", R"({"a":"b"})"}},
       {},
       "invalid user groups: json: cannot unmarshal object into Go value of type []string"},
      {"groups: an array holding a number",
       {{"QUERN_WORKSPACE_OWNER_GROUPS", R"(["a", 1, true])"}},
       {},
       "invalid user groups: json: cannot unmarshal number into Go value of type string"},
      {"groups: the syntax of the whole value is checked before its types",
       {{"QUERN_WORKSPACE_OWNER_GROUPS", R"([1, "a" "b"])"}},
       {},
       "invalid user groups: invalid character '\"' after array element"},
      {"groups: not JSON",
       {{"QUERN_WORKSPACE_OWNER_GROUPS", "developers"}},
       {},
       "invalid user groups: invalid character 'd' looking for beginning of value"},
      {"groups: truncated",
       {{"QUERN_WORKSPACE_OWNER_GROUPS", R"(["a",)"}},
       {},
       "invalid user groups: unexpected EOF"},
      {"groups: control character in a string",
       {{"QUERN_WORKSPACE_OWNER_GROUPS", "[\"a\x01\"]"}},
       {},
       "invalid user groups: invalid character '\\x01' in string literal"},
      {"groups: trailing comma",
       {{"QUERN_WORKSPACE_OWNER_GROUPS", R"(["a",])"}},
       {},
       "invalid user groups: invalid character ']' looking for beginning of value"},
      {"groups: bad literal",
       {{"QUERN_WORKSPACE_OWNER_GROUPS", "[nul]"}},
       {},
       "invalid user groups: invalid character ']' in literal null (expecting 'l')"},
      {"groups: nesting too deep",
       {{"QUERN_WORKSPACE_OWNER_GROUPS", std::string(10001, '[')}},
       {},
       "invalid user groups: invalid character '[' exceeded max depth"},
      {"groups: a failure is found before the roles are looked at",
       {{"QUERN_WORKSPACE_OWNER_GROUPS", ""}, {"QUERN_WORKSPACE_OWNER_RBAC_ROLES", "{"}},
       {},
       "invalid user groups: EOF"},

      // Roles.
      {"roles: empty value", {{"QUERN_WORKSPACE_OWNER_RBAC_ROLES", ""}}, {}, "invalid user rbac roles: EOF"},
      {"roles: null",
       {{"QUERN_WORKSPACE_OWNER_RBAC_ROLES", " null"}},
       {{"rbac_roles", roles({})}},
       std::nullopt},
      {"roles: a missing member is empty",
       {{"QUERN_WORKSPACE_OWNER_RBAC_ROLES", R"([{"name":"owner"}, {}, null])"}},
       {{"rbac_roles", roles({{"owner", ""}, {"", ""}, {"", ""}})}},
       std::nullopt},
      {"roles: other members are skipped",
       {{"QUERN_WORKSPACE_OWNER_RBAC_ROLES",
         R"([{"name":"a","extra":{"x":[1,{"y":"]"}]},"org_id":"b"}] tail)"}},
       {{"rbac_roles", roles({{"a", "b"}})}},
       std::nullopt},
      {"roles: a member of the wrong type",
       {{"QUERN_WORKSPACE_OWNER_RBAC_ROLES", R"([{"name":1}])"}},
       {},
       "invalid user rbac roles: json: cannot unmarshal number into Go struct field Role.name of type "
       "string"},
      {"roles: an element that is not an object",
       {{"QUERN_WORKSPACE_OWNER_RBAC_ROLES", R"(["admin"])"}},
       {},
       "invalid user rbac roles: json: cannot unmarshal string into Go value of type provider.Role"},
      {"roles: an object instead of an array",
       {{"QUERN_WORKSPACE_OWNER_RBAC_ROLES", "{}"}},
       {},
       "invalid user rbac roles: json: cannot unmarshal object into Go value of type []provider.Role"},
      {"roles: bad syntax",
       {{"QUERN_WORKSPACE_OWNER_RBAC_ROLES", R"([{"name" "a"}])"}},
       {},
       "invalid user rbac roles: invalid character '\"' after object key"},
  };
  for (const OwnerCase& c : cases) {
    SCOPED_TRACE(c.name);
    SetEnv(c.env);
    const testing_support::ReadOutcome out = runRead(workspaceOwnerDataSource(), framework::Meta());
    testing_support::expectReadOutcome(out, c.expected, c.error);
    for (const auto& [name, value] : c.env) unsetenv(name.c_str());
  }
}

TEST_F(WorkspaceOwnerRead, FreshIdentifierOnEveryRead) {
  const std::string first = runRead(workspaceOwnerDataSource(), framework::Meta()).id;
  const std::string second = runRead(workspaceOwnerDataSource(), framework::Meta()).id;
  EXPECT_TRUE(testing_support::isCanonicalUuid(first)) << first;
  EXPECT_NE(first, second);
}

}  // namespace
}  // namespace provider
