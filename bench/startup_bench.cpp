// Start-up of the provider as Terraform sees it: from exec to the handshake
// line (mutual TLS on), from exec to the first answered GetSchema over a
// fresh mTLS connection, and resident memory after the handshake.
//
// The binaries come from QUERN_BENCH_BINARIES, "label=path,label=path"
// (default: dev=build/terraform-provider-quern). Run with, e.g.,
//   QUERN_BENCH_BINARIES=dev=build/terraform-provider-quern,static=build-static/terraform-provider-quern \
//     build/bench/startup_bench --benchmark_repetitions=25
// and read the *_median rows: handshake_ms, schema_ms (also the manual time)
// and rss_mb (after the handshake), rss_schema_mb (after GetSchema).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <grpc/grpc.h>
#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "grpc_controller.grpc.pb.h"
#include "tfplugin5.grpc.pb.h"

// Starts each listed provider binary as a child process, reads the handshake line from its
// standard output, connects to the socket named there and asks for the schema. Every round then
// shuts the provider down and waits for it, so the next one starts a new process. Trust is set up
// in both directions: the client certificate goes to the provider through the environment, and the
// provider's own certificate comes back in the handshake line. Times are taken by hand from just
// before the spawn.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// Both parts are PEM text. The certificate is used twice, in the provider's environment and on the
// channel, and the two have to be the same.
struct ClientCert {
  std::string cert_pem, key_pem;
};

// A client certificate as go-plugin's client makes it: ECDSA P-521, self-signed, localhost.
ClientCert MakeClientCert() {
  EVP_PKEY* key = EVP_EC_gen("P-521");
  X509* cert = X509_new();
  X509_set_version(cert, X509_VERSION_3);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
  // Valid from 30 seconds ago, which allows for small clock differences, until one day from now.
  X509_gmtime_adj(X509_getm_notBefore(cert), -30);
  X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("localhost"),
                             -1, -1, 0);
  // Issuer and subject are the same name, and the key signs its own certificate.
  X509_set_issuer_name(cert, name);
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  for (auto [nid, value] :
       {std::pair{NID_basic_constraints, "critical,CA:TRUE"},
        std::pair{NID_key_usage, "critical,digitalSignature,keyEncipherment,keyAgreement,keyCertSign"},
        std::pair{NID_ext_key_usage, "clientAuth,serverAuth"},
        std::pair{NID_subject_alt_name, "DNS:localhost"}}) {
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    // X509_add_ext stores a copy, so the extension is still ours to free.
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
  }
  // Signing comes last, because the signature covers the fields and extensions set above.
  X509_sign(cert, key, EVP_sha512());
  BIO* c = BIO_new(BIO_s_mem());
  BIO* k = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(c, cert);
  PEM_write_bio_PrivateKey(k, key, nullptr, nullptr, 0, nullptr, nullptr);
  char* data;
  ClientCert out;
  // The pointer leads into the BIO's own memory, so the text is copied out before the BIO is
  // freed.
  long n = BIO_get_mem_data(c, &data);
  out.cert_pem.assign(data, static_cast<size_t>(n));
  n = BIO_get_mem_data(k, &data);
  out.key_pem.assign(data, static_cast<size_t>(n));
  BIO_free(c);
  BIO_free(k);
  X509_free(cert);
  EVP_PKEY_free(key);
  return out;
}

