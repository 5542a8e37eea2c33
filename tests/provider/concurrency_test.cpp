// The provider service under calls from many threads at once, as the serving
// layer makes them: every answer equals the answer of the same call made
// alone. Built under ThreadSanitizer (scripts/sanitize.sh) it also shows
// that no call races another, without the gRPC libraries in between, whose
// uninstrumented synchronisation the sanitizer cannot see.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "framework/msgpack.h"
#include "framework/server.h"
#include "plugin/provider_service.h"
#include "provider/parameter.h"
#include "provider/resource_test_support.h"
#include "support/uuid.h"

namespace provider {
namespace {

using framework::Value;
using testing_support::configOf;
using testing_support::ScopedEnv;

// Records what each provider call answers when made alone, then replays a random mix of the same
// calls from many threads on one service and compares. Workload prepares the requests in order,
// since an apply needs the planned state and a read needs the applied one, and wraps each call in
// a closure that returns its answer as one string. Normal replaces random identifiers and tokens,
// which would differ from call to call. The threads share the service, the table of calls and the
// recorded answers, and only look things up in the last two.
constexpr int kThreads = 64;

// The number of calls is the total for all threads together, not a count per thread. It must not
// be negative, as it is converted to an unsigned size; text that is not a number gives 0 and so an
// empty schedule.
int Calls() {
  const char* env = std::getenv("QUERN_STRESS_CALLS");
  return env ? std::atoi(env) : 20000;
}

plugin::DynamicValue Wire(const Value& v) {
  plugin::DynamicValue out;
  out.msgpack = framework::EncodeMsgpack(v);
  return out;
}

// One line per diagnostic, starting with the severity number. The test relies on that position to
// recognise a failed answer by its first two characters, "1|", so the severity has to stay in
// front. No diagnostics give an empty string.
std::string Text(const plugin::Diagnostics& diags) {
  std::string out;
  for (const auto& d : diags) {
    out += std::to_string(static_cast<int>(d.severity)) + "|" + d.summary + "|" + d.detail + "|";
    for (const auto& s : d.attribute) out += s.name + "." + std::to_string(s.index) + ".";
    out += "\n";
  }
  return out;
}

// A state with its random identifier and token replaced, once their shape is checked.
std::string Normal(const std::optional<plugin::DynamicValue>& v, const framework::Type& type) {
  // A missing or undecodable state becomes a marker text, so the answer can still be compared; the
  // test looks for the undecodable marker in the recorded answers.
  if (!v) return "<none>";
  auto decoded = framework::DecodeMsgpack(v->msgpack, type);
  if (!decoded.ok()) return "<undecodable: " + decoded.error() + ">";
  std::map<std::string, Value> entries = decoded.value().entries();
  for (const char* random : {"id", "token"}) {
    auto it = entries.find(random);
    // An attribute the type lacks is skipped, and so is one not yet known, such as the identifier
    // in a plan: being unknown is part of the answer and is compared as it stands.
    if (it == entries.end() || !it->second.is_known()) continue;
    // A malformed value gets a marker of its own, so replacing the random part cannot hide a wrong
    // shape.
    it->second = Value::String(support::ParseUuid(it->second.as_string()).ok() ? "<uuid>" : "<not a uuid>");
  }
  // Encoding again turns the remaining values into bytes that can be compared as one string.
  return framework::EncodeMsgpack(Value::Object(type, std::move(entries)));
}

// Building one already makes calls: it configures the service, plans and applies an agent, and
// plans an environment variable, all on the constructing thread. The closures in calls refer to
// the service held here, so they must not be used after the Workload is gone.
struct Workload {
  std::unique_ptr<plugin::ProviderService> service = framework::NewProviderService(New());
  std::map<std::string, std::function<std::string()>> calls;

