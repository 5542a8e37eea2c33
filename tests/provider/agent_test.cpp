#include <gtest/gtest.h>
#include <re2/re2.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "framework/lifecycle.h"
#include "framework/schema.h"
#include "framework/value.h"
#include "provider/agent_test_support.h"
#include "provider/agent_token.h"
#include "provider/definitions.h"

namespace provider {
namespace {

using framework::Block;
using framework::ResourceDiff;
using framework::Type;
using framework::Value;
using testing_support::attributeOf;
using testing_support::blockOf;
using testing_support::configured;
using testing_support::record;
using testing_support::ScopedEnv;

const framework::Resource& agent() {
  static const framework::Resource r = agentResource();
  return r;
}
const Block& agentBlock() { return agent().schema.block; }

TEST(AgentSchema, ValueValidators) {
  struct Case {
    std::vector<std::string> blocks;
    std::string attribute;
    std::string key;
    Value value;
    std::vector<std::string> errors;
  };
  const std::string threshold_key = "resources_monitoring.0.memory.0.threshold";
  const std::string volume_threshold_key = "resources_monitoring.0.volume.0.threshold";
  const std::vector<Case> cases = {
      {{}, "arch", "arch", Value::String("arm64"), {}},
      {{}, "arch", "arch", Value::String("armv7"), {}},
      {{},
       "arch",
       "arch",
       Value::String("AMD64"),
       {R"(expected arch to be one of ["amd64" "armv7" "arm64"], got AMD64)"}},
      {{},
       "arch",
       "arch",
       Value::String("x86_64"),
       {R"(expected arch to be one of ["amd64" "armv7" "arm64"], got x86_64)"}},
      {{}, "os", "os", Value::String("darwin"), {}},
      {{},
       "os",
       "os",
       Value::String("Linux"),
       {R"(expected os to be one of ["linux" "darwin" "windows"], got Linux)"}},
      {{}, "auth", "auth", Value::String("azure-instance-identity"), {}},
      {{},
       "auth",
       "auth",
       Value::String("password"),
       {R"(expected auth to be one of ["token" "google-instance-identity" "aws-instance-identity" "azure-instance-identity"], got password)"}},
      {{}, "api_key_scope", "api_key_scope", Value::String("no_user_data"), {}},
      {{},
       "api_key_scope",
       "api_key_scope",
       Value::String("none"),
       {R"(expected api_key_scope to be one of ["all" "no_user_data"], got none)"}},
      {{}, "startup_script_behavior", "startup_script_behavior", Value::String("blocking"), {}},
      {{},
       "startup_script_behavior",
       "startup_script_behavior",
       Value::String("Blocking"),
       {R"(expected startup_script_behavior to be one of ["blocking" "non-blocking"], got Blocking)"}},
      {{}, "connection_timeout", "connection_timeout", Value::Int(0), {}},
      {{},
       "connection_timeout",
       "connection_timeout",
       Value::Int(-1),
       {"expected connection_timeout to be at least (0), got -1"}},
      {{"resources_monitoring", "memory"}, "threshold", threshold_key, Value::Int(0), {}},
      {{"resources_monitoring", "memory"}, "threshold", threshold_key, Value::Int(100), {}},
      {{"resources_monitoring", "memory"},
       "threshold",
       threshold_key,
       Value::Int(101),
       {"expected " + threshold_key + " to be in the range (0 - 100), got 101"}},
      {{"resources_monitoring", "memory"},
       "threshold",
       threshold_key,
       Value::Int(-1),
       {"expected " + threshold_key + " to be in the range (0 - 100), got -1"}},
      {{"resources_monitoring", "volume"}, "threshold", volume_threshold_key, Value::Int(100), {}},
      {{"resources_monitoring", "volume"},
       "threshold",
       volume_threshold_key,
       Value::Int(101),
       {"expected " + volume_threshold_key + " to be in the range (0 - 100), got 101"}},
  };
  for (const auto& c : cases) {
    const Block* block = &agentBlock();
    for (const auto& name : c.blocks) block = &blockOf(*block, name).block;
    const auto& a = attributeOf(*block, c.attribute);
    ASSERT_TRUE(a.validator) << c.key;
    const framework::ValidationResult result = a.validator(c.value, c.key);
    EXPECT_TRUE(result.warnings.empty()) << c.key;
    EXPECT_EQ(result.errors, c.errors) << c.key;
  }
  for (const char* free_text :
       {"dir", "startup_script", "shutdown_script", "troubleshooting_url", "motd_file"}) {
    EXPECT_FALSE(attributeOf(agentBlock(), free_text).validator) << free_text;
  }
}

TEST(AgentSchema, VolumePathValidator) {
  const auto& path =
      attributeOf(blockOf(blockOf(agentBlock(), "resources_monitoring").block, "volume").block, "path");
  ASSERT_TRUE(path.validator.check_diagnostics);
  struct Case {
    Value value;
    std::optional<std::string> error;
  };
  const std::vector<Case> cases = {
      {Value::String("/"), std::nullopt},
      {Value::String("/var/lib/docker"), std::nullopt},
      {Value::String(""), "volume path must not be empty"},
      {Value::String("home/quern"), "volume path must be an absolute path"},
      {Value::String("C:\\Users"), "volume path must be an absolute path"},
      {Value::String(" /leading-blank"), "volume path must be an absolute path"},
      {Value::Int(1), "volume path must be a string"},
      {Value::Bool(true), "volume path must be a string"},
  };
  const auto at = framework::AttributePath::Root("resources_monitoring");
  for (const auto& c : cases) {
    const framework::Diagnostics diags = path.validator.check_diagnostics(c.value, at);
    if (!c.error) {
      EXPECT_TRUE(diags.empty()) << c.value.as_string();
      continue;
    }
    ASSERT_EQ(diags.size(), 1u) << *c.error;
    EXPECT_EQ(diags[0].severity, framework::Severity::Error);
    EXPECT_EQ(diags[0].summary, *c.error);
    EXPECT_EQ(diags[0].detail, "");
  }
}

// Planned values of the agent, built from its schema types.
struct AgentValues {
  Type agent = framework::ImpliedType(agentBlock());
  Type metadata = framework::ImpliedType(blockOf(agentBlock(), "metadata").block);
  Type monitoring = framework::ImpliedType(blockOf(agentBlock(), "resources_monitoring").block);
  Type memory =
      framework::ImpliedType(blockOf(blockOf(agentBlock(), "resources_monitoring").block, "memory").block);
  Type volume =
      framework::ImpliedType(blockOf(blockOf(agentBlock(), "resources_monitoring").block, "volume").block);

