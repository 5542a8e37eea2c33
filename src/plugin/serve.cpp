#include "plugin/serve.h"

#include <fcntl.h>
#include <grpc/support/log.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include "plugin/event_engine.h"
#include "plugin/grpc_server.h"
#include "plugin/handshake.h"
#include "plugin/interrupts.h"
#include "plugin/listener.h"
#include "plugin/log.h"
#include "plugin/process.h"
#include "plugin/tls.h"
#include "support/poll_loop.h"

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
// stdio pipes and their copies, the signal pipe, the background loop's eventfd)
// with room for Terraform's connection and one more.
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

// The process's background loop, from the handshake on, also serves
// everything of ours that only waits on a descriptor: new connections, the
// stdio pipes, interrupts. The main thread serves the calls until a stop
// and its shutdown are over; then the loop lets go of what is ours.
void Run(support::PollLoop& loop, GrpcServer& server, Interrupts& interrupts, bool redirect) {
  loop.Call([&] {
    if (redirect) server.stdio().Redirect(loop);
    interrupts.ServeOn(loop);
    server.ServeOn(loop);
  });
  server.Serve();
  loop.Call([&] {
    loop.Forget(&server.stdio());
    loop.Forget(&interrupts);
  });
}

// Null, logged, when it could not start.
support::PollLoop* BackgroundLoop() {
  support::PollLoop* loop = support::ProcessLoop();
  if (loop == nullptr) log::Write(log::Level::Error, "plugin init error", {{"error", std::strerror(errno)}});
  return loop;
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
  support::PollLoop* loop = BackgroundLoop();
  if (loop == nullptr) return 1;
  const std::optional<std::string_view> client_cert = ClientCertEnv();
  if (client_cert) tls::PrepareOpenSsl();
  GrpcServer server(std::move(factory), /*stop_on_failure=*/true, std::optional<std::string>(client_cert));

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

  Run(*loop, server, interrupts, /*redirect=*/true);
  return 0;
}

int ServeDebug(const ServeOptions& options, ProviderFactory factory) {
  const handshake::VersionChoice version = NegotiateVersion();
  if (support::Error error = CheckDescriptorRoom()) {
    log::Write(log::Level::Error, "plugin init error", {{"error", *error}});
    return 1;
  }
  support::PollLoop* loop = BackgroundLoop();
  if (loop == nullptr) return 1;
  // Caught from here on; the first ends the server once it serves.
  GrpcServer* to_stop = nullptr;
  Interrupts interrupts([&to_stop] { to_stop->Stop(); });
  PrepareGrpc();
  GrpcServer server(std::move(factory), /*stop_on_failure=*/false, /*client_cert=*/std::nullopt);
  to_stop = &server;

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
  Run(*loop, server, interrupts, /*redirect=*/false);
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