  Workload() {
    // A second provider, used just to look up schemas; the service under test has its own.
    const framework::Provider p = New();
    const auto type = [&](const framework::Block& b) { return framework::ImpliedType(framework::WithId(b)); };
    const framework::Block agent = framework::WithId(p.resources.at("quern_agent").schema.block);
    const framework::Block env = framework::WithId(p.resources.at("quern_env").schema.block);
    const framework::Block parameter = framework::WithId(p.data_sources.at("quern_parameter").schema.block);
    // Kept for decoding the answers, because the encoded states are read against a type.
    const framework::Type agent_type = type(agent), env_type = type(env), parameter_type = type(parameter);

    // Has to come before the first plan and apply, so that they run on a configured provider. The
    // same request is also one of the calls below, so threads configure the service again while
    // others use it; as the configuration is identical, the other answers must not change.
    plugin::ConfigureRequest configure;
    configure.terraform_version = "1.5.7";
    configure.config = Wire(testing_support::record(
        framework::ImpliedType(p.schema.block), {{"url", Value::String("https://dev.example.com:8443/")}}));
    EXPECT_EQ(Text(service->Configure(configure).diagnostics), "");

    const Value agent_config =
        configOf(agent, {{"arch", Value::String("amd64")}, {"os", Value::String("linux")}});
    // Differs from the good configuration only in the case of the architecture, which is enough
    // for validation to refuse it.
    const Value bad_agent =
        configOf(agent, {{"arch", Value::String("AMD64")}, {"os", Value::String("linux")}});
    const framework::Block& metadata = testing_support::blockOf(agent, "metadata").block;
    const Value item = configOf(
        metadata,
        {{"key", Value::String("load")}, {"script", Value::String("uptime")}, {"interval", Value::Int(10)}});
    // The same item twice means two metadata blocks with the key "load", which planning must
    // reject.
    const Value duplicate_metadata = configOf(agent, {{"arch", Value::String("amd64")},
                                                      {"os", Value::String("linux")},
                                                      {"metadata", Value::List(item.type(), {item, item})}});
    const Value parameter_config = configOf(parameter, {{"name", Value::String("region")},
                                                        {"type", Value::String("string")},
                                                        {"default", Value::String("us-east")}});
    const Value env_config = configOf(env, {{"agent_id", Value::String("a")},
                                            {"name", Value::String("EDITOR")},
                                            {"value", Value::String("vim")}});

    plugin::PlanResourceChangeRequest plan;
    plan.type_name = "quern_agent";
    // For a new resource without computed values worked in, the configuration itself serves as the
    // proposed state.
    plan.config = plan.proposed_new_state = Wire(agent_config);
    plugin::PlanResourceChangeRequest bad_plan = plan;
    bad_plan.config = bad_plan.proposed_new_state = Wire(duplicate_metadata);
    const plugin::PlanResourceChangeResponse planned = service->PlanResourceChange(plan);
    EXPECT_EQ(Text(planned.diagnostics), "");
    plugin::ApplyResourceChangeRequest apply;
    apply.type_name = "quern_agent";
    // The apply takes over what the plan returned, private data included, so it runs on a real
    // plan and not on a hand-made state.
    apply.planned_state = planned.planned_state.value();
    apply.planned_private = planned.planned_private;
    apply.config = Wire(agent_config);
    const plugin::ApplyResourceChangeResponse applied = service->ApplyResourceChange(apply);
    EXPECT_EQ(Text(applied.diagnostics), "");
    plugin::ReadResourceRequest read;
    read.type_name = "quern_agent";
    read.current_state = applied.new_state.value();

    plugin::PlanResourceChangeRequest env_plan;
    env_plan.type_name = "quern_env";
    env_plan.config = env_plan.proposed_new_state = Wire(env_config);
    plugin::ApplyResourceChangeRequest env_apply;
    env_apply.type_name = "quern_env";
    env_apply.planned_state = service->PlanResourceChange(env_plan).planned_state.value();
    env_apply.config = Wire(env_config);

    plugin::ValidateResourceTypeConfigRequest validate_agent{"quern_agent", Wire(agent_config), {}};
    plugin::ValidateResourceTypeConfigRequest validate_bad{"quern_agent", Wire(bad_agent), {}};
    plugin::ValidateDataSourceConfigRequest validate_parameter{"quern_parameter", Wire(parameter_config)};
    plugin::ReadDataSourceRequest read_parameter;
    read_parameter.type_name = "quern_parameter";
    read_parameter.config = Wire(parameter_config);

    // The closures capture this reference but copy their requests and types, which are locals of
    // the constructor and gone by the time the calls run.
    plugin::ProviderService& s = *service;
    calls = {
        {"schema",
         [&s] {
           // The schema is condensed to names and attribute counts, plus attribute names and types
           // for resources. That is enough to notice a differing answer without comparing whole
           // schemas.
           const auto a = s.GetProviderSchema();
           std::string out = Text(a.diagnostics);
           for (const auto& [name, schema] : a.resource_schemas) {
             out += name + ":" + std::to_string(schema.block.attributes.size()) + ",";
             for (const auto& attr : schema.block.attributes) out += attr.name + attr.type;
           }
           for (const auto& [name, schema] : a.data_source_schemas) {
             out += name + ":" + std::to_string(schema.block.attributes.size()) + ",";
           }
           return out;
         }},
        {"configure", [&s, configure] { return Text(s.Configure(configure).diagnostics); }},
        {"validate agent",
         [&s, validate_agent] { return Text(s.ValidateResourceTypeConfig(validate_agent).diagnostics); }},
        {"validate bad agent",
         [&s, validate_bad] { return Text(s.ValidateResourceTypeConfig(validate_bad).diagnostics); }},
        {"validate parameter",
         [&s, validate_parameter] {
           return Text(s.ValidateDataSourceConfig(validate_parameter).diagnostics);
         }},
        {"read parameter",
         [&s, read_parameter, parameter_type] {
           const auto a = s.ReadDataSource(read_parameter);
           return Text(a.diagnostics) + Normal(a.state, parameter_type);
         }},
        {"plan agent",
         [&s, plan, agent_type] {
           const auto a = s.PlanResourceChange(plan);
           return Text(a.diagnostics) + Normal(a.planned_state, agent_type) + a.planned_private +
                  std::to_string(a.requires_replace.size());
         }},
        {"plan duplicate metadata",
         [&s, bad_plan, agent_type] {
           const auto a = s.PlanResourceChange(bad_plan);
           return Text(a.diagnostics) + Normal(a.planned_state, agent_type);
         }},
        {"apply agent",
         [&s, apply, agent_type] {
           const auto a = s.ApplyResourceChange(apply);
           return Text(a.diagnostics) + Normal(a.new_state, agent_type) + a.private_data;
         }},
        {"read agent",
         [&s, read, agent_type] {
           const auto a = s.ReadResource(read);
           return Text(a.diagnostics) + Normal(a.new_state, agent_type) + a.private_data;
         }},
        {"apply env",
         [&s, env_apply, env_type] {
           const auto a = s.ApplyResourceChange(env_apply);
           return Text(a.diagnostics) + Normal(a.new_state, env_type);
         }},
    };
  }
};

TEST(ProviderConcurrency, ManyThreadsGetTheAnswersOfCallsMadeAlone) {
  // Both variables are set before any thread starts, and their holders live until after the join.
  // Changing the environment while other threads read it would itself be a race.
  const ScopedEnv script("QUERN_AGENT_SCRIPT_linux_amd64",
                         "curl ${ACCESS_URL}bin/agent | QUERN_AUTH=${AUTH_TYPE} sh");
  const ScopedEnv value(ParameterEnvironmentVariable("region"), "eu-west");
  Workload w;
  std::map<std::string, std::string> alone;
  // These answers are the reference for all later comparisons, so they are taken on this one
  // thread before the others exist.
  for (const auto& [name, call] : w.calls) alone[name] = call();
  for (const auto& [name, answer] : alone) {
    EXPECT_EQ(answer.find("<not a uuid>"), std::string::npos) << name;
    EXPECT_EQ(answer.find("<undecodable"), std::string::npos) << name;
    const bool failed = answer.rfind("1|", 0) == 0;  // the first diagnostic is an error
    // Exactly two calls are meant to fail. Without this check a call that failed alone and again
    // under load would compare equal and go unnoticed.
    EXPECT_EQ(failed, name == "validate bad agent" || name == "plan duplicate metadata") << name << answer;
  }
  // The parameter's default is "us-east", so finding "eu-west" proves that the read took its value
  // from the environment.
  EXPECT_NE(alone["read parameter"].find("eu-west"), std::string::npos);

  std::vector<std::string> names;
  for (const auto& [name, call] : w.calls) names.push_back(name);
  // The fixed seed gives the same schedule on each run with the same count. How the threads
  // interleave still varies.
  std::mt19937 rng(12);
  std::vector<std::string> schedule(static_cast<size_t>(Calls()));
  for (auto& n : schedule) n = names[rng() % names.size()];

  std::atomic<size_t> next{0};
  std::atomic<int> mismatches{0};
  std::vector<std::string> first_mismatch(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // fetch_add hands each index to exactly one thread, so each scheduled call is made once.
      // Every thread stops at its first index past the end; with 20000 calls and 64 threads the
      // counter finishes at 20064.
      for (size_t i; (i = next.fetch_add(1)) < schedule.size();) {
        const std::string& name = schedule[i];
        // at() only looks up. operator[] may insert and so counts as a write, which is not allowed
        // on a map shared between threads.
        if (w.calls.at(name)() != alone.at(name)) {
          // Only the thread that raises the count from 0 records a name, and it writes to its own
          // slot, so no lock is needed. The slots are read after the join.
          if (mismatches.fetch_add(1) == 0) first_mismatch[static_cast<size_t>(t)] = name;
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  std::string which;
  // At most one slot is filled, so joining them all gives that one name, or nothing.
  for (const auto& m : first_mismatch) which += m;
  EXPECT_EQ(mismatches.load(), 0) << "first: " << which;
}

}  // namespace
}  // namespace provider