  Value item(Value key) const {
    return record(metadata,
                  {{"key", std::move(key)}, {"script", Value::String("echo")}, {"interval", Value::Int(5)}});
  }
  Value items(std::vector<Value> keys) const {
    std::vector<Value> out;
    for (auto& k : keys) out.push_back(item(std::move(k)));
    return Value::List(metadata, std::move(out));
  }
  Value vol(const std::string& path, int64_t threshold) const {
    return record(volume, {{"path", Value::String(path)},
                           {"enabled", Value::Bool(true)},
                           {"threshold", Value::Int(threshold)}});
  }
  Value mem() const {
    return record(memory, {{"enabled", Value::Bool(true)}, {"threshold", Value::Int(80)}});
  }
  Value monitor(std::vector<Value> memories, std::vector<Value> volumes) const {
    return record(monitoring, {{"memory", Value::Set(memory, std::move(memories))},
                               {"volume", Value::Set(volume, std::move(volumes))}});
  }
  Value monitors(std::vector<Value> blocks) const { return Value::Set(monitoring, std::move(blocks)); }
  Value noMetadata() const { return Value::List(metadata, {}); }
  Value noMonitors() const { return monitors({}); }

  Value planned(Value metadata_value, Value monitoring_value) const {
    return record(agent, {{"arch", Value::String("amd64")},
                          {"os", Value::String("linux")},
                          {"metadata", std::move(metadata_value)},
                          {"resources_monitoring", std::move(monitoring_value)}});
  }
  Value none() const { return Value::Null(agent); }
};

TEST(AgentPlanCheck, Cases) {
  const AgentValues v;
  auto str = [](const char* s) { return Value::String(s); };
  const Value same_key_twice = v.items({str("cpu"), str("cpu")});
  const Value same_path_twice = v.monitors({v.monitor({}, {v.vol("/home", 80), v.vol("/home", 90)})});
  struct Case {
    std::string name;
    Value planned;
    Value prior;
    std::optional<std::string> error;
  };
  const std::vector<Case> cases = {
      {"a new agent without metadata or monitoring", v.planned(v.noMetadata(), v.noMonitors()), v.none(),
       std::nullopt},
      {"null collections count as none",
       v.planned(Value::Null(Type::List(v.metadata)), Value::Null(Type::Set(v.monitoring))), v.none(),
       std::nullopt},
      {"distinct keys", v.planned(v.items({str("cpu"), str("mem"), str("disk")}), v.noMonitors()), v.none(),
       std::nullopt},
      {"duplicate key", v.planned(v.items({str("cpu"), str("mem"), str("cpu")}), v.noMonitors()), v.none(),
       R"(duplicate agent metadata key "cpu")"},
      {"duplicate key is quoted with escapes", v.planned(v.items({str("a\"b"), str("a\"b")}), v.noMonitors()),
       v.none(), R"(duplicate agent metadata key "a\"b")"},
      {"keys that differ in case", v.planned(v.items({str("CPU"), str("cpu")}), v.noMonitors()), v.none(),
       std::nullopt},
      {"keys not yet known are not compared",
       v.planned(v.items({Value::Unknown(Type::String()), Value::Unknown(Type::String())}), v.noMonitors()),
       v.none(), std::nullopt},
      {"unchanged metadata is not examined", v.planned(same_key_twice, v.noMonitors()),
       v.planned(same_key_twice, v.noMonitors()), std::nullopt},
      {"memory only", v.planned(v.noMetadata(), v.monitors({v.monitor({v.mem()}, {})})), v.none(),
       std::nullopt},
      {"distinct volumes",
       v.planned(v.noMetadata(), v.monitors({v.monitor({}, {v.vol("/", 80), v.vol("/home", 80)})})), v.none(),
       std::nullopt},
      {"duplicate volume path", v.planned(v.noMetadata(), same_path_twice), v.none(),
       R"(duplicate volume path "/home")"},
      {"unchanged monitoring is not examined", v.planned(v.noMetadata(), same_path_twice),
       v.planned(v.noMetadata(), same_path_twice), std::nullopt},
      {"a block written empty", v.planned(v.noMetadata(), v.monitors({v.monitor({}, {})})), v.none(),
       "resources_monitoring must define at least one monitor"},
      {"a block written empty with null sets",
       v.planned(v.noMetadata(), v.monitors({record(v.monitoring, {})})), v.none(),
       "resources_monitoring must define at least one monitor"},
      {"monitoring removed from an agent", v.planned(v.noMetadata(), v.noMonitors()),
       v.planned(v.noMetadata(), v.monitors({v.monitor({v.mem()}, {})})),
       "developer error: resources_monitoring cannot be empty"},
      {"metadata is checked first", v.planned(same_key_twice, same_path_twice), v.none(),
       R"(duplicate agent metadata key "cpu")"},
      {"an unknown monitoring set is left to apply",
       v.planned(v.noMetadata(), Value::Unknown(Type::Set(v.monitoring))), v.none(), std::nullopt},
  };
  for (const auto& c : cases) {
    const ResourceDiff diff(c.planned, c.prior);
    EXPECT_EQ(testing_support::planError(agent().plan_check(diff, framework::Meta{})), c.error) << c.name;
  }
}

// Values in shapes other than the schema's reach the guards.
TEST(AgentPlanCheck, MalformedPlannedValues) {
  auto obj = [](std::map<std::string, Value> m) { return Value::Object(std::move(m)); };
  auto list = [](std::vector<Value> e) { return Value::List(Type(), std::move(e)); };
  auto set = [](std::vector<Value> e) { return Value::Set(Type(), std::move(e)); };
  const Value good_monitor =
      obj({{"memory", set({})}, {"volume", set({obj({{"path", Value::String("/")}})})}});
  struct Case {
    Value planned;
    std::string error;
  };
  const std::vector<Case> cases = {
      {obj({{"metadata", Value::String("x")}}), "unexpected type string for metadata, expected []any"},
      {obj({{"metadata", list({Value::String("x")})}}),
       "unexpected type string for metadata, expected map[string]any"},
      {obj({{"metadata", list({obj({{"key", Value::Int(1)}})})}}),
       "unexpected type int for metadata key, expected string"},
      {obj({{"metadata", list({obj({{"script", Value::String("x")}})})}}),
       "unexpected type <nil> for metadata key, expected string"},
      {obj({{"resources_monitoring", Value::Bool(true)}}),
       "unexpected type bool for resources_monitoring, expected []any"},
      {obj({{"resources_monitoring", set({Value::String("x")})}}),
       "unexpected type string for resources_monitoring.0.volume, expected []any"},
      {obj({{"resources_monitoring",
             set({obj({{"memory", set({Value::Int(1)})}, {"volume", Value::Int(2)}})})}}),
       "unexpected type int for resources_monitoring.0.volume, expected []any"},
      {obj({{"resources_monitoring", set({obj({{
                                                   "memory",
                                                   set({}),
                                               },
                                               {"volume", set({Value::Int(2)})}})})}}),
       "unexpected type int for volume, expected map[string]any"},
      {obj({{"resources_monitoring", set({obj({{"volume", set({obj({{"path", Value::Bool(true)}})})}})})}}),
       "unexpected type bool for volume path, expected string"},
  };
  for (const auto& c : cases) {
    const ResourceDiff diff(c.planned, Value());
    EXPECT_EQ(testing_support::planError(agent().plan_check(diff, framework::Meta{})), c.error) << c.error;
  }
  // A well-formed value in the same untyped form passes.
  EXPECT_EQ(
      testing_support::planError(agent().plan_check(
          ResourceDiff(obj({{"resources_monitoring", set({good_monitor})}}), Value()), framework::Meta{})),
      std::nullopt);
}

// Create and read through the framework's own planning, as a plan and apply would run them.
class AgentLifecycle : public ::testing::Test {
 protected:
  const Block block = framework::WithId(agentBlock());
  const Type type = framework::ImpliedType(block);
  ScopedEnv no_token{RunningAgentTokenEnvironmentVariable(""), nullptr};
  ScopedEnv tmpl{"QUERN_AGENT_SCRIPT_linux_amd64", "curl ${ACCESS_URL}agent | AUTH=${AUTH_TYPE} sh"};
  const framework::Meta meta = configured("https://dev.example.com:8443/ignored?q=1");

