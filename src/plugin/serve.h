// The public entry of the serving layer: answers Terraform over the plugin
// protocol, version 5, until told to stop.
//
// How the serving layer fails: a provider's failures come in the records as
// diagnostics and go out as wire diagnostics. Set-up steps (socket, TLS)
// return support::Result; what fails while serving is logged, and Serve
// answers the process's exit status.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "plugin/provider_service.h"

namespace plugin {

struct ServeOptions {
  // A long-lived server for a developer to attach Terraform to by hand.
  bool debug = false;
  // Names the provider towards Terraform: the key of the reattach record.
  std::string provider_address = "registry.terraform.io/quern/quern";
  // Selects TF_LOG_PROVIDER_<NAME>; empty means the type, the last part of the address.
  std::string logging_name;
};

// Ignores SIGINT. Terraform sends Ctrl-C's interrupt to its whole process
// group and asks for cancellation through the protocol, so an interrupt at
// any moment of the start, the handshake line included, must not end the
// process: call this first in main. Debug mode takes SIGINT over later.
void IgnoreInterrupts();

// The malloc arenas that every thread of the process shares: the process
// entry sets them at start. Large calls run at most this many at once, as
// more would only wait for the arenas' locks.
inline constexpr int kMallocArenas = 2;

// Called once, when the provider service is registered.
using ProviderFactory = std::function<std::unique_ptr<ProviderService>()>;

// Normal mode: checks the magic cookie, prints the handshake line and serves
// until the controller's shutdown call. Debug mode: prints the reattach
// instructions and serves until an interrupt. Returns the process's exit
// status: 1 when the cookie is missing or wrong or too few file descriptors
// are left to serve (logged, before any handshake), otherwise 0, also when
// serving could not start (that is logged). With calls still running after
// the stop, the process ends at once.
int Serve(const ServeOptions& options, ProviderFactory factory);

}  // namespace plugin
