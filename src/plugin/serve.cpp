#include "plugin/serve.h"

#include <fcntl.h>
#include <grpc/grpc.h>
#include <grpc/support/log.h>
#include <grpcpp/security/server_credentials.h>
#include <grpcpp/server.h>
#include <grpcpp/server_builder.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "plugin/call_queue.h"
#include "plugin/event_engine.h"
#include "plugin/handshake.h"
#include "plugin/listener.h"
#include "plugin/log.h"
#include "plugin/process.h"
#include "plugin/provider_grpc.h"
#include "plugin/reflection.h"
#include "plugin/services.h"
#include "plugin/tls.h"

namespace plugin {
namespace {

std::optional<std::string_view> Env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string_view(value);
}

void WriteFd(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    text.remove_prefix(static_cast<size_t>(n));
  }
}

std::string LoggingName(const ServeOptions& options) {
  if (!options.logging_name.empty()) return options.logging_name;
  const size_t slash = options.provider_address.rfind('/');
  return slash == std::string::npos ? options.provider_address : options.provider_address.substr(slash + 1);
}

// gRPC's own lines become entries of our log, so that they neither break
// Terraform's reading of standard error nor land in the stdio stream.
void GrpcLog(gpr_log_func_args* args) {
  const log::Level level = args->severity == GPR_LOG_SEVERITY_ERROR  ? log::Level::Error
                           : args->severity == GPR_LOG_SEVERITY_INFO ? log::Level::Info
                                                                     : log::Level::Debug;
  log::Write(level, args->message ? args->message : "", {{"source", "grpc"}});
}

// Before gRPC starts. A client that fails the TLS handshake makes gRPC log
// an error line each time; only a user who asks for gRPC's logs gets them.
void PrepareGrpc() {
  if (std::getenv("GRPC_VERBOSITY") == nullptr) ::setenv("GRPC_VERBOSITY", "NONE", 0);
  gpr_set_log_function(GrpcLog);
  UseCompactEventEngine();
}

// What serving opens after start-up (socket, TLS files, gRPC's poller, the
// stdio pipes and their copies, the signal pipe) with room for Terraform's
// connection and one more.
constexpr int kDescriptorsToServe = 16;

// Under a low limit on open files the process would announce a server that
// then cannot accept its client; it fails before the handshake instead.
support::Error CheckDescriptorRoom() {
  std::vector<int> probes;
  support::Error error;
  while (static_cast<int>(probes.size()) < kDescriptorsToServe) {
    const int fd = ::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) {
      rlimit files{};
      ::getrlimit(RLIMIT_NOFILE, &files);
      error = "too many open files: serving needs " + std::to_string(kDescriptorsToServe) +
              " more file descriptors than are open at start, and the limit (RLIMIT_NOFILE) is " +
              std::to_string(files.rlim_cur);
      break;
    }
    probes.push_back(fd);
  }
  for (const int fd : probes) ::close(fd);
  return error;
}

// Calls that end within this after Shutdown end normally, the answer to
// Shutdown itself among them; the rest are cancelled, and their handlers get
// the second span to return.
constexpr std::chrono::milliseconds kCallGrace{10};
constexpr std::chrono::milliseconds kHandlerGrace{15};

