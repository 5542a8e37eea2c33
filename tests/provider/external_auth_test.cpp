/*
 * Checks how an external auth identifier becomes an environment variable name and how the data
 * source reads its access token from that variable. The table test sets each row's variables, runs
 * the read through runRead and compares either the one expected diagnostic or the returned values.
 * Error rows look at the diagnostic alone.
 */
#include "provider/external_auth.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

#include "framework/value.h"
#include "provider/context_test_support.h"
#include "provider/definitions.h"

namespace provider {
namespace {

using framework::Type;
using framework::Value;
using testing_support::runRead;

// The identifier is appended unchanged: upper case, '-' and '.' all survive into the variable
// name.
TEST(ExternalAuthAccessTokenEnvironmentVariable, KeepsTheIdentifierAsWritten) {
  EXPECT_EQ(ExternalAuthAccessTokenEnvironmentVariable("github"), "QUERN_EXTERNAL_AUTH_ACCESS_TOKEN_github");
  EXPECT_EQ(ExternalAuthAccessTokenEnvironmentVariable("My-GitLab.1"),
            "QUERN_EXTERNAL_AUTH_ACCESS_TOKEN_My-GitLab.1");
}

class ExternalAuthRead : public testing_support::QuernEnvTest {};

struct ExternalAuthCase {
  std::string name;
  std::map<std::string, std::string> env;
  std::map<std::string, Value> config;
  // Compared only when error is unset; an empty token stands for a variable that was not found.
  std::string token;
  std::optional<std::string> error;
};

TEST_F(ExternalAuthRead, EnvironmentCases) {
  const ExternalAuthCase cases[] = {
      {"token of the named provider",
       {{"QUERN_EXTERNAL_AUTH_ACCESS_TOKEN_github", "gho_abc"},
        {"QUERN_EXTERNAL_AUTH_ACCESS_TOKEN_gitlab", "x"}},
       {{"id", Value::String("github")}},
       "gho_abc",
       std::nullopt},
      {"no token is not a failure",
       {},
       {{"id", Value::String("github")}, {"optional", Value::Bool(true)}},
       "",
       std::nullopt},
      {"case of the identifier kept",
       {{"QUERN_EXTERNAL_AUTH_ACCESS_TOKEN_GitHub", "mixed"},
        {"QUERN_EXTERNAL_AUTH_ACCESS_TOKEN_GITHUB", "upper"}},
       {{"id", Value::String("GitHub")}},
       "mixed",
       std::nullopt},
      {"empty id",
       {{"QUERN_EXTERNAL_AUTH_ACCESS_TOKEN_", "t"}},
       {{"id", Value::String("")}},
       "",
       "id is required"},
      {"null id", {}, {}, "", "id is required"},
  };
  for (const ExternalAuthCase& c : cases) {
    SCOPED_TRACE(c.name);
    SetEnv(c.env);
    const testing_support::ReadOutcome out = runRead(externalAuthDataSource(), framework::Meta(), c.config);
    if (c.error) {
      testing_support::expectSingleError(out.diagnostics, *c.error);
    } else {
      EXPECT_TRUE(out.diagnostics.empty());
      EXPECT_EQ(framework::Lookup(out.values, "access_token"), Value::String(c.token));
      // Uses at(), which throws on a missing key, so a row that expects success must give an id.
      EXPECT_EQ(out.id, c.config.at("id").as_string());
      // An optional left out of the configuration must come back as a null bool, not as false.
      auto optional = c.config.find("optional");
      EXPECT_EQ(framework::Lookup(out.values, "optional"),
                optional != c.config.end() ? optional->second : Value::Null(Type::Bool()));
    }
    // Rows must not leak into each other: the first sets a github token, and the second reads
    // github too but expects an empty one.
    for (const auto& [name, value] : c.env) unsetenv(name.c_str());
  }
}

}  // namespace
}  // namespace provider
