// go-plugin's auxiliary services that Terraform's plugin client talks to
// beside the provider: health, broker, controller and stdio. They are
// asynchronous services on the server's call queue: a stream held open
// costs no thread while it waits.
#pragma once

#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "grpc_broker.grpc.pb.h"
#include "grpc_controller.grpc.pb.h"
#include "grpc_health.grpc.pb.h"
#include "grpc_stdio.grpc.pb.h"
#include "support/poll_loop.h"

namespace plugin {

class CallQueue;

// Health: "plugin" (go-plugin's name) and "" are serving, nothing else is known.
class HealthService final : public grpc::health::v1::Health::AsyncService {
 public:
  // Answers the calls that arrive on the queue, from now until it stops.
  void Listen(CallQueue* queue);
};

// Terraform never brokers connections; the stream is held open until the
// client closes it, as the client expects.
class BrokerService final : public ::plugin::GRPCBroker::AsyncService {
 public:
  void Listen(CallQueue* queue);
};

class ControllerService final : public ::plugin::GRPCController::AsyncService {
 public:
  // on_shutdown runs once the answer has gone out; it must not wait for the server.
  explicit ControllerService(std::function<void()> on_shutdown) : on_shutdown_(std::move(on_shutdown)) {}
  void Listen(CallQueue* queue);

 private:
  std::function<void()> on_shutdown_;
};

// Takes the place of the process's standard output and standard error with
// pipes, and hands what arrives on them to whoever streams stdio.
class StdioService final : public ::plugin::GRPCStdio::AsyncService {
 public:
  StdioService() = default;
  ~StdioService() override;

  void Listen(CallQueue* queue);

  // Puts pipes in place of fds 1 and 2, which the loop then reads (called
  // on the loop's thread, which Forgets this owner before it goes). The original descriptors stay open as
  // copies, and the log goes on to the original standard error. False when that failed and nothing changed.
  bool Redirect(support::PollLoop& loop);

  // Ends every open stream.
  void Stop();

 private:
  class Stream;
  struct Chunk {
    StdioData::Channel channel;
    std::string data;
  };
  // One read of a pipe; false once it has no writer left or failed.
  bool Read(int fd, StdioData::Channel channel);
  void Push(StdioData::Channel channel, std::string data);
  // Under mu_: the stream writes the next chunk, or waits among the idle ones.
  void Continue(Stream* stream);

  std::mutex mu_;
  std::deque<Chunk> chunks_;
  size_t buffered_ = 0;
  bool stopping_ = false;
  std::vector<Stream*> idle_;  // open streams with no write under way
  int out_read_ = -1, err_read_ = -1;
};

}  // namespace plugin