class StopRequest {
 public:
  void Request() {
    std::lock_guard<std::mutex> lock(mu_);
    requested_ = true;
    cv_.notify_all();
  }
  void Wait() {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait(lock, [this] { return requested_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool requested_ = false;
};

// SIGINT through a self-pipe: the handler only writes a byte, a thread of
// ours does the rest. Normal mode logs and ignores each interrupt; debug
// mode ends the server on the first.
int g_interrupt_pipe[2] = {-1, -1};

extern "C" void OnInterrupt(int) {
  const int saved = errno;
  const char byte = 1;
  [[maybe_unused]] const ssize_t n = ::write(g_interrupt_pipe[1], &byte, 1);
  errno = saved;
}

bool HandleInterrupts(void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  return ::sigaction(SIGINT, &action, nullptr) == 0;
}

class Interrupts {
 public:
  // Catches SIGINT from now on; what arrives waits in the pipe until Start.
  // on_interrupt empty: log each interrupt and go on.
  explicit Interrupts(std::function<void()> on_interrupt) : on_interrupt_(std::move(on_interrupt)) {
    if (g_interrupt_pipe[0] < 0 && ::pipe2(g_interrupt_pipe, O_CLOEXEC) != 0) return;
    caught_ = HandleInterrupts(OnInterrupt);
  }
  void Start() {
    if (caught_) thread_ = std::thread([this] { Run(); });
  }
  ~Interrupts() {
    if (caught_) HandleInterrupts(on_interrupt_ ? SIG_DFL : SIG_IGN);
    if (thread_.joinable()) {
      const char quit = 0;
      [[maybe_unused]] const ssize_t n = ::write(g_interrupt_pipe[1], &quit, 1);
      thread_.join();
    }
  }

 private:
  void Run() {
    int count = 0;
    while (true) {
      char byte;
      const ssize_t n = ::read(g_interrupt_pipe[0], &byte, 1);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0 || byte == 0) return;
      if (on_interrupt_) {
        on_interrupt_();
        continue;
      }
      ++count;
      log::Write(log::Level::Trace, "plugin received interrupt signal, ignoring",
                 {{"count", std::to_string(count)}});
    }
  }
  std::function<void()> on_interrupt_;
  bool caught_ = false;
  std::thread thread_;
};

// The socket and, in normal mode, the TLS identity: everything the
// handshake line needs.
struct Prepared {
  Listener listener;
  std::optional<tls::ServerIdentity> identity;
};

std::optional<std::string_view> ClientCertEnv() {
  const std::optional<std::string_view> pem = Env("PLUGIN_CLIENT_CERT");
  return pem && !pem->empty() ? pem : std::nullopt;
}

std::optional<Prepared> Prepare(bool allow_tls) {
  auto listener = ListenPluginSocket(SocketSettingsFromEnv());
  if (!listener.ok()) {
    log::Write(log::Level::Error, "plugin init error", {{"error", listener.error()}});
    return std::nullopt;
  }
  Prepared prepared{std::move(listener.value()), std::nullopt};
  if (!allow_tls || !ClientCertEnv()) return prepared;
  auto identity = tls::GenerateServerIdentity();
  if (!identity.ok()) {
    log::Write(log::Level::Error, "failed to generate server certificate", {{"error", identity.error()}});
    return std::nullopt;
  }
  prepared.identity = std::move(identity.value());
  return prepared;
}

// The gRPC server behind our own listener. It is built on a thread of its
// own that starts before the handshake: gRPC's threads and event engine come
// up and the client's certificate is read while the main thread makes ours,
// and connections that arrive meanwhile wait in the socket's backlog.
class Server {
 public:
  Server(ProviderFactory factory, std::function<void()> on_failure, std::function<void()> on_shutdown_call,
         bool tls)
      : factory_(std::move(factory)),
        on_failure_(std::move(on_failure)),
        controller_(std::move(on_shutdown_call)) {
    provider_ = provider_promise_.get_future().share();
    started_ = started_promise_.get_future().share();
    builder_ = std::thread([this, tls] { Run(tls); });
  }

  ~Server() { Shutdown(); }

  StdioService& stdio() { return stdio_; }

  // Hands the socket and identity to the builder and returns at once.
  void Start(Prepared prepared) {
    listener_ = std::move(prepared.listener);
    handed_over_ = true;
    identity_.set_value(std::move(prepared.identity));
  }

  // Builds the provider beside the gRPC server; calls wait for it. Started
  // after the handshake line, which it would only delay.
  void BuildProvider() {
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

  // Waits until the server accepts calls; an error if it never will.
  support::Error WaitStarted(std::chrono::milliseconds limit) {
    if (started_.wait_for(limit) != std::future_status::ready) return "timeout";
    return started_.get();
  }

  // Stops accepting, cancels every call (streams included) and removes the
  // socket file. False when calls of the provider were still running after
  // the grace: the socket is gone all the same, and the caller ends the
  // process without waiting for them, as Terraform kills a plugin that takes
  // longer than 2 s.
  bool Shutdown() {
    if (stopped_.exchange(true)) return true;
    if (!handed_over_) identity_.set_value(std::nullopt);  // the builder gives up
    stdio_.Stop();
    if (listener_.fd() >= 0) ::shutdown(listener_.fd(), SHUT_RDWR);
    if (builder_.joinable()) builder_.join();
    bool finished = true;
    if (server_) {
      auto done = std::make_shared<std::promise<void>>();
      std::future<void> stopped = done->get_future();
      std::thread closer([this, done] {
        server_->Shutdown(std::chrono::system_clock::now() + kCallGrace);
        server_->Wait();
        queue_.Stop();
        done->set_value();
      });
      finished = stopped.wait_for(kCallGrace + kHandlerGrace) == std::future_status::ready;
      if (finished) {
        closer.join();
      } else {
        closer.detach();
      }
    }
    listener_.Close();
    return finished;
  }

 private:
  void Run(bool tls) {
    grpc_init();  // held for the life of the process
    WarmEventEngine();
    std::string client_roots;
    if (tls) client_roots = tls::ClientCertificates(ClientCertEnv().value_or(""));
    grpc::ServerBuilder builder;
    Configure(builder);
    std::optional<tls::ServerIdentity> identity = identity_.get_future().get();
    if (stopped_) {
      started_promise_.set_value("stopped before start");
      return;
    }
    support::Error error = Build(builder, identity, std::move(client_roots));
    started_promise_.set_value(error);
    if (error) {
      log::Write(log::Level::Error, "plugin server failed to start", {{"error", *error}});
      if (on_failure_) on_failure_();
      return;
    }
    AcceptLoop();
  }

  // gRPC makes its default event engine, with a thread pool, for the first
  // server; a server made and dropped here gets that done early.
  static void WarmEventEngine() {
    grpc_server* warm = grpc_server_create(nullptr, nullptr);
    grpc_server_destroy(warm);
  }

  // Everything that needs no credentials.
  void Configure(grpc::ServerBuilder& builder) {
    builder.SetMaxReceiveMessageSize(INT_MAX);
    builder.SetMaxSendMessageSize(INT_MAX);
    provider_service_ = std::make_unique<ProviderGrpc>(provider_);
    builder.RegisterService(provider_service_.get());
    builder.RegisterService(&health_);
    builder.RegisterService(&broker_);
    builder.RegisterService(&controller_);
    builder.RegisterService(&stdio_);
    builder.RegisterService(&reflection_);
    queue_.Attach(builder);
  }

  support::Error Build(grpc::ServerBuilder& builder, const std::optional<tls::ServerIdentity>& identity,
                       std::string roots) {
    std::shared_ptr<grpc::ServerCredentials> credentials;
    if (identity) {
      if (roots.empty()) {
        log::Write(log::Level::Error, "client cert provided but failed to parse");
        // Trust only our own certificate: nobody else holds its key, so every client is refused.
        roots = identity->cert_pem;
      }
      grpc::SslServerCredentialsOptions ssl(GRPC_SSL_REQUEST_AND_REQUIRE_CLIENT_CERTIFICATE_AND_VERIFY);
      ssl.pem_root_certs = std::move(roots);
      ssl.pem_key_cert_pairs.push_back({identity->key_pem, identity->cert_pem});
      credentials = grpc::SslServerCredentials(ssl);
    } else {
      credentials = grpc::InsecureServerCredentials();
    }

    acceptor_ = builder.experimental().AddExternalConnectionAcceptor(
        grpc::ServerBuilder::experimental_type::ExternalConnectionType::FROM_FD, credentials);
    server_ = builder.BuildAndStart();
    if (!server_) return "the gRPC server did not start";
    provider_service_->Listen(&queue_);
    health_.Listen(&queue_);
    broker_.Listen(&queue_);
    controller_.Listen(&queue_);
    stdio_.Listen(&queue_);
    reflection_.Listen(&queue_);
    queue_.Start();
    return std::nullopt;
  }

  void AcceptLoop() {
    while (true) {
      const int fd = ::accept4(listener_.fd(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
          continue;
        }
        return;  // the listener was shut down
      }
      grpc::experimental::ExternalConnectionAcceptor::NewConnectionParameters connection;
      connection.listener_fd = listener_.fd();
      connection.fd = fd;
      acceptor_->HandleNewConnection(&connection);
    }
  }

  ProviderFactory factory_;
  std::function<void()> on_failure_;
  std::promise<std::shared_ptr<ProviderService>> provider_promise_;
  std::shared_future<std::shared_ptr<ProviderService>> provider_;
  std::future<void> provider_build_;
  std::unique_ptr<ProviderGrpc> provider_service_;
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
  bool handed_over_ = false;
  std::atomic<bool> stopped_{false};
};

// After Shutdown with calls still running: nothing they do outlives the
// process, so it ends without them.
[[noreturn]] void EndNow() {
  log::Close();
  std::_Exit(0);
}

handshake::VersionChoice NegotiateVersion() {
  handshake::VersionChoice choice = handshake::NegotiateVersion(Env("PLUGIN_PROTOCOL_VERSIONS"));
  for (const std::string& complaint : choice.complaints) WriteFd(STDERR_FILENO, complaint);
  return choice;
}

int ServeNormal(ProviderFactory factory) {
  if (!handshake::CookieMatches(Env(std::string(handshake::kCookieKey).c_str()))) {
    WriteFd(STDERR_FILENO, handshake::kNotAPluginMessage);
    return 1;
  }
  if (support::Error error = CheckDescriptorRoom()) {
    log::Write(log::Level::Error, "plugin init error", {{"error", *error}});
    return 1;
  }
  PrepareGrpc();
  const bool tls = ClientCertEnv().has_value();
  if (tls) tls::PrepareRandom();
  StopRequest stop;
  Server server(
      std::move(factory), [&stop] { stop.Request(); }, [&stop] { stop.Request(); }, tls);

  const handshake::VersionChoice version = NegotiateVersion();
  std::optional<Prepared> prepared = Prepare(/*allow_tls=*/true);
  if (!prepared) return 0;

  const handshake::Endpoint endpoint{"unix", prepared->listener.path()};
  log::Write(log::Level::Debug, "plugin address",
             {{"address", endpoint.address}, {"network", endpoint.network}});
  const std::optional<std::string_view> multiplex = Env("PLUGIN_MULTIPLEX_GRPC");
  const std::string cert = prepared->identity ? prepared->identity->cert_der_base64 : std::string();
  const std::string line = handshake::Line(version.version, endpoint, cert, multiplex && !multiplex->empty());
  // The builder takes over before the line goes out: the writer may lose its
  // processor to Terraform the moment the line arrives. Interrupts from
  // then on are counted in the log.
  server.Start(std::move(*prepared));
  Interrupts interrupts(nullptr);
  // One write(2) of the whole line: nothing is buffered, so nothing needs flushing.
  WriteFd(STDOUT_FILENO, line);
  server.BuildProvider();

  server.stdio().Redirect();
  interrupts.Start();
  stop.Wait();
  if (!server.Shutdown()) EndNow();
  return 0;
}

int ServeDebug(const ServeOptions& options, ProviderFactory factory) {
  const handshake::VersionChoice version = NegotiateVersion();
  if (support::Error error = CheckDescriptorRoom()) {
    log::Write(log::Level::Error, "plugin init error", {{"error", *error}});
    return 1;
  }
  StopRequest stop;
  Interrupts interrupts([&stop] { stop.Request(); });
  interrupts.Start();
  PrepareGrpc();
  Server server(
      std::move(factory), nullptr, [&stop] { stop.Request(); }, /*tls=*/false);

  // Reattached providers get no TLS: Terraform dials them in plaintext.
  std::optional<Prepared> prepared = Prepare(/*allow_tls=*/false);
  // A start that fails never hands over a reattach record, which is what the time limit reports.
  constexpr const char* kNoRecord =
      "[ERROR] Error starting provider: timeout waiting on reattach configuration";
  if (!prepared) {
    log::Standard(kNoRecord);
    return 0;
  }
  handshake::ReattachConfig config;
  config.protocol_version = version.version;
  config.pid = ::getpid();
  config.addr = {"unix", prepared->listener.path()};
  log::Write(log::Level::Debug, "plugin address", {{"address", config.addr.address}, {"network", "unix"}});
  server.Start(std::move(*prepared));
  server.BuildProvider();
  if (server.WaitStarted(std::chrono::seconds(2))) {
    log::Standard(kNoRecord);
    return 0;
  }
  WriteFd(STDOUT_FILENO,
          handshake::ReattachInstructions(handshake::ReattachJson(options.provider_address, config)));
  stop.Wait();
  if (!server.Shutdown()) EndNow();
  return 0;
}

}  // namespace

void IgnoreInterrupts() { HandleInterrupts(SIG_IGN); }

int Serve(const ServeOptions& options, ProviderFactory factory) {
  PrepareProcess();
  log::SetProviderName(LoggingName(options));
  return options.debug ? ServeDebug(options, std::move(factory)) : ServeNormal(std::move(factory));
}

}  // namespace plugin
