// Calls through the plugin socket with mutual TLS, as Terraform makes them,
// against a provider process that is already serving: GetSchema, a parameter
// read and an agent plan one at a time (read the median of repetitions), and
// a mix of them from 8 clients at once (calls per second); GetMetadata, the
// cheapest call, shows what the transport alone costs.
//
// Start a provider with a client certificate, then:
//   QUERN_BENCH_ADDRESS=/tmp/.../plugin123 QUERN_BENCH_SERVER_CERT=server.pem \
//   QUERN_BENCH_CLIENT_CERT=client.pem QUERN_BENCH_CLIENT_KEY=client.key \
//     build/bench/calls_bench --benchmark_repetitions=10
// where the server certificate is the one of the handshake line, and the
// provider was started with the client certificate in PLUGIN_CLIENT_CERT.
#include <benchmark/benchmark.h>
#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "framework/lifecycle.h"
#include "framework/msgpack.h"
#include "framework/schema.h"
#include "provider/provider.h"
#include "tfplugin5.grpc.pb.h"

namespace {

using framework::Value;

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr) {
    std::fprintf(stderr, "calls_bench: %s is not set (run bench/perf_suite.py)\n", name);
    std::exit(2);
  }
  return v;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::shared_ptr<grpc::Channel> Connect() {
  grpc::SslCredentialsOptions tls;
  tls.pem_root_certs = ReadFile(Env("QUERN_BENCH_SERVER_CERT"));
  tls.pem_cert_chain = ReadFile(Env("QUERN_BENCH_CLIENT_CERT"));
  tls.pem_private_key = ReadFile(Env("QUERN_BENCH_CLIENT_KEY"));
  grpc::ChannelArguments args;
  args.SetSslTargetNameOverride("localhost");
  args.SetMaxReceiveMessageSize(-1);
  // A channel of its own for each client, as each Terraform process has.
  args.SetInt("grpc.use_local_subchannel_pool", 1);
  return grpc::CreateCustomChannel("unix:" + Env("QUERN_BENCH_ADDRESS"), grpc::SslCredentials(tls), args);
}

tfplugin5::DynamicValue Wire(const Value& v) {
  tfplugin5::DynamicValue out;
  out.set_msgpack(framework::EncodeMsgpack(v));
  return out;
}

// A configuration as Terraform sends it: what is not given is null, blocks are empty.
Value ConfigOf(const framework::Block& served, std::map<std::string, Value> given) {
  const framework::Type type = framework::ImpliedType(served);
  std::map<std::string, Value> all;
  for (const auto& [name, t] : type.attributes()) {
    auto it = given.find(name);
    all[name] = it != given.end() ? it->second : Value::Null(t);
  }
  return framework::WithEmptyBlocks(served, Value::Object(type, std::move(all)));
}

struct Requests {
  tfplugin5::GetProviderSchema::Request schema;
  tfplugin5::ReadDataSource::Request parameter;
  tfplugin5::PlanResourceChange::Request plan;
  tfplugin5::Configure::Request configure;

  Requests() {
    const framework::Provider p = provider::New();
    const framework::Block agent = framework::WithId(p.resources.at("quern_agent").schema.block);
    const framework::Block parameter = framework::WithId(p.data_sources.at("quern_parameter").schema.block);
    this->parameter.set_type_name("quern_parameter");
    *this->parameter.mutable_config() = Wire(ConfigOf(parameter, {{"name", Value::String("region")},
                                                                  {"type", Value::String("string")},
                                                                  {"default", Value::String("us-east")}}));
    const Value agent_config =
        ConfigOf(agent, {{"arch", Value::String("amd64")}, {"os", Value::String("linux")}});
    plan.set_type_name("quern_agent");
    *plan.mutable_config() = Wire(agent_config);
    *plan.mutable_proposed_new_state() = Wire(agent_config);
    *plan.mutable_prior_state() = Wire(Value::Null(agent_config.type()));
    configure.set_terraform_version("1.5.7");
    *configure.mutable_config() =
        Wire(ConfigOf(p.schema.block, {{"url", Value::String("https://dev.example.com/")}}));
  }
};

const Requests& Calls() {
  static const Requests r;
  return r;
}

std::unique_ptr<tfplugin5::Provider::Stub> Client() {
  auto stub = tfplugin5::Provider::NewStub(Connect());
  grpc::ClientContext ctx;
  tfplugin5::Configure::Response out;
  if (!stub->Configure(&ctx, Calls().configure, &out).ok() || out.diagnostics_size() != 0) {
    std::fprintf(stderr, "calls_bench: Configure failed\n");
    std::exit(1);
  }
  return stub;
}

template <typename Request, typename Response>
void Call(benchmark::State& state, tfplugin5::Provider::Stub& stub,
          grpc::Status (tfplugin5::Provider::Stub::*method)(grpc::ClientContext*, const Request&, Response*),
          const Request& request) {
  grpc::ClientContext ctx;
  Response out;
  const grpc::Status status = (stub.*method)(&ctx, request, &out);
  if (!status.ok()) state.SkipWithError(status.error_message().c_str());
  benchmark::DoNotOptimize(out);
}

// The cheapest call there is: what the transport alone costs.
void BM_GetMetadata(benchmark::State& state) {
  auto stub = Client();
  const tfplugin5::GetProviderMetadata::Request request;
  for (auto _ : state) Call(state, *stub, &tfplugin5::Provider::Stub::GetMetadata, request);
}

void BM_GetSchema(benchmark::State& state) {
  auto stub = Client();
  for (auto _ : state) Call(state, *stub, &tfplugin5::Provider::Stub::GetSchema, Calls().schema);
}

void BM_ParameterRead(benchmark::State& state) {
  auto stub = Client();
  for (auto _ : state) Call(state, *stub, &tfplugin5::Provider::Stub::ReadDataSource, Calls().parameter);
}

void BM_AgentPlan(benchmark::State& state) {
  auto stub = Client();
  for (auto _ : state) Call(state, *stub, &tfplugin5::Provider::Stub::PlanResourceChange, Calls().plan);
}

// 8 clients at once, each with a channel of its own, each sending parameter
// reads and agent plans in turn; items_per_second counts the calls of all.
void BM_MixedCalls(benchmark::State& state) {
  auto stub = Client();
  bool read = state.thread_index() % 2 == 0;
  for (auto _ : state) {
    if (read) {
      Call(state, *stub, &tfplugin5::Provider::Stub::ReadDataSource, Calls().parameter);
    } else {
      Call(state, *stub, &tfplugin5::Provider::Stub::PlanResourceChange, Calls().plan);
    }
    read = !read;
  }
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_GetMetadata)->Unit(benchmark::kMicrosecond)->MinTime(0.5);
BENCHMARK(BM_GetSchema)->Unit(benchmark::kMicrosecond)->MinTime(0.5);
BENCHMARK(BM_ParameterRead)->Unit(benchmark::kMicrosecond)->MinTime(0.5);
BENCHMARK(BM_AgentPlan)->Unit(benchmark::kMicrosecond)->MinTime(0.5);
BENCHMARK(BM_MixedCalls)->Threads(8)->UseRealTime()->Unit(benchmark::kMicrosecond)->MinTime(1.0);

}  // namespace

BENCHMARK_MAIN();