  Value config(std::map<std::string, Value> given) const {
    given.emplace("arch", Value::String("amd64"));
    given.emplace("os", Value::String("linux"));
    return framework::WithEmptyBlocks(block, record(type, std::move(given)));
  }
  Value plan(const Value& cfg) const { return framework::PlanObject(block, cfg, Value::Null(type)).planned; }

  Value displayApps(bool vscode, bool insiders, bool terminal, bool port_forwarding, bool ssh) const {
    const Type element = type.attributes().at("display_apps").element();
    return Value::Set(element, {record(element, {{"vscode", Value::Bool(vscode)},
                                                 {"vscode_insiders", Value::Bool(insiders)},
                                                 {"web_terminal", Value::Bool(terminal)},
                                                 {"port_forwarding_helper", Value::Bool(port_forwarding)},
                                                 {"ssh_helper", Value::Bool(ssh)}})});
  }
  Value writtenDisplayApps(std::map<std::string, Value> given) const {
    const Type element = type.attributes().at("display_apps").element();
    return Value::Set(element, {record(element, std::move(given))});
  }
};

bool isCanonicalUuidV4(const std::string& s) {
  return RE2::FullMatch(s, "[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
}

TEST_F(AgentLifecycle, PlanHoldsTheDefaultBuiltInAppsAndCreateKeepsThem) {
  const Value cfg = config({});
  const Value planned = plan(cfg);
  EXPECT_EQ(framework::Lookup(planned, "display_apps"), displayApps(true, false, true, true, true));
  EXPECT_TRUE(framework::Lookup(planned, "token").is_unknown());
  EXPECT_TRUE(framework::Lookup(planned, "init_script").is_unknown());
  EXPECT_EQ(framework::Lookup(planned, "connection_timeout"), Value::Int(120));

  framework::ResourceData data(block, planned, cfg, planned);
  const framework::Diagnostics diags = agent().create(data, meta);
  ASSERT_TRUE(diags.empty()) << diags[0].summary;
  EXPECT_TRUE(isCanonicalUuidV4(data.Id())) << data.Id();
  EXPECT_TRUE(isCanonicalUuidV4(data.GetString("token"))) << data.GetString("token");
  EXPECT_NE(data.GetString("token"), data.Id());
  EXPECT_EQ(data.Get("display_apps"), displayApps(true, false, true, true, true));
  EXPECT_EQ(data.GetString("init_script"), "curl https://dev.example.com:8443/agent | AUTH=token sh");
}

TEST_F(AgentLifecycle, WrittenBuiltInAppsAreKept) {
  struct Case {
    std::map<std::string, Value> written;
    Value want;
  };
  const std::vector<Case> cases = {
      {{{"vscode", Value::Bool(false)}}, displayApps(false, false, true, true, true)},
      {{}, displayApps(true, false, true, true, true)},
      {{{"vscode", Value::Bool(false)},
        {"vscode_insiders", Value::Bool(false)},
        {"web_terminal", Value::Bool(false)},
        {"port_forwarding_helper", Value::Bool(false)},
        {"ssh_helper", Value::Bool(false)}},
       displayApps(false, false, false, false, false)},
      {{{"vscode_insiders", Value::Bool(true)}, {"ssh_helper", Value::Bool(false)}},
       displayApps(true, true, true, true, false)},
  };
  for (const auto& c : cases) {
    const Value cfg = config({{"display_apps", writtenDisplayApps(c.written)}});
    const Value planned = plan(cfg);
    EXPECT_EQ(framework::Lookup(planned, "display_apps"), c.want);
    framework::ResourceData data(block, planned, cfg, planned);
    ASSERT_TRUE(agent().create(data, meta).empty());
    EXPECT_EQ(data.Get("display_apps"), c.want);
  }
}

TEST_F(AgentLifecycle, CreateFillsBuiltInAppsMissingFromThePlan) {
  const Value cfg = config({});
  Value planned = plan(cfg);
  std::map<std::string, Value> attributes = planned.entries();
  attributes["display_apps"] = Value::Set(type.attributes().at("display_apps").element(), {});
  planned = Value::Object(type, attributes);
  framework::ResourceData data(block, planned, cfg, planned);
  ASSERT_TRUE(agent().create(data, meta).empty());
  EXPECT_EQ(data.Get("display_apps"), displayApps(true, false, true, true, true));
}

TEST_F(AgentLifecycle, FailingCreateStillHandsBackTheIdentifier) {
  const Value cfg = config({});
  const Value planned = plan(cfg);
  framework::ResourceData data(block, planned, cfg, planned);
  const framework::Diagnostics diags = agent().create(data, framework::Meta{});
  ASSERT_EQ(diags.size(), 1u);
  EXPECT_EQ(diags[0].summary.rfind("config was unexpected type ", 0), 0u) << diags[0].summary;
  EXPECT_TRUE(isCanonicalUuidV4(data.Id()));
  EXPECT_TRUE(isCanonicalUuidV4(data.GetString("token")));
}

TEST_F(AgentLifecycle, ReadRecomputesTokenAndInitScriptFromTheCurrentEnvironment) {
  const Value cfg = config({{"auth", Value::String("google-instance-identity")}});
  const Value planned = plan(cfg);
  framework::ResourceData created(block, planned, cfg, planned);
  ASSERT_TRUE(agent().create(created, meta).empty());
  const std::string id = created.Id();
  const std::string first_token = created.GetString("token");

  framework::ResourceData refreshed(block, created.values(), Value(), Value());
  ASSERT_TRUE(agent().read(refreshed, meta).empty());
  EXPECT_EQ(refreshed.Id(), id);
  EXPECT_TRUE(isCanonicalUuidV4(refreshed.GetString("token")));
  EXPECT_NE(refreshed.GetString("token"), first_token);
  EXPECT_EQ(refreshed.GetString("init_script"),
            "curl https://dev.example.com:8443/agent | AUTH=google-instance-identity sh");

  ScopedEnv running_token(RunningAgentTokenEnvironmentVariable(""), "token-of-the-running-agent");
  ScopedEnv new_template("QUERN_AGENT_SCRIPT_linux_amd64", "${ACCESS_URL}");
  framework::ResourceData again(block, refreshed.values(), Value(), Value());
  ASSERT_TRUE(agent().read(again, configured("http://other.example.com/")).empty());
  EXPECT_EQ(again.Id(), id);
  EXPECT_EQ(again.GetString("token"), "token-of-the-running-agent");
  EXPECT_EQ(again.GetString("init_script"), "http://other.example.com/");
  EXPECT_EQ(again.Get("display_apps"), displayApps(true, false, true, true, true));
}

TEST_F(AgentLifecycle, ReadRestoresMissingBuiltInAppsAndKeepsWrittenOnes) {
  std::map<std::string, Value> stored =
      record(type, {{"id", Value::String("4f6a3a0e-0000-4000-8000-000000000001")},
                    {"arch", Value::String("amd64")},
                    {"os", Value::String("linux")},
                    {"auth", Value::String("token")}})
          .entries();
  framework::ResourceData without(block, Value::Object(type, stored), Value(), Value());
  ASSERT_TRUE(agent().read(without, meta).empty());
  EXPECT_EQ(without.Get("display_apps"), displayApps(true, false, true, true, true));

  stored["display_apps"] = displayApps(false, true, false, true, false);
  framework::ResourceData with(block, Value::Object(type, stored), Value(), Value());
  ASSERT_TRUE(agent().read(with, meta).empty());
  EXPECT_EQ(with.Get("display_apps"), displayApps(false, true, false, true, false));
}

TEST_F(AgentLifecycle, DeleteDoesNothing) {
  const Value stored = record(type, {{"id", Value::String("x")}, {"token", Value::String("t")}});
  framework::ResourceData data(block, stored, Value(), Value());
  if (agent().remove) {
    EXPECT_TRUE(agent().remove(data, meta).empty());
  }
  EXPECT_EQ(data.values(), stored);
}

}  // namespace
}  // namespace provider
