// The framework's per-call cost: the schema answer of a provider with a few
// types, and validate plus plan of a resource with 30 attributes.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "framework/conform.h"
#include "framework/msgpack.h"
#include "framework/resource.h"
#include "framework/server.h"

namespace {

using framework::Attribute;
using framework::Block;
using framework::NestedBlock;
using framework::Type;
using framework::Value;

// Measures the framework in process, with no socket or gRPC between the benchmark and the service.
// The helpers build a provider and a matching configuration, and the service benchmarks encode
// that configuration to msgpack once, ahead of the loop, so a round pays for the framework's work
// and not for preparing the request. The schema and the configuration are written as a pair: what
// one gives a default, the other leaves out. The last benchmark skips the service and drives
// ResourceData directly.
Attribute Arg(std::string name, Type type, bool required = false) {
  return {.name = std::move(name),
          .type = std::move(type),
          .presence = required ? framework::Presence::Required : framework::Presence::Optional,
          .description = "An argument of the benchmark resource."};
}

// Returns an empty result for a non-empty string, otherwise one error that names the key.
framework::ValidationResult NonEmpty(const Value& v, const std::string& key) {
  framework::ValidationResult r;
  if (v.as_string().empty()) r.errors.push_back("expected " + key + " to be non-empty");
  return r;
}

// 30 attributes: 20 strings (some defaulted, some validated), 6 integers,
// 2 booleans, a map and a computed token, plus a list block and a set block.
framework::Resource WideResource() {
  framework::Resource r;
  Block& b = r.schema.block;
  for (int i = 0; i < 20; ++i) {
    // Only text_0 is required, so a configuration has to give it.
    Attribute a = Arg("text_" + std::to_string(i), Type::String(), i == 0);
    // Picks 1, 5, 9, 13 and 17, the same indexes that WideConfig leaves out. Change both
    // conditions together, or the defaults no longer meet missing values.
    if (i % 4 == 1) a.default_value = Value::String("default");
    // Picks the multiples of 3 up to 18, so text_9 has both a default and a validator.
    if (i % 3 == 0) a.validator = {.check = NonEmpty};
    b.attributes.push_back(std::move(a));
  }
  for (int i = 0; i < 6; ++i) {
    Attribute a = Arg("number_" + std::to_string(i), Type::Number());
    if (i == 0) a.default_value = Value::Int(120);
    b.attributes.push_back(std::move(a));
  }
  b.attributes.push_back(Arg("flag_0", Type::Bool()));
  b.attributes.push_back(Arg("flag_1", Type::Bool()));
  b.attributes.push_back(Arg("env", Type::Map(Type::String())));
  Attribute token{
      .name = "token", .type = Type::String(), .presence = framework::Presence::Computed, .sensitive = true};
  b.attributes.push_back(token);

  NestedBlock item;
  item.name = "item";
  item.block.attributes = {Arg("key", Type::String(), true), Arg("value", Type::String())};
  NestedBlock apps;
  apps.name = "apps";
  apps.nesting = NestedBlock::Nesting::Set;
  apps.max_items = 1;
  apps.computed = true;
  Attribute web = Arg("web", Type::Bool());
  web.default_value = Value::Bool(true);
  apps.block.attributes = {web};
  // One element with nothing set in it; its web attribute has a default of its own.
  apps.default_elements = std::vector<Value>{Value::Object({})};
  b.blocks = {item, apps};
  // BM_PlanResourceChangeNoChange applies a plan once to get its prior state, so create has to
  // succeed and set an id.
  r.create = [](framework::ResourceData& d, const framework::Meta&) {
    d.SetId("id");
    return framework::Diagnostics{};
  };
  return r;
}

// Makes optional string attributes a0, a1 and so on. There are no callbacks, since these types
// only add weight to the schema.
framework::Resource SmallResource(int attributes) {
  framework::Resource r;
  for (int i = 0; i < attributes; ++i)
    r.schema.block.attributes.push_back(Arg("a" + std::to_string(i), Type::String()));
  return r;
}

// Small resources have 6 to 13 attributes and data sources 10 to 17. No request names them;
// bench_wide is the one type that is validated and planned.
framework::Provider BenchProvider() {
  framework::Provider p;
  p.schema.block.attributes = {Arg("url", Type::String())};
  p.resources.emplace("bench_wide", WideResource());
  for (int i = 0; i < 8; ++i) p.resources.emplace("bench_small_" + std::to_string(i), SmallResource(6 + i));
  for (int i = 0; i < 8; ++i) {
    framework::DataSource d;
    d.schema = SmallResource(10 + i).schema;
    p.data_sources.emplace("bench_data_" + std::to_string(i), std::move(d));
  }
  return p;
}

// Gives a valid configuration for WideResource. The five defaulted strings, number_0, flag_1 and
// token are not written, so Conform has to bring the value to the full type of the block.
Value WideConfig() {
  std::map<std::string, Value> m;
  for (int i = 0; i < 20; ++i) {
    if (i % 4 != 1) m["text_" + std::to_string(i)] = Value::String("value number " + std::to_string(i));
  }
  for (int i = 1; i < 6; ++i) m["number_" + std::to_string(i)] = Value::Int(i * 10);
  m["flag_0"] = Value::Bool(true);
  m["env"] = Value::Map(Type::String(), {{"A", Value::String("1")}, {"B", Value::String("2")}});
  // The two items have different attributes, so the list is built without an element type and gets
  // its final one from Conform.
  m["item"] =
      Value::List(Type(), {Value::Object({{"key", Value::String("k1")}}),
                           Value::Object({{"key", Value::String("k2")}, {"value", Value::String("v")}})});
  Block block = framework::WithId(WideResource().schema.block);
  Value v = framework::Conform(Value::Object(m), framework::ImpliedType(block)).value();
  // Blocks not written arrive as empty collections.
  std::map<std::string, Value> entries = v.entries();
  // The empty set still needs its element type, which is taken from the implied type of the block.
  entries["apps"] = Value::Set(framework::ImpliedType(block).attributes().at("apps").element(), {});
  return Value::Object(v.type(), entries);
}

plugin::DynamicValue Wire(const Value& v) {
  plugin::DynamicValue d;
  d.msgpack = framework::EncodeMsgpack(v);
  return d;
}

void BM_GetProviderSchema(benchmark::State& state) {
  auto service = framework::NewProviderService(BenchProvider());
  for (auto _ : state) benchmark::DoNotOptimize(service->GetProviderSchema());
}
BENCHMARK(BM_GetProviderSchema)->Unit(benchmark::kMicrosecond);

void BM_ValidateResourceTypeConfig(benchmark::State& state) {
  auto service = framework::NewProviderService(BenchProvider());
  plugin::ValidateResourceTypeConfigRequest req;
  req.type_name = "bench_wide";
  req.config = Wire(WideConfig());
  // Checked once before the loop, so that a configuration with errors is reported instead of
  // timed. After SkipWithError the loop body does not run.
  if (!service->ValidateResourceTypeConfig(req).diagnostics.empty())
    state.SkipWithError("config does not validate");
  for (auto _ : state) benchmark::DoNotOptimize(service->ValidateResourceTypeConfig(req));
}
BENCHMARK(BM_ValidateResourceTypeConfig)->Unit(benchmark::kMicrosecond);

void BM_PlanResourceChangeCreate(benchmark::State& state) {
  auto service = framework::NewProviderService(BenchProvider());
  plugin::PlanResourceChangeRequest req;
  req.type_name = "bench_wide";
  req.config = Wire(WideConfig());
  // The prior state is left at its default here, which is the difference from the no-change
  // benchmark below.
  req.proposed_new_state = req.config;
  for (auto _ : state) benchmark::DoNotOptimize(service->PlanResourceChange(req));
}
BENCHMARK(BM_PlanResourceChangeCreate)->Unit(benchmark::kMicrosecond);

// The plan of every later run: configuration unchanged against the state.
void BM_PlanResourceChangeNoChange(benchmark::State& state) {
  auto service = framework::NewProviderService(BenchProvider());
  plugin::PlanResourceChangeRequest plan;
  plan.type_name = "bench_wide";
  plan.config = Wire(WideConfig());
  plan.proposed_new_state = plan.config;
  plugin::ApplyResourceChangeRequest apply;
  apply.type_name = "bench_wide";
  apply.config = plan.config;
  // The order matters: the first plan has no prior state, apply turns its result into a state, and
  // that state becomes the prior state of the plan that is timed.
  apply.planned_state = service->PlanResourceChange(plan).planned_state.value();
  plan.prior_state = service->ApplyResourceChange(apply).new_state.value();
  // Compares encoded bytes, so it also relies on equal values being encoded alike. Without this
  // check a plan that differs from the state could be timed under the wrong name.
  if (service->PlanResourceChange(plan).planned_state.value().msgpack != plan.prior_state.msgpack) {
    state.SkipWithError("the plan is not a no-change plan");
  }
  for (auto _ : state) benchmark::DoNotOptimize(service->PlanResourceChange(plan));
}
BENCHMARK(BM_PlanResourceChangeNoChange)->Unit(benchmark::kMicrosecond);

// One round is both calls, so compare its time with the sum of the two single benchmarks.
void BM_ValidateThenPlan(benchmark::State& state) {
  auto service = framework::NewProviderService(BenchProvider());
  plugin::ValidateResourceTypeConfigRequest validate;
  validate.type_name = "bench_wide";
  validate.config = Wire(WideConfig());
  plugin::PlanResourceChangeRequest plan;
  plan.type_name = "bench_wide";
  plan.config = validate.config;
  plan.proposed_new_state = validate.config;
  for (auto _ : state) {
    benchmark::DoNotOptimize(service->ValidateResourceTypeConfig(validate));
    benchmark::DoNotOptimize(service->PlanResourceChange(plan));
  }
}
BENCHMARK(BM_ValidateThenPlan)->Unit(benchmark::kMicrosecond);

// What a create or a data-source read does with its record: a handful of
// computed values set one by one into the 30-attribute object, one of them
// inside a block.
void BM_ResourceDataSet(benchmark::State& state) {
  // WideConfig is shaped by this same block with its id, so the values and the block given to
  // ResourceData agree.
  Block block = framework::WithId(WideResource().schema.block);
  Value planned = WideConfig();
  const Value token = Value::String("a token of the kind create sets");
  std::vector<std::pair<std::string, Value>> sets;
  // Picks 2, 6, 10, 14 and 18, none of which has a default. With the three keys below, that makes
  // eight sets a round.
  for (int i = 2; i < 20; i += 4) sets.emplace_back("text_" + std::to_string(i), token);
  sets.emplace_back("token", token);
  sets.emplace_back("number_3", Value::Int(7));
  // WideConfig writes two items, so index 1 exists.
  sets.emplace_back("item.1.value", token);
  for (auto _ : state) {
    // Built anew in each round so that every round sets the same keys on untouched values; its
    // construction is part of the time.
    framework::ResourceData data(block, planned, planned, planned);
    data.SetId("id");
    for (const auto& [key, value] : sets) {
      if (auto failure = data.Set(key, value)) {
        state.SkipWithError(failure->c_str());
        // The loop has to be left by hand after SkipWithError, which does not stop a round already
        // running.
        return;
      }
    }
    benchmark::DoNotOptimize(data.values());
  }
}
BENCHMARK(BM_ResourceDataSet)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
