#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

#include "framework/value.h"
#include "provider/context_test_support.h"
#include "provider/definitions.h"

namespace provider {
namespace {

using framework::Value;
using testing_support::runRead;

class WorkspaceRead : public testing_support::QuernEnvTest {};

struct WorkspaceCase {
  std::string name;
  std::map<std::string, std::string> env;
  std::string url;  // the provider's url; empty: its default
  std::map<std::string, Value> expected;
  std::optional<std::string> error;
};

TEST_F(WorkspaceRead, EnvironmentAndUrlCases) {
  const std::map<std::string, std::string> in_build = {{"QUERN_WORKSPACE_BUILD_ID", "b1"}};
  auto with = [](std::map<std::string, std::string> a, const std::map<std::string, std::string>& b) {
    a.insert(b.begin(), b.end());
    return a;
  };
  const std::map<std::string, std::string> all_templates = {{"QUERN_WORKSPACE_TEMPLATE_ID", "t-1"},
                                                            {"QUERN_WORKSPACE_TEMPLATE_NAME", "docker"},
                                                            {"QUERN_WORKSPACE_TEMPLATE_VERSION", "v3"}};
  const WorkspaceCase cases[] = {
      {"nothing set: defaults",
       {},
       "",
       {{"transition", Value::String("start")},
        {"start_count", Value::Int(1)},
        {"prebuild_count", Value::Int(0)},
        {"is_prebuild", Value::Bool(false)},
        {"is_prebuild_claim", Value::Bool(false)},
        {"name", Value::String("default")},
        {"template_id", Value::String("")},
        {"template_name", Value::String("")},
        {"template_version", Value::String("")},
        {"access_port", Value::Int(443)}},
       std::nullopt},
      {"stop",
       {{"QUERN_WORKSPACE_TRANSITION", "stop"}},
       "https://dev.example.com",
       {{"transition", Value::String("stop")}, {"start_count", Value::Int(0)}},
       std::nullopt},
      {"transition is case-sensitive and passed through",
       {{"QUERN_WORKSPACE_TRANSITION", "Start"}},
       "https://dev.example.com",
       {{"transition", Value::String("Start")}, {"start_count", Value::Int(0)}},
       std::nullopt},
      {"empty transition means start",
       {{"QUERN_WORKSPACE_TRANSITION", ""}},
       "https://dev.example.com",
       {{"transition", Value::String("start")}, {"start_count", Value::Int(1)}},
       std::nullopt},
      {"prebuild in upper case",
       {{"QUERN_WORKSPACE_IS_PREBUILD", "TRUE"}},
       "https://dev.example.com",
       {{"prebuild_count", Value::Int(1)},
        {"is_prebuild", Value::Bool(true)},
        {"is_prebuild_claim", Value::Bool(false)}},
       std::nullopt},
      {"1 is not true",
       {{"QUERN_WORKSPACE_IS_PREBUILD", "1"}, {"QUERN_WORKSPACE_IS_PREBUILD_CLAIM", "yes"}},
       "https://dev.example.com",
       {{"prebuild_count", Value::Int(0)},
        {"is_prebuild", Value::Bool(false)},
        {"is_prebuild_claim", Value::Bool(false)}},
       std::nullopt},
      {"claim alone",
       {{"QUERN_WORKSPACE_IS_PREBUILD_CLAIM", "True"}},
       "https://dev.example.com",
       {{"prebuild_count", Value::Int(0)},
        {"is_prebuild", Value::Bool(false)},
        {"is_prebuild_claim", Value::Bool(true)}},
       std::nullopt},
      {"claim wins over prebuild",
       {{"QUERN_WORKSPACE_IS_PREBUILD", "true"}, {"QUERN_WORKSPACE_IS_PREBUILD_CLAIM", "true"}},
       "https://dev.example.com",
       {{"prebuild_count", Value::Int(0)},
        {"is_prebuild", Value::Bool(false)},
        {"is_prebuild_claim", Value::Bool(true)}},
       std::nullopt},
      {"name and id from the environment, id not checked",
       {{"QUERN_WORKSPACE_NAME", "dev"}, {"QUERN_WORKSPACE_ID", "not-a-uuid"}},
       "https://dev.example.com",
       {{"name", Value::String("dev")}, {"id", Value::String("not-a-uuid")}},
       std::nullopt},
      {"templates outside a build",
       all_templates,
       "https://dev.example.com",
       {{"template_id", Value::String("t-1")},
        {"template_name", Value::String("docker")},
        {"template_version", Value::String("v3")}},
       std::nullopt},
      {"templates inside a build",
       with(in_build, all_templates),
       "https://dev.example.com",
       {{"template_id", Value::String("t-1")},
        {"template_name", Value::String("docker")},
        {"template_version", Value::String("v3")}},
       std::nullopt},
      {"inside a build, nothing: the id is reported first",
       in_build,
       "https://dev.example.com",
       {},
       "template ID is missing: QUERN_WORKSPACE_TEMPLATE_ID is required"},
      {"inside a build, name missing although the id is there",
       with(in_build, {{"QUERN_WORKSPACE_TEMPLATE_ID", "t-1"}, {"QUERN_WORKSPACE_TEMPLATE_VERSION", "v3"}}),
       "https://dev.example.com",
       {},
       "template name is missing: QUERN_WORKSPACE_TEMPLATE_NAME is required"},
      {"inside a build, empty version",
       with(in_build, {{"QUERN_WORKSPACE_TEMPLATE_ID", "t-1"},
                       {"QUERN_WORKSPACE_TEMPLATE_NAME", "docker"},
                       {"QUERN_WORKSPACE_TEMPLATE_VERSION", ""}}),
       "https://dev.example.com",
       {},
       "template version is missing: QUERN_WORKSPACE_TEMPLATE_VERSION is required"},
      {"https with port",
       {},
       "https://dev.example.com:8080",
       {{"access_url", Value::String("https://dev.example.com:8080")}, {"access_port", Value::Int(8080)}},
       std::nullopt},
      {"https without port",
       {},
       "https://dev.example.com",
       {{"access_url", Value::String("https://dev.example.com")}, {"access_port", Value::Int(443)}},
       std::nullopt},
      {"http without port",
       {},
       "http://dev.example.com/",
       {{"access_url", Value::String("http://dev.example.com/")}, {"access_port", Value::Int(80)}},
       std::nullopt},
      {"scheme serialised in lower case; 443 only for https",
       {},
       "HTTPS://Dev.Example.com/path?q=1",
       {{"access_url", Value::String("https://Dev.Example.com/path?q=1")}, {"access_port", Value::Int(443)}},
       std::nullopt},
      {"another scheme gets 80",
       {},
       "wss://dev.example.com",
       {{"access_port", Value::Int(80)}},
       std::nullopt},
      {"a relative url has no host and no scheme",
       {},
       "dev.example.com",
       {{"access_url", Value::String("dev.example.com")}, {"access_port", Value::Int(80)}},
       std::nullopt},
      {"bare trailing colon, http",
       {},
       "http://dev.example.com:",
       {{"access_port", Value::Int(80)}},
       std::nullopt},
      {"bare trailing colon, https",
       {},
       "https://dev.example.com:/x",
       {{"access_port", Value::Int(443)}},
       std::nullopt},
      {"IPv6 literal with port",
       {},
       "https://[::1]:8443",
       {{"access_url", Value::String("https://[::1]:8443")}, {"access_port", Value::Int(8443)}},
       std::nullopt},
      {"IPv6 literal without port", {}, "http://[fe80::1]", {{"access_port", Value::Int(80)}}, std::nullopt},
      {"user information is not the port",
       {},
       "https://user:123@dev.example.com",
       {{"access_port", Value::Int(443)}},
       std::nullopt},
      {"no range check, leading zeros read as decimal",
       {},
       "https://dev.example.com:0099999",
       {{"access_port", Value::Int(99999)}},
       std::nullopt},
      {"largest 64-bit port",
       {},
       "https://dev.example.com:9223372036854775807",
       {{"access_port", Value::Int(9223372036854775807)}},
       std::nullopt},
      {"port one past 64 bits",
       {},
       "https://dev.example.com:9223372036854775808",
       {},
       "couldn't parse port \"9223372036854775808\""},
      {"port of 25 digits",
       {},
       "https://dev.example.com:1234567890123456789012345",
       {},
       "couldn't parse port \"1234567890123456789012345\""},
  };
  for (const WorkspaceCase& c : cases) {
    SCOPED_TRACE(c.name);
    SetEnv(c.env);
    const testing_support::ReadOutcome out =
        runRead(workspaceDataSource(), testing_support::configuredMeta(c.url));
    testing_support::expectReadOutcome(out, c.expected, c.error);
    for (const auto& [name, value] : c.env) unsetenv(name.c_str());
  }
}

TEST_F(WorkspaceRead, FreshIdentifierOnEveryRead) {
  const framework::Meta meta = testing_support::configuredMeta("https://dev.example.com");
  const std::string first = runRead(workspaceDataSource(), meta).id;
  const std::string second = runRead(workspaceDataSource(), meta).id;
  EXPECT_TRUE(testing_support::isCanonicalUuid(first)) << first;
  EXPECT_NE(first, second);
}

TEST_F(WorkspaceRead, ConfiguredValueOfAnotherType) {
  for (const framework::Meta& meta : {framework::Meta(), framework::Meta(42)}) {
    const testing_support::ReadOutcome out = runRead(workspaceDataSource(), meta);
    ASSERT_EQ(out.diagnostics.size(), 1u);
    EXPECT_EQ(out.diagnostics[0].summary.rfind("config was unexpected type \"", 0), 0u)
        << out.diagnostics[0].summary;
  }
}

TEST_F(WorkspaceRead, TemplateChecksComeBeforeTheConfiguredValue) {
  SetEnv({{"QUERN_WORKSPACE_BUILD_ID", "b1"}});
  testing_support::expectSingleError(runRead(workspaceDataSource(), framework::Meta()).diagnostics,
                                     "template ID is missing: QUERN_WORKSPACE_TEMPLATE_ID is required");
}

}  // namespace
}  // namespace provider
