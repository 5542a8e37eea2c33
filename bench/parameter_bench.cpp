// One quern_parameter read, as the framework runs it, of a parameter with
// 100 options and a validation block: the cost a template pays per
// parameter on every plan. Goal: at most 30 us.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "framework/lifecycle.h"
#include "framework/resource.h"
#include "framework/schema.h"
#include "provider/definitions.h"
#include "provider/parameter.h"

namespace {

using framework::Type;
using framework::Value;

// Times the read callback of the parameter data source on a configuration with 100 options and one
// validation block. The fixture prepares the configuration, its defaults and two environment
// variables once, and its read loop then runs the callback on a fresh ResourceData each round. The
// helper below fills every attribute that is not given with a typed null; a given name that the
// type lacks is silently dropped.
Value object(const Type& type, std::map<std::string, Value> given) {
  std::map<std::string, Value> all;
  for (const auto& [name, t] : type.attributes()) {
    auto it = given.find(name);
    all[name] = it != given.end() ? it->second : Value::Null(t);
  }
  return Value::Object(type, std::move(all));
}

struct Fixture {
  // Has to stay above block, which is initialised from its schema.
  framework::DataSource ds = provider::parameterDataSource();
  framework::Block block = framework::WithId(ds.schema.block);
  Value config;
  Value values;

  // `validation` holds the block's attributes; `value_of` names option i.
  Fixture(const std::string& name, const std::string& type, std::map<std::string, Value> validation,
          std::string (*value_of)(int)) {
    const Type t = framework::ImpliedType(block);
    const Type& option_type = t.attributes().at("option").element();
    const Type& rule_type = t.attributes().at("validation").element();
    std::vector<Value> options;
    for (int i = 0; i < 100; i++) {
      options.push_back(
          object(option_type, {{"name", Value::String("Option " + std::to_string(i))},
                               {"description", Value::String("The choice numbered " + std::to_string(i))},
                               {"value", Value::String(value_of(i))}}));
    }
    // The default is option 0, while the environment below names option 57, so the two sources
    // give different values.
    config = object(t, {{"name", Value::String(name)},
                        {"type", Value::String(type)},
                        {"default", Value::String(value_of(0))},
                        {"option", Value::List(option_type, std::move(options))},
                        {"validation", Value::List(rule_type, {object(rule_type, std::move(validation))})}});
    values = framework::WithStaticDefaults(block, config);
    // Current value 57 and previous value 42 keep the increasing rule of the number benchmark: 570
    // after 420. The variables belong to the whole process and stay set, so each fixture uses a
    // parameter name of its own.
    setenv(provider::ParameterEnvironmentVariable(name).c_str(), value_of(57).c_str(), 1);
    setenv(provider::ParameterEnvironmentVariablePrevious(name).c_str(), value_of(42).c_str(), 1);
  }

  void Read(benchmark::State& state) {
    for (auto _ : state) {
      framework::ResourceData data(block, values, config, Value());
      framework::Diagnostics diags = ds.read(data, framework::Meta{});
      // Any diagnostic ends the run, so a rejected parameter is not timed as a read.
      if (!diags.empty()) {
        state.SkipWithError(diags.front().summary.c_str());
        break;
      }
      benchmark::DoNotOptimize(data.values());
    }
  }
};

// Has to match the pattern in the benchmark below, as in region-57.
std::string stringOption(int i) { return "region-" + std::to_string(i); }
// Gives 0 to 990, inside the bounds of 0 and 1000.
std::string numberOption(int i) { return std::to_string(i * 10); }

void BM_ReadStringParameterWithPattern(benchmark::State& state) {
  Fixture f("region", "string",
            {{"regex", Value::String("^region-[0-9]+$")}, {"error", Value::String("pick a region")}},
            stringOption);
  f.Read(state);
}
BENCHMARK(BM_ReadStringParameterWithPattern)->Unit(benchmark::kMicrosecond);

void BM_ReadNumberParameterWithBounds(benchmark::State& state) {
  Fixture f("size", "number",
            {{"min", Value::Int(0)}, {"max", Value::Int(1000)}, {"monotonic", Value::String("increasing")}},
            numberOption);
  f.Read(state);
}
BENCHMARK(BM_ReadNumberParameterWithBounds)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