// Expects base64 without padding, as the handshake line carries it. Returns an empty string when
// the text does not decode or holds no certificate.
std::string PemFromBase64Der(const std::string& b64) {
  // Fills up to a multiple of four: 10 characters get two '=', 12 get none.
  std::string padded = b64 + std::string((4 - b64.size() % 4) % 4, '=');
  std::vector<unsigned char> der(padded.size());
  const int n = EVP_DecodeBlock(der.data(), reinterpret_cast<const unsigned char*>(padded.data()),
                                static_cast<int>(padded.size()));
  if (n < 0) return {};
  const unsigned char* p = der.data();
  // EVP_DecodeBlock counts the padding as decoded bytes, so it is taken off again: "TWE=" reports
  // 3 bytes, of which 2 are real. d2i_X509 moves the pointer it is given, hence the separate p.
  X509* cert = d2i_X509(nullptr, &p, n - static_cast<int>(padded.size() - b64.size()));
  if (!cert) return {};
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, cert);
  char* data;
  const long len = BIO_get_mem_data(bio, &data);
  std::string pem(data, static_cast<size_t>(len));
  BIO_free(bio);
  X509_free(cert);
  return pem;
}

// Reads the kernel's figure in kB, so 20480 becomes 20. Gives 0 when the process is gone or the
// line is absent, so it has to be called while the provider runs.
double RssMb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::strtod(line.c_str() + 6, nullptr) / 1024.0;
  return 0;
}

// Keeps empty pieces, so positions stay fixed: "a||b" gives three pieces, and an empty string
// gives one empty piece.
std::vector<std::string> Split(const std::string& s, char sep) {
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t at; (at = s.find(sep, start)) != std::string::npos; start = at + 1)
    out.push_back(s.substr(start, at - start));
  out.push_back(s.substr(start));
  return out;
}

