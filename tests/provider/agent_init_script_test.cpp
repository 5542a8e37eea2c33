#include "provider/agent_init_script.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/schema.h"
#include "provider/agent_test_support.h"
#include "provider/definitions.h"
#include "provider/provider.h"

namespace provider {
namespace {

using framework::Block;
using framework::ResourceData;
using framework::Type;
using framework::Value;
using testing_support::configured;
using testing_support::record;
using testing_support::ScopedEnv;

const Block& agentBlock() {
  static const Block block = framework::WithId(agentResource().schema.block);
  return block;
}

ResourceData agentData(const std::string& os, const std::string& arch, const std::string& auth = "token") {
  return ResourceData(
      agentBlock(),
      record(framework::ImpliedType(agentBlock()),
             {{"os", Value::String(os)}, {"arch", Value::String(arch)}, {"auth", Value::String(auth)}}),
      Value(), Value());
}

TEST(UpdateInitScript, FillsTheTemplateOfTheAgentsPlatform) {
  const framework::Meta meta = configured("https://dev.example.com:8443/some/path?q=1#frag");
  struct Case {
    std::string os, arch, auth;
    const char* linux_amd64;  // nullptr: unset
    const char* windows_arm64;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"linux", "amd64", "token", nullptr, nullptr, ""},
      {"linux", "amd64", "token", "", "unused", ""},
      {"linux", "amd64", "token", "curl ${ACCESS_URL}bin/agent | AUTH=${AUTH_TYPE} sh # ${ACCESS_URL}",
       nullptr,
       "curl https://dev.example.com:8443/bin/agent | AUTH=token sh # https://dev.example.com:8443/"},
      {"linux", "amd64", "aws-instance-identity", "${AUTH_TYPE}${AUTH_TYPE}", nullptr,
       "aws-instance-identityaws-instance-identity"},
      // Only the exact placeholders are interpreted.
      {"linux", "amd64", "token", "${access_url} $ACCESS_URL ${ ACCESS_URL} {ACCESS_URL} ${auth_type} $$HOME",
       nullptr, "${access_url} $ACCESS_URL ${ ACCESS_URL} {ACCESS_URL} ${auth_type} $$HOME"},
      {"linux", "amd64", "token", "$${ACCESS_URL}}", nullptr, "$https://dev.example.com:8443/}"},
      {"windows", "arm64", "token", "linux script", "powershell ${ACCESS_URL}",
       "powershell https://dev.example.com:8443/"},
      {"windows", "arm64", "token", "linux script", nullptr, ""},
  };
  for (const auto& c : cases) {
    ScopedEnv linux_amd64("QUERN_AGENT_SCRIPT_linux_amd64", c.linux_amd64);
    ScopedEnv windows_arm64("QUERN_AGENT_SCRIPT_windows_arm64", c.windows_arm64);
    ResourceData data = agentData(c.os, c.arch, c.auth);
    const framework::Diagnostics diags = updateInitScript(data, meta);
    EXPECT_TRUE(diags.empty()) << c.want;
    EXPECT_EQ(data.Get("init_script"), Value::String(c.want));
  }
}

TEST(UpdateInitScript, AccessUrlIsTheRootOfTheConfiguredUrl) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"https://dev.example.com", "https://dev.example.com/"},
      {"https://dev.example.com/", "https://dev.example.com/"},
      {"https://dev.example.com:8443/some/path?q=1#frag", "https://dev.example.com:8443/"},
      {"http://admin:secret@10.0.0.7:3000/api/v2/", "http://admin:secret@10.0.0.7:3000/"},
      {"HTTP://Dev.Example.COM/x", "http://Dev.Example.COM/"},
      {"http://[::1]:7080/a/b", "http://[::1]:7080/"},
      {"https://dev.example.com/?only=query", "https://dev.example.com/"},
      {"relative/path", "/"},
  };
  ScopedEnv tmpl("QUERN_AGENT_SCRIPT_darwin_arm64", "${ACCESS_URL}");
  for (const auto& [url, want] : cases) {
    ResourceData data = agentData("darwin", "arm64");
    EXPECT_TRUE(updateInitScript(data, configured(url)).empty()) << url;
    EXPECT_EQ(data.Get("init_script"), Value::String(want)) << url;
  }
}

TEST(UpdateInitScript, WithoutAConfigFailsAndSetsNothing) {
  ScopedEnv tmpl("QUERN_AGENT_SCRIPT_linux_amd64", "script");
  for (const framework::Meta& meta : {framework::Meta{}, framework::Meta{std::string("not a config")}}) {
    ResourceData data = agentData("linux", "amd64");
    const framework::Diagnostics diags = updateInitScript(data, meta);
    ASSERT_EQ(diags.size(), 1u);
    EXPECT_EQ(diags[0].severity, framework::Severity::Error);
    EXPECT_EQ(diags[0].summary.rfind("config was unexpected type \"", 0), 0u) << diags[0].summary;
    EXPECT_TRUE(diags[0].detail.empty());
    EXPECT_TRUE(diags[0].path.empty());
    EXPECT_TRUE(data.Get("init_script").is_null());
  }
}

// The record of a framework that hands values of other types than the
// agent's schema declares.
TEST(UpdateInitScript, AttributesOfAnotherTypeFailInOrder) {
  const framework::Meta meta = configured("https://dev.example.com");
  struct Case {
    Type auth, os, arch;
    std::string want;
  };
  const std::vector<Case> cases = {
      {Type::Number(), Type::Bool(), Type::String(), "auth was unexpected type \"int\""},
      {Type::String(), Type::Bool(), Type::Number(), "os was unexpected type \"bool\""},
      {Type::String(), Type::String(), Type::List(Type::String()),
       "arch was unexpected type \"[]interface {}\""},
  };
  for (const auto& c : cases) {
    Block block;
    for (auto [name, type] :
         {std::pair{"auth", c.auth}, {"os", c.os}, {"arch", c.arch}, {"init_script", Type::String()}}) {
      block.attributes.push_back({.name = name, .type = type, .presence = framework::Presence::Optional});
    }
    block = framework::WithId(block);
    auto known = [](const Type& t) {
      if (t == Type::Number()) return Value::Int(1);
      if (t == Type::Bool()) return Value::Bool(true);
      if (t == Type::String()) return Value::String("linux");
      return Value::List(Type::String(), {Value::String("amd64")});
    };
    const Value values = record(framework::ImpliedType(block),
                                {{"auth", known(c.auth)}, {"os", known(c.os)}, {"arch", known(c.arch)}});
    ResourceData data(block, values, Value(), Value());
    const framework::Diagnostics diags = updateInitScript(data, meta);
    ASSERT_EQ(diags.size(), 1u) << c.want;
    EXPECT_EQ(diags[0].summary, c.want);
    EXPECT_TRUE(data.Get("init_script").is_null()) << c.want;
  }
}

}  // namespace
}  // namespace provider
