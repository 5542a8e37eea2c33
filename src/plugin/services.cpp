/*
 * Serves the small gRPC services beside the provider and carries the process's own output to the
 * client. Redirect swaps fds 1 and 2 for pipes; the poll loop then calls Read, and Push gives each
 * chunk to an idle stream or buffers it. On the queue's side a Stream that has finished a write
 * asks Continue for the next chunk, or goes idle. The service's mutex guards the buffer, the idle
 * list, the stop flag and the streams' own flags, since both threads meet there.
 */
#include "plugin/services.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "plugin/call_queue.h"
#include "plugin/log.h"

namespace plugin {
namespace {

using grpc::health::v1::HealthCheckRequest;
using grpc::health::v1::HealthCheckResponse;

// Bytes kept for a stream that nobody reads yet; older data goes first.
constexpr size_t kMaxBuffered = 1 << 20;

void CloseFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

bool Known(const std::string& service) { return service.empty() || service == "plugin"; }

// The status never changes while we serve: one answer, then the watcher
// waits until it leaves.
class Watch final : public StreamCall<Watch, HealthService> {
 public:
  using StreamCall::StreamCall;
  void Request(Step* arrived) {
    service_->RequestWatch(&context_, &request_, &writer_, queue_->get(), queue_->get(), arrived);
  }
  void Start() {
    // An unknown service is an ordinary message here and the stream stays open, whereas Check
    // fails the call with NOT_FOUND.
    response_.set_status(Known(request_.service()) ? HealthCheckResponse::SERVING
                                                   : HealthCheckResponse::SERVICE_UNKNOWN);
    Begin();
    writer_.Write(response_, &written_);
  }

 private:
  void OnWritten(bool) { End(); }

  HealthCheckRequest request_;
  HealthCheckResponse response_;
  grpc::ServerAsyncWriter<HealthCheckResponse> writer_{&context_};
  StepOf<Watch> written_{this, &Watch::OnWritten};
};

// Reads and drops whatever the client sends until it closes its side.
class BrokerStream final : public StreamCall<BrokerStream, BrokerService> {
 public:
  using StreamCall::StreamCall;
  void Request(Step* arrived) {
    service_->RequestStartStream(&context_, &stream_, queue_->get(), queue_->get(), arrived);
  }
  void Start() {
    Begin();
    stream_.Read(&info_, &read_);
  }

 private:
  void OnRead(bool ok) {
    if (Received(ok, stream_)) stream_.Read(&info_, &read_);
  }

  ConnInfo info_;
  grpc::ServerAsyncReaderWriter<ConnInfo, ConnInfo> stream_{&context_};
  StepOf<BrokerStream> read_{this, &BrokerStream::OnRead};
};

}  // namespace

void HealthService::Listen(CallQueue* queue) {
  ListenOneAnswer(this, &HealthService::RequestCheck, queue,
                  [](const HealthCheckRequest& request, HealthCheckResponse* response) {
                    if (!Known(request.service()))
                      return grpc::Status(grpc::StatusCode::NOT_FOUND, "unknown service");
                    response->set_status(HealthCheckResponse::SERVING);
                    return grpc::Status::OK;
                  });
  Watch::Listen(this, queue);
}

void BrokerService::Listen(CallQueue* queue) { BrokerStream::Listen(this, queue); }

void ControllerService::Listen(CallQueue* queue) {
  ListenOneAnswer(
      this, &ControllerService::RequestShutdown, queue, [](const Empty&, Empty*) { return grpc::Status::OK; },
      [this] {
        // Calling an empty function would throw, so a service built without a callback just
        // answers.
        if (on_shutdown_) on_shutdown_();
      });
}

// One open StreamStdio call: it writes one chunk at a time and otherwise
// waits among the service's idle streams. Its state is guarded by the
// service's mutex, as the main loop hands it chunks from another thread
// than the queue's.
class StdioService::Stream final {
 public:
  // The object owns itself: it waits for one call and deletes itself when that is over. The notice
  // for ended_ has to be asked for before the call is requested. Without it an idle stream, which
  // has no operation under way, would never learn that its client left.
  static void Listen(StdioService* service, CallQueue* queue) {
    auto* call = new Stream(service, queue);
    call->context_.AsyncNotifyWhenDone(&call->ended_);
    service->RequestStreamStdio(&call->context_, &call->request_, &call->writer_, queue->get(), queue->get(),
                                &call->requested_);
  }

  // Under the service's mutex.
  void Write(Chunk chunk) {
    message_.set_channel(chunk.channel);
    message_.set_data(std::move(chunk.data));
    busy_ = true;
    writer_.Write(message_, &written_);
  }
  void Finish() {
    busy_ = true;
    writer_.Finish(grpc::Status::OK, &finished_);
  }

 private:
  Stream(StdioService* service, CallQueue* queue) : service_(service), queue_(queue), ticket_(queue) {}

