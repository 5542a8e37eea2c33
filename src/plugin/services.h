// go-plugin's auxiliary services that Terraform's plugin client talks to
// beside the provider: broker, controller and stdio.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "grpc_broker.grpc.pb.h"
#include "grpc_controller.grpc.pb.h"
#include "grpc_health.grpc.pb.h"
#include "grpc_stdio.grpc.pb.h"

namespace plugin {

// Health: "plugin" (go-plugin's name) and "" are serving, nothing else is known.
class HealthService final : public grpc::health::v1::Health::Service {
 public:
  grpc::Status Check(grpc::ServerContext* context, const grpc::health::v1::HealthCheckRequest* request,
                     grpc::health::v1::HealthCheckResponse* response) override;
  grpc::Status Watch(grpc::ServerContext* context, const grpc::health::v1::HealthCheckRequest* request,
                     grpc::ServerWriter<grpc::health::v1::HealthCheckResponse>* writer) override;
};

// Terraform never brokers connections; the stream is held open until the
// client closes it, as the client expects.
class BrokerService final : public ::plugin::GRPCBroker::Service {
 public:
  grpc::Status StartStream(grpc::ServerContext* context,
                           grpc::ServerReaderWriter<ConnInfo, ConnInfo>* stream) override;
};

class ControllerService final : public ::plugin::GRPCController::Service {
 public:
  // on_shutdown runs after the reply is prepared; it must not wait for the server.
  explicit ControllerService(std::function<void()> on_shutdown) : on_shutdown_(std::move(on_shutdown)) {}
  grpc::Status Shutdown(grpc::ServerContext* context, const Empty* request, Empty* response) override;

 private:
  std::function<void()> on_shutdown_;
};

// Takes the place of the process's standard output and standard error with
// pipes, and hands what arrives on them to whoever streams stdio.
class StdioService final : public ::plugin::GRPCStdio::Service {
 public:
  StdioService() = default;
  ~StdioService() override;

  // Puts pipes in place of fds 1 and 2 and starts reading them. The original
  // descriptors stay open as copies, and the log goes on to the original
  // standard error. False when that failed and nothing changed.
  bool Redirect();

  // Wakes and ends every running stream, stops the reader.
  void Stop();

  grpc::Status StreamStdio(grpc::ServerContext* context, const google::protobuf::Empty* request,
                           grpc::ServerWriter<StdioData>* writer) override;

 private:
  struct Chunk {
    StdioData::Channel channel;
    std::string data;
  };
  void Pump();
  void Push(StdioData::Channel channel, std::string data);

  std::mutex mu_;
  std::condition_variable ready_;
  std::deque<Chunk> chunks_;
  size_t buffered_ = 0;
  bool stopping_ = false;
  int out_read_ = -1, err_read_ = -1, wake_read_ = -1, wake_write_ = -1;
  std::thread pump_;
};

}  // namespace plugin