void Startup(benchmark::State& state, const std::string& binary) {
  // Made once for all binaries and repetitions, outside the measured time.
  static const ClientCert client = MakeClientCert();
  const std::string socket_dir = std::filesystem::temp_directory_path() / "quern-startup-bench";
  std::filesystem::create_directories(socket_dir);
  const std::string work_dir = socket_dir + "/work";
  std::filesystem::create_directories(work_dir);

  std::vector<std::string> env_strings;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    // Plugin and Terraform settings of the calling shell are dropped, so that only the values
    // added below reach the provider.
    if (entry.rfind("PLUGIN_", 0) != 0 && entry.rfind("TF_", 0) != 0) env_strings.push_back(entry);
  }
  env_strings.push_back(
      "TF_PLUGIN_MAGIC_COOKIE=d602bf8f470bc67ca7faa0386276bbdd4330efaf76d1a219cb4d6991ca9872b2");
  env_strings.push_back("PLUGIN_PROTOCOL_VERSIONS=5,6");
  env_strings.push_back("PLUGIN_MIN_PORT=10000");
  env_strings.push_back("PLUGIN_MAX_PORT=25000");
  env_strings.push_back("PLUGIN_UNIX_SOCKET_DIR=" + socket_dir);
  env_strings.push_back("PLUGIN_CLIENT_CERT=" + client.cert_pem);
  std::vector<char*> envp;
  // These pointers lead into env_strings, which must not change from here on.
  for (std::string& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);

  for (auto _ : state) {
    int out[2];
    // Close-on-exec keeps both pipe ends out of the provider; the copy that dup2 makes on standard
    // output does not inherit the flag.
    if (pipe2(out, O_CLOEXEC) != 0) return state.SkipWithError("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addchdir_np(&actions, work_dir.c_str());
    char* argv[] = {const_cast<char*>(binary.c_str()), nullptr};

    const Clock::time_point start = Clock::now();
    pid_t pid;
    const int spawned = posix_spawn(&pid, binary.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // With the parent's write end open, read would never report end of file if the provider died
    // early.
    close(out[1]);
    if (spawned != 0) {
      close(out[0]);
      return state.SkipWithError(("cannot start " + binary).c_str());
    }
    std::string line;
    char buf[4096];
    // The line may arrive in pieces. A wait of over 10 seconds, an error or end of file leaves the
    // loop, and the field check below then deals with an incomplete line.
    while (line.find('\n') == std::string::npos) {
      pollfd p{out[0], POLLIN, 0};
      if (poll(&p, 1, 10000) <= 0) break;
      const ssize_t n = read(out[0], buf, sizeof buf);
      if (n <= 0) break;
      line.append(buf, static_cast<size_t>(n));
    }
    // Taken before the memory is read, so that work is not in handshake_ms. It does fall within
    // schema_ms, as do decoding the certificate and opening the channel.
    const Clock::time_point handshake = Clock::now();
    const double rss = RssMb(pid);
    const std::vector<std::string> fields = Split(line.substr(0, line.find('\n')), '|');
    // Field 3 is the socket path and field 5 the server certificate, counted from 0. A line that
    // ends in an empty sixth field is refused, since there would be nothing to verify the server
    // with.
    if (fields.size() < 6 || fields[5].empty()) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
      close(out[0]);
      return state.SkipWithError(("no mTLS handshake line from " + binary + ": " + line).c_str());
    }

    grpc::SslCredentialsOptions ssl;
    ssl.pem_root_certs = PemFromBase64Der(fields[5]);
    ssl.pem_private_key = client.key_pem;
    ssl.pem_cert_chain = client.cert_pem;
    grpc::ChannelArguments args;
    // The target is a socket path, so the name to check against the certificate has to be given.
    args.SetSslTargetNameOverride("localhost");
    args.SetMaxReceiveMessageSize(-1);
    auto channel = grpc::CreateCustomChannel("unix:" + fields[3], grpc::SslCredentials(ssl), args);
    auto provider = tfplugin5::Provider::NewStub(channel);
    grpc::ClientContext context;
    context.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(10));
    // The call waits for the connection instead of failing on a first refused attempt; the
    // deadline above bounds that wait.
    context.set_wait_for_ready(true);
    tfplugin5::GetProviderSchema_Response schema;
    const grpc::Status status =
        provider->GetSchema(&context, tfplugin5::GetProviderSchema_Request(), &schema);
    const Clock::time_point answered = Clock::now();
    const double rss_schema = RssMb(pid);

    grpc::ClientContext shutdown_context;
    shutdown_context.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(2));
    plugin::Empty empty;
    plugin::GRPCController::NewStub(channel)->Shutdown(&shutdown_context, empty, &empty);
    int wstatus = 0;
    // Blocks until the provider has exited. The schema status is looked at only after this, so a
    // failed call leaves no child behind.
    waitpid(pid, &wstatus, 0);
    close(out[0]);
    if (!status.ok()) return state.SkipWithError(("GetSchema failed: " + status.error_message()).c_str());

    const double schema_seconds = std::chrono::duration<double>(answered - start).count();
    // Needed by UseManualTime in main, which reports this value as the time of the round.
    state.SetIterationTime(schema_seconds);
    state.counters["handshake_ms"] = std::chrono::duration<double, std::milli>(handshake - start).count();
    state.counters["schema_ms"] = schema_seconds * 1000;
    state.counters["rss_mb"] = rss;
    state.counters["rss_schema_mb"] = rss_schema;
  }
}

}  // namespace

int main(int argc, char** argv) {
  // The client stays initialised across runs, as Terraform's does.
  grpc_init();
  const char* list = std::getenv("QUERN_BENCH_BINARIES");
  // A variable that is set but empty counts as not set.
  const std::string binaries = list && *list ? list : "dev=build/terraform-provider-quern";
  for (const std::string& item : Split(binaries, ',')) {
    const size_t eq = item.find('=');
    // Splits at the first '=', so a path may contain more of them. An item without one serves as
    // both label and path.
    const std::string label = eq == std::string::npos ? item : item.substr(0, eq);
    // Absolute, since the provider starts in a working directory of its own.
    const std::string path = std::filesystem::absolute(eq == std::string::npos ? item : item.substr(eq + 1));
    // One iteration is one process start, so the aggregates are taken over 25 separate starts.
    benchmark::RegisterBenchmark(("Startup/" + label).c_str(), Startup, path)
        ->UseManualTime()
        ->Iterations(1)
        ->Repetitions(25)
        ->ReportAggregatesOnly(true)
        ->Unit(benchmark::kMillisecond);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
