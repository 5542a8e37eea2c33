#include "plugin/process.h"

#include <absl/synchronization/mutex.h>
#include <openssl/crypto.h>
#include <openssl/ssl.h>

#include <cstdlib>
#include <string_view>

namespace plugin {
namespace {

// gRPC's log, where OpenSSL's error texts would appear, is off unless the
// user asks for it (see PrepareGrpc).
bool GrpcLogsWanted() {
  const char* verbosity = std::getenv("GRPC_VERBOSITY");
  if (verbosity == nullptr) return false;
  const std::string_view v(verbosity);
  return !(v == "NONE" || v == "none");
}

}  // namespace

void PrepareProcess() {
  // Nothing we serve is configured through openssl.cnf: the certificates
  // are ours and Terraform's, the TLS versions and ciphers gRPC's. Reading
  // and applying that file cost a millisecond or more before the handshake.
  // OpenSSL's error texts, a table read from all over the binary into a hash
  // at start, serve only gRPC's log; without them the codes remain.
  // libssl's own start registers every cipher and digest under its legacy
  // names, a tenth of a millisecond that PrepareTls spends off this thread.
  OPENSSL_init_crypto(
      OPENSSL_INIT_NO_LOAD_CONFIG | (GrpcLogsWanted() ? 0 : OPENSSL_INIT_NO_LOAD_CRYPTO_STRINGS), nullptr);
  // Debian's abseil is built with its debug-mode deadlock detector on, which
  // records every lock order of gRPC's mutexes at run time.
  absl::SetMutexDeadlockDetectionMode(absl::OnDeadlockCycle::kIgnore);
}

void PrepareTls() {
  OPENSSL_init_ssl(OPENSSL_INIT_NO_LOAD_CONFIG | (GrpcLogsWanted() ? 0 : OPENSSL_INIT_NO_LOAD_SSL_STRINGS),
                   nullptr);
}

}  // namespace plugin

#ifdef QUERN_GRPC_SERVER_ONLY
// gRPC assembles its core from a list of registrations, most of them for
// clients: resolvers, load-balancing policies, xDS, proxies, client filters.
// A statically linked server that defines the list itself keeps only what
// serving needs, and the linker leaves the rest out: a smaller binary, and
// less of it touched and initialised at start-up. The order is gRPC's own.
// gRPC declares these in headers it does not install, so they are named by
// their symbols; a name that no longer exists fails the link.
#define QUERN_GRPC_REGISTRATION(name, symbol) void name(void* builder) __asm__(symbol)
namespace plugin::grpc_core_registrations {
QUERN_GRPC_REGISTRATION(
    EventEngineChannelArgPreconditioning,
    "_ZN17grpc_event_engine12experimental44RegisterEventEngineChannelArgPreconditioningEPN9grpc_"
    "core17CoreConfiguration7BuilderE");
QUERN_GRPC_REGISTRATION(
    HandshakerFactories,
    "_ZN9grpc_core35SecurityRegisterHandshakerFactoriesEPNS_17CoreConfiguration7BuilderE");
QUERN_GRPC_REGISTRATION(ChannelIdleFilters,
                        "_ZN9grpc_core26RegisterChannelIdleFiltersEPNS_17CoreConfiguration7BuilderE");
QUERN_GRPC_REGISTRATION(HttpFilters, "_ZN9grpc_core19RegisterHttpFiltersEPNS_17CoreConfiguration7BuilderE");
QUERN_GRPC_REGISTRATION(DeadlineFilter,
                        "_ZN9grpc_core22RegisterDeadlineFilterEPNS_17CoreConfiguration7BuilderE");
QUERN_GRPC_REGISTRATION(MessageSizeFilter,
                        "_ZN9grpc_core25RegisterMessageSizeFilterEPNS_17CoreConfiguration7BuilderE");
QUERN_GRPC_REGISTRATION(ResourceQuota,
                        "_ZN9grpc_core21RegisterResourceQuotaEPNS_17CoreConfiguration7BuilderE");
QUERN_GRPC_REGISTRATION(SecurityFilters,
                        "_ZN9grpc_core23RegisterSecurityFiltersEPNS_17CoreConfiguration7BuilderE");
QUERN_GRPC_REGISTRATION(Builtins, "_ZN9grpc_core16RegisterBuiltinsEPNS_17CoreConfiguration7BuilderE");

void BuildCoreConfiguration(void* builder) __asm__(
    "_ZN9grpc_core22BuildCoreConfigurationEPNS_17CoreConfiguration7BuilderE");
void BuildCoreConfiguration(void* builder) {
  EventEngineChannelArgPreconditioning(builder);
  HandshakerFactories(builder);
  ChannelIdleFilters(builder);
  HttpFilters(builder);
  DeadlineFilter(builder);
  MessageSizeFilter(builder);
  ResourceQuota(builder);
  SecurityFilters(builder);
  Builtins(builder);
}
}  // namespace plugin::grpc_core_registrations
#endif