  void OnRequested(bool ok) {
    if (!ok) {
      delete this;
      return;
    }
    // The next call gets its own object before this one is served, so several streams can be open
    // at once.
    Listen(service_, queue_);
    std::lock_guard<std::mutex> lock(service_->mu_);
    // A call that arrives after Stop was not in the idle list that Stop went through, so it
    // finishes itself.
    if (service_->stopping_) {
      Finish();
    } else {
      service_->Continue(this);
    }
  }
  void OnWritten(bool ok) {
    std::unique_lock<std::mutex> lock(service_->mu_);
    busy_ = false;
    // The call ended during the write, and OnEnded left the deletion to this step because gRPC
    // still held a pointer to written_. Whichever of the two comes second deletes, outside the
    // mutex; OnFinished follows the same rule.
    if (ended_seen_) {
      lock.unlock();
      delete this;
    } else if (!ok) {
      // The call is over; its end is reported next.
    } else if (service_->stopping_) {
      Finish();
    } else {
      service_->Continue(this);
    }
  }
  void OnFinished(bool) {
    std::unique_lock<std::mutex> lock(service_->mu_);
    busy_ = false;
    if (ended_seen_) {
      lock.unlock();
      delete this;
    }
  }
  void OnEnded(bool) {
    std::unique_lock<std::mutex> lock(service_->mu_);
    ended_seen_ = true;
    std::vector<Stream*>& idle = service_->idle_;
    // Leaving the list under the mutex keeps Push from writing to a stream about to be deleted. A
    // busy stream is not in it, and the erase then removes nothing.
    idle.erase(std::remove(idle.begin(), idle.end(), this), idle.end());
    if (!busy_) {
      lock.unlock();
      delete this;
    }
  }

  StdioService* service_;
  CallQueue* queue_;
  CallQueue::Ticket ticket_;
  grpc::ServerContext context_;
  google::protobuf::Empty request_;
  StdioData message_;
  grpc::ServerAsyncWriter<StdioData> writer_{&context_};
  StepOf<Stream> requested_{this, &Stream::OnRequested};
  StepOf<Stream> written_{this, &Stream::OnWritten};
  StepOf<Stream> finished_{this, &Stream::OnFinished};
  StepOf<Stream> ended_{this, &Stream::OnEnded};
  bool busy_ = false;  // a write or the finish under way
  bool ended_seen_ = false;
};

void StdioService::Listen(CallQueue* queue) { Stream::Listen(this, queue); }

void StdioService::Continue(Stream* stream) {
  if (chunks_.empty()) {
    idle_.push_back(stream);
    return;
  }
  Chunk chunk = std::move(chunks_.front());
  chunks_.pop_front();
  // The size has to be taken off before the chunk is moved away.
  buffered_ -= chunk.data.size();
  stream->Write(std::move(chunk));
}

StdioService::~StdioService() {
  Stop();
  CloseFd(out_read_);
  CloseFd(err_read_);
}

bool StdioService::Redirect(support::PollLoop& loop) {
  int out[2], err[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return false;
  if (::pipe2(err, O_CLOEXEC) != 0) {
    ::close(out[0]);
    ::close(out[1]);
    return false;
  }
  // Keep the originals open: Terraform still reads our log lines from the
  // real standard error. The log moves there before fd 2 changes, so that no
  // entry written meanwhile by another thread lands in the pipe.
  const int saved_err = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
  // Asking for 3 or higher keeps the copies off the standard descriptors, even if one is closed.
  // If the first copy failed, this one is -1 too, so the test below covers both.
  const int saved_out = saved_err < 0 ? -1 : ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  if (saved_err >= 0) log::SetOutput(saved_err);
  if (saved_out < 0 || ::dup2(out[1], STDOUT_FILENO) < 0 || ::dup2(err[1], STDERR_FILENO) < 0) {
    // Undone in this order: fd 2 is the original again before the log returns to it, and the log
    // has left saved_err before that is closed. Putting back a descriptor that was not yet
    // replaced changes nothing.
    if (saved_out >= 0) ::dup2(saved_out, STDOUT_FILENO);
    if (saved_err >= 0) ::dup2(saved_err, STDERR_FILENO);
    log::SetOutput(STDERR_FILENO);
    for (int fd : {out[0], out[1], err[0], err[1], saved_err, saved_out})
      if (fd >= 0) ::close(fd);
    return false;
  }
  ::close(out[1]);
  ::close(err[1]);
  out_read_ = out[0];
  err_read_ = err[0];
  loop.Watch(
      out_read_, [this] { return Read(out_read_, StdioData::STDOUT); }, this);
  loop.Watch(
      err_read_, [this] { return Read(err_read_, StdioData::STDERR); }, this);
  return true;
}

void StdioService::Push(StdioData::Channel channel, std::string data) {
  std::lock_guard<std::mutex> lock(mu_);
  // A stream goes idle only when the buffer is empty, and chunks are buffered only when no stream
  // is idle. So nothing older is waiting here, and writing directly keeps the order. One stream
  // gets the chunk, not all of them.
  if (!idle_.empty()) {
    Stream* stream = idle_.back();
    idle_.pop_back();
    stream->Write(Chunk{channel, std::move(data)});
    return;
  }
  buffered_ += data.size();
  chunks_.push_back(Chunk{channel, std::move(data)});
  // Read delivers at most 16384 bytes at a time, so 64 full chunks fill the 1048576 exactly and a
  // 65th pushes out the first. The newest chunk stays whatever its size.
  while (buffered_ > kMaxBuffered && chunks_.size() > 1) {
    buffered_ -= chunks_.front().data.size();
    chunks_.pop_front();
  }
}

bool StdioService::Read(int fd, StdioData::Channel channel) {
  char buf[16384];
  const ssize_t n = ::read(fd, buf, sizeof buf);
  if (n > 0) {
    Push(channel, std::string(buf, static_cast<size_t>(n)));
    return true;
  }
  // Zero is the end of the pipe and leaves errno alone, so errno counts only for a negative
  // result.
  return n < 0 && (errno == EINTR || errno == EAGAIN);
}

// Starts the finishes without waiting for them. A stream in the middle of a write finishes in
// OnWritten instead, and chunks still buffered are not sent. A second call, such as the
// destructor's, does nothing.
void StdioService::Stop() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (!stopping_) {
      stopping_ = true;
      for (Stream* stream : idle_) stream->Finish();
      idle_.clear();
    }
  }
}

}  // namespace plugin
