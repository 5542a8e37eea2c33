// The gRPC server behind our own listener, with every service of the
// plugin protocol registered on the one call queue.
#pragma once

#include <grpcpp/server.h>
#include <grpcpp/server_builder.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "grpc_broker.grpc.pb.h"
#include "grpc_controller.grpc.pb.h"
#include "grpc_health.grpc.pb.h"
#include "grpc_stdio.grpc.pb.h"
#include "plugin/call_queue.h"
#include "plugin/listener.h"
#include "plugin/provider_grpc.h"
#include "plugin/reflection.h"
#include "plugin/serve.h"
#include "plugin/services.h"
#include "plugin/tls.h"
#include "plugin/unread_calls.h"
#include "support/poll_loop.h"
#include "support/result.h"

namespace plugin {

// The socket and, in normal mode, the TLS identity: everything the
// handshake line needs.
struct Prepared {
  Listener listener;
  std::optional<tls::ServerIdentity> identity;
};

// It is built on a thread of its own that starts before the handshake and
// ends once the server has started: gRPC's threads come up and the client's
// certificate is read while the main thread makes ours, and connections that
// arrive meanwhile wait in the socket's backlog.
class GrpcServer {
 public:
  // client_cert: Terraform's PEM text for mutual TLS, or none for
  // plaintext. stop_on_failure: a server that fails to start stops (Stop).
  GrpcServer(ProviderFactory factory, bool stop_on_failure, std::optional<std::string> client_cert);
  GrpcServer(const GrpcServer&) = delete;
  GrpcServer& operator=(const GrpcServer&) = delete;
  ~GrpcServer();

  StdioService& stdio() { return stdio_; }

  // Hands the socket and identity to the builder and returns at once.
  void Start(Prepared prepared);

  // Builds the provider beside the gRPC server; calls wait for it. Started
  // after the handshake line, which it would only delay.
  void BuildProvider();

  // Waits until the server accepts calls; an error if it never will.
  support::Error WaitStarted(std::chrono::milliseconds limit);

  // On the loop's thread: once the server has started, the loop accepts
  // the connections and hands them to gRPC, until Shutdown.
  void ServeOn(support::PollLoop& loop);

  // On the main thread, once started: serves every step of every call
  // until a stop, and returns once the shutdown after it is over.
  void Serve();

  // From any thread, the first time (the Shutdown call, a failed start, an
  // interrupt in debug mode): Shutdown runs on a thread of its own while
  // Serve goes on to the queue's end; with calls still running after the
  // grace, the process ends there.
  void Stop();

  // Removes the socket file and stops accepting at once, then cancels every
  // call (streams included) that has not ended within the grace. False when
  // calls of the provider were still running after the grace: the caller
  // ends the process without waiting for them, as Terraform kills a plugin
  // that takes longer than 2 s.
  bool Shutdown();

 private:
  void Run();
  static void WarmEventEngine();
  void Configure(grpc::ServerBuilder& builder);
  support::Error Build(grpc::ServerBuilder& builder, const std::optional<tls::ServerIdentity>& identity,
                       std::string roots);
  // On the loop's thread.
  void Accept(support::PollLoop& loop);
  // Every connection that waits; false once the listener is gone.
  bool AcceptPending();

  ProviderFactory factory_;
  bool stop_on_failure_;
  std::optional<std::string> client_cert_;
  std::promise<std::shared_ptr<ProviderService>> provider_promise_;
  std::shared_future<std::shared_ptr<ProviderService>> provider_;
  std::future<void> provider_build_;
  std::unique_ptr<ProviderGrpc> provider_service_;
  UnreadCalls unread_;
  HealthService health_;
  BrokerService broker_;
  ControllerService controller_;
  StdioService stdio_;
  ReflectionService reflection_{
      {tfplugin5::Provider::service_full_name(), grpc::health::v1::Health::service_full_name(),
       GRPCBroker::service_full_name(), GRPCController::service_full_name(), GRPCStdio::service_full_name(),
       grpc::reflection::v1alpha::ServerReflection::service_full_name()}};
  Listener listener_;
  std::promise<std::optional<tls::ServerIdentity>> identity_;
  std::promise<support::Error> started_promise_;
  std::shared_future<support::Error> started_;
  std::unique_ptr<grpc::experimental::ExternalConnectionAcceptor> acceptor_;
  std::unique_ptr<grpc::Server> server_;
  CallQueue queue_;  // stopped after the server has shut down
  std::thread builder_;
  std::mutex stop_mu_;
  bool stop_requested_ = false;  // under stop_mu_
  std::thread stopper_;          // under stop_mu_
  std::promise<void> stop_done_;
  bool handed_over_ = false;
  std::atomic<bool> stopped_{false};
  std::mutex serve_mu_;
  bool serving_ = false;               // under serve_mu_: started
  support::PollLoop* loop_ = nullptr;  // under serve_mu_: accepts once started
};

}  // namespace plugin
