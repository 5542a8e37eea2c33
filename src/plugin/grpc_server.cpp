#include "plugin/grpc_server.h"

#include <fcntl.h>
#include <grpc/grpc.h>
#include <grpcpp/security/server_credentials.h>
#include <sys/socket.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "plugin/log.h"

namespace plugin {

// gRPC keeps an executor thread for name resolution, which a server handed
// its connections by us never asks for; without its thread a resolution
// would run on the caller's. gRPC does not install the header of this
// internal API, so it is named by its symbols (as in process.cpp).
namespace grpc_executor {
void SetThreadingAll(bool) __asm__("_ZN9grpc_core8Executor15SetThreadingAllEb");
void SetThreadingDefault(bool) __asm__("_ZN9grpc_core8Executor19SetThreadingDefaultEb");
}  // namespace grpc_executor

namespace {

// Calls that end within this after the answer to Shutdown end normally; the
// rest are cancelled, and their streams and handlers on the queue's thread get
// the second span to wind up.
constexpr std::chrono::milliseconds kCallGrace{10};
constexpr std::chrono::milliseconds kHandlerGrace{15};

// gRPC reads a connection into buffers of up to this, and the unread part
// of any call's request keeps the whole buffer it came in.
constexpr int kReadChunk = 256 << 10;

// After Shutdown with calls still running: nothing they do outlives the
// process, so it ends without them.
[[noreturn]] void EndNow() {
  log::Close();
  std::_Exit(0);
}

void StopResolverThread() {
  grpc_executor::SetThreadingAll(false);
  grpc_executor::SetThreadingDefault(true);
}

}  // namespace

GrpcServer::GrpcServer(ProviderFactory factory, bool stop_on_failure, std::optional<std::string> client_cert)
    : factory_(std::move(factory)),
      stop_on_failure_(stop_on_failure),
      client_cert_(std::move(client_cert)),
      controller_([this] { Stop(); }) {
  provider_ = provider_promise_.get_future().share();
  started_ = started_promise_.get_future().share();
  builder_ = std::thread([this] { Run(); });
}

GrpcServer::~GrpcServer() {
  {
    std::lock_guard<std::mutex> lock(stop_mu_);
    if (stopper_.joinable()) stopper_.join();
  }
  Shutdown();
}

void GrpcServer::Start(Prepared prepared) {
  listener_ = std::move(prepared.listener);
  handed_over_ = true;
  identity_.set_value(std::move(prepared.identity));
}

void GrpcServer::BuildProvider() {
  provider_build_ = std::async(std::launch::async, [this] {
    std::shared_ptr<ProviderService> provider;
    try {
      if (factory_) provider = factory_();
    } catch (const std::exception& e) {
      log::Write(log::Level::Error, "provider construction failed", {{"error", e.what()}});
    } catch (...) {
      log::Write(log::Level::Error, "provider construction failed");
    }
    provider_promise_.set_value(std::move(provider));
  });
}

support::Error GrpcServer::WaitStarted(std::chrono::milliseconds limit) {
  if (started_.wait_for(limit) != std::future_status::ready) return "timeout";
  return started_.get();
}

void GrpcServer::ServeOn(support::PollLoop& loop) {
  std::lock_guard<std::mutex> lock(serve_mu_);
  loop_ = &loop;
  if (serving_) Accept(loop);
}

void GrpcServer::Serve() {
  if (!started_.get()) queue_.Serve();
  stop_done_.get_future().wait();
  std::lock_guard<std::mutex> lock(stop_mu_);
  if (stopper_.joinable()) stopper_.join();
}

void GrpcServer::Stop() {
  std::lock_guard<std::mutex> lock(stop_mu_);
  if (stop_requested_) return;
  stop_requested_ = true;
  try {
    stopper_ = std::thread([this] {
      if (!Shutdown()) EndNow();
      stop_done_.set_value();
    });
  } catch (...) {
    // No thread to shut down on: the process ends without the grace.
    EndNow();
  }
}

void GrpcServer::Accept(support::PollLoop& loop) {
  const int flags = ::fcntl(listener_.fd(), F_GETFL);
  // A connection given up between poll and accept must not block the loop.
  if (flags < 0 || ::fcntl(listener_.fd(), F_SETFL, flags | O_NONBLOCK) != 0) {
    log::Write(log::Level::Error, "plugin server cannot accept", {{"error", std::strerror(errno)}});
    return;
  }
  loop.Watch(
      listener_.fd(), [this] { return AcceptPending(); }, this);
}

bool GrpcServer::Shutdown() {
  if (stopped_.exchange(true)) return true;
  // The grace counts from here, whatever the steps before the server's own shutdown take.
  const auto call_grace_end = std::chrono::steady_clock::now() + kCallGrace;
  const auto server_deadline = std::chrono::system_clock::now() + kCallGrace;
  if (!handed_over_) identity_.set_value(std::nullopt);  // the builder gives up
  stdio_.Stop();
  if (listener_.fd() >= 0) ::shutdown(listener_.fd(), SHUT_RDWR);
  listener_.Unlink();
  // Work that waits for a thread could not end within the grace.
  queue_.DropWaiting();
  if (builder_.joinable()) builder_.join();
  // The loop lets go of the listener before it closes.
  support::PollLoop* loop = nullptr;
  {
    std::lock_guard<std::mutex> lock(serve_mu_);
    loop = loop_;
  }
  if (loop != nullptr) loop->Call([this, loop] { loop->Forget(this); });
  bool finished = true;
  if (server_) {
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> stopped = done->get_future();
    std::thread closer([this, done, server_deadline] {
      server_->Shutdown(server_deadline);
      server_->Wait();
      queue_.Stop();
      done->set_value();
    });
    finished = stopped.wait_until(call_grace_end) == std::future_status::ready;
    // Work still under way past the grace has no call left to answer: the
    // server has cancelled them all, and waiting for it gains nothing.
    if (!finished && !queue_.WorkingAside())
      finished = stopped.wait_until(call_grace_end + kHandlerGrace) == std::future_status::ready;
    if (finished) {
      closer.join();
    } else {
      closer.detach();
    }
  }
  listener_.Close();
  return finished;
}

void GrpcServer::Run() {
  grpc_init();  // held for the life of the process
  StopResolverThread();
  WarmEventEngine();
  std::string client_roots;
  if (client_cert_) client_roots = tls::ClientCertificates(*client_cert_);
  grpc::ServerBuilder builder;
  Configure(builder);
  std::optional<tls::ServerIdentity> identity = identity_.get_future().get();
  if (stopped_) {
    started_promise_.set_value("stopped before start");
    return;
  }
  support::Error error = Build(builder, identity, std::move(client_roots));
  if (!error) {
    std::lock_guard<std::mutex> lock(serve_mu_);
    serving_ = true;
    if (loop_ != nullptr) loop_->Post([this, loop = loop_] { Accept(*loop); });
  }
  started_promise_.set_value(error);
  if (error) {
    log::Write(log::Level::Error, "plugin server failed to start", {{"error", *error}});
    if (stop_on_failure_) Stop();
  }
}

// gRPC makes its default event engine, with a thread pool, for the first
// server; a server made and dropped here gets that done early.
void GrpcServer::WarmEventEngine() {
  grpc_server* warm = grpc_server_create(nullptr, nullptr);
  grpc_server_destroy(warm);
}

// Everything that needs no credentials.
void GrpcServer::Configure(grpc::ServerBuilder& builder) {
  builder.SetMaxReceiveMessageSize(INT_MAX);
  builder.SetMaxSendMessageSize(INT_MAX);
  // A call whose request is not read yet may receive up to the initial
  // window; grown by bandwidth probes it would let each such call's request
  // arrive into memory after all. A read in progress is granted what its
  // message needs.
  builder.AddChannelArgument(GRPC_ARG_HTTP2_BDP_PROBE, 0);
  builder.AddChannelArgument(GRPC_ARG_TCP_MAX_READ_CHUNK_SIZE, kReadChunk);
  provider_service_ = std::make_unique<ProviderGrpc>(provider_);
  builder.RegisterService(provider_service_.get());
  builder.RegisterService(&health_);
  builder.RegisterService(&broker_);
  builder.RegisterService(&controller_);
  builder.RegisterService(&stdio_);
  builder.RegisterService(&reflection_);
  unread_.Attach(builder);
  queue_.Attach(builder);
}

support::Error GrpcServer::Build(grpc::ServerBuilder& builder,
                                 const std::optional<tls::ServerIdentity>& identity, std::string roots) {
  std::shared_ptr<grpc::ServerCredentials> credentials;
  if (identity) {
    if (roots.empty()) {
      log::Write(log::Level::Error, "client cert provided but failed to parse");
      // Trust only our own certificate: nobody else holds its key, so every client is refused.
      roots = identity->cert_pem;
    }
    grpc::SslServerCredentialsOptions ssl(GRPC_SSL_REQUEST_AND_REQUIRE_CLIENT_CERTIFICATE_AND_VERIFY);
    ssl.pem_root_certs = std::move(roots);
    ssl.pem_key_cert_pairs.push_back({tls::GrpcPrivateKey(identity->key_pem), identity->cert_pem});
    credentials = grpc::SslServerCredentials(ssl);
  } else {
    credentials = grpc::InsecureServerCredentials();
  }

  acceptor_ = builder.experimental().AddExternalConnectionAcceptor(
      grpc::ServerBuilder::experimental_type::ExternalConnectionType::FROM_FD, credentials);
  server_ = builder.BuildAndStart();
  tls::FinishGrpcKeyLoads();
  if (!server_) return "the gRPC server did not start";
  provider_service_->Listen(&queue_, &unread_);
  health_.Listen(&queue_);
  broker_.Listen(&queue_);
  controller_.Listen(&queue_);
  stdio_.Listen(&queue_);
  reflection_.Listen(&queue_);
  unread_.Listen(&queue_);
  queue_.Start();
  return std::nullopt;
}

bool GrpcServer::AcceptPending() {
  while (true) {
    const int fd = ::accept4(listener_.fd(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (errno == EAGAIN) return true;
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        // The connection waits in the backlog; poll would report it again at once.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return true;
      }
      return false;  // the listener was shut down
    }
    grpc::experimental::ExternalConnectionAcceptor::NewConnectionParameters connection;
    connection.listener_fd = listener_.fd();
    connection.fd = fd;
    acceptor_->HandleNewConnection(&connection);
  }
}

}  // namespace plugin
