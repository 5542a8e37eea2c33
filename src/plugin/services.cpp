#include "plugin/services.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "plugin/log.h"

namespace plugin {
namespace {

// Bytes kept for a stream that nobody reads yet; older data goes first.
constexpr size_t kMaxBuffered = 1 << 20;

void CloseFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

namespace {
bool Known(const std::string& service) { return service.empty() || service == "plugin"; }
}  // namespace

grpc::Status HealthService::Check(grpc::ServerContext*, const grpc::health::v1::HealthCheckRequest* request,
                                  grpc::health::v1::HealthCheckResponse* response) {
  if (!Known(request->service())) return grpc::Status(grpc::StatusCode::NOT_FOUND, "unknown service");
  response->set_status(grpc::health::v1::HealthCheckResponse::SERVING);
  return grpc::Status::OK;
}

grpc::Status HealthService::Watch(grpc::ServerContext* context,
                                  const grpc::health::v1::HealthCheckRequest* request,
                                  grpc::ServerWriter<grpc::health::v1::HealthCheckResponse>* writer) {
  grpc::health::v1::HealthCheckResponse response;
  response.set_status(Known(request->service()) ? grpc::health::v1::HealthCheckResponse::SERVING
                                                : grpc::health::v1::HealthCheckResponse::SERVICE_UNKNOWN);
  if (!writer->Write(response)) return grpc::Status::OK;
  // The status never changes while we serve; the watcher waits until it leaves.
  while (!context->IsCancelled()) std::this_thread::sleep_for(std::chrono::milliseconds(200));
  return grpc::Status::OK;
}

grpc::Status BrokerService::StartStream(grpc::ServerContext*,
                                        grpc::ServerReaderWriter<ConnInfo, ConnInfo>* stream) {
  ConnInfo info;
  while (stream->Read(&info)) {
  }
  return grpc::Status::OK;
}

grpc::Status ControllerService::Shutdown(grpc::ServerContext*, const Empty*, Empty*) {
  if (on_shutdown_) on_shutdown_();
  return grpc::Status::OK;
}

StdioService::~StdioService() {
  Stop();
  CloseFd(out_read_);
  CloseFd(err_read_);
  CloseFd(wake_read_);
  CloseFd(wake_write_);
}

bool StdioService::Redirect() {
  int out[2], err[2], wake[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return false;
  if (::pipe2(err, O_CLOEXEC) != 0) {
    ::close(out[0]);
    ::close(out[1]);
    return false;
  }
  if (::pipe2(wake, O_CLOEXEC) != 0) {
    for (int fd : {out[0], out[1], err[0], err[1]}) ::close(fd);
    return false;
  }
  // Keep the originals open: Terraform still reads our log lines from the
  // real standard error. The log moves there before fd 2 changes, so that no
  // entry written meanwhile by another thread lands in the pipe.
  const int saved_err = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
  const int saved_out = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  if (saved_err >= 0) log::SetOutput(saved_err);
  if (saved_err < 0 || saved_out < 0 || ::dup2(out[1], STDOUT_FILENO) < 0 ||
      ::dup2(err[1], STDERR_FILENO) < 0) {
    if (saved_out >= 0) ::dup2(saved_out, STDOUT_FILENO);
    if (saved_err >= 0) ::dup2(saved_err, STDERR_FILENO);
    log::SetOutput(STDERR_FILENO);
    for (int fd : {out[0], out[1], err[0], err[1], wake[0], wake[1], saved_err, saved_out})
      if (fd >= 0) ::close(fd);
    return false;
  }
  ::close(out[1]);
  ::close(err[1]);
  out_read_ = out[0];
  err_read_ = err[0];
  wake_read_ = wake[0];
  wake_write_ = wake[1];
  pump_ = std::thread([this] { Pump(); });
  return true;
}

void StdioService::Push(StdioData::Channel channel, std::string data) {
  std::lock_guard<std::mutex> lock(mu_);
  buffered_ += data.size();
  chunks_.push_back(Chunk{channel, std::move(data)});
  while (buffered_ > kMaxBuffered && chunks_.size() > 1) {
    buffered_ -= chunks_.front().data.size();
    chunks_.pop_front();
  }
  ready_.notify_one();
}

void StdioService::Pump() {
  char buf[16384];
  pollfd fds[3] = {{out_read_, POLLIN, 0}, {err_read_, POLLIN, 0}, {wake_read_, POLLIN, 0}};
  int open = 2;
  while (open > 0) {
    if (::poll(fds, 3, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[2].revents != 0) return;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        Push(i == 0 ? StdioData::STDOUT : StdioData::STDERR, std::string(buf, static_cast<size_t>(n)));
      } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        fds[i].fd = -1;  // poll skips negative descriptors
        --open;
      }
    }
  }
}

void StdioService::Stop() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stopping_ = true;
  }
  ready_.notify_all();
  if (wake_write_ >= 0) {
    const char byte = 0;
    [[maybe_unused]] const ssize_t n = ::write(wake_write_, &byte, 1);
  }
  if (pump_.joinable()) pump_.join();
}

grpc::Status StdioService::StreamStdio(grpc::ServerContext* context, const google::protobuf::Empty*,
                                       grpc::ServerWriter<StdioData>* writer) {
  std::unique_lock<std::mutex> lock(mu_);
  while (true) {
    // The sync API tells of a cancelled call only when asked, hence the periodic look.
    ready_.wait_for(lock, std::chrono::milliseconds(200), [&] { return stopping_ || !chunks_.empty(); });
    if (stopping_ || context->IsCancelled()) return grpc::Status::OK;
    if (chunks_.empty()) continue;
    Chunk chunk = std::move(chunks_.front());
    chunks_.pop_front();
    buffered_ -= chunk.data.size();
    lock.unlock();
    StdioData message;
    message.set_channel(chunk.channel);
    message.set_data(std::move(chunk.data));
    const bool sent = writer->Write(message);
    lock.lock();
    if (!sent) return grpc::Status::OK;
  }
}

}  // namespace plugin
