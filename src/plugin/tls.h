// Automatic mutual TLS: the server's one-time certificate and the client
// certificate that Terraform hands over in PLUGIN_CLIENT_CERT.
#pragma once

#include <string>
#include <string_view>

#include "support/result.h"

namespace plugin::tls {

struct ServerIdentity {
  std::string cert_pem;
  std::string key_pem;          // never logged
  std::string cert_der_base64;  // standard alphabet, no padding: the handshake's sixth field
};

// Chooses the random generator that starts fastest and leaves session
// tickets out of every TLS context made from then on; call before anything
// draws random numbers, before any TLS context is made, and before other
// threads use OpenSSL.
void PrepareOpenSsl();

// Puts in place of OpenSSL's default provider one that offers, of the
// operations TLS uses, only the algorithms TLS with gRPC's cipher suites and
// Terraform's certificates needs; call before anything fetches an algorithm.
// False where the default provider's entry point is not linked in (OpenSSL
// as a shared library), and then nothing changes.
bool ServeTlsAlgorithmsOnly();

// A fresh self-signed certificate for "localhost" (ECDSA P-256, SAN DNS
// localhost, server and client auth, valid from 30 s ago for 30 years),
// shaped so that Go's TLS client accepts it.
support::Result<ServerIdentity> GenerateServerIdentity();

// Every certificate the PEM text holds, re-encoded as PEM; empty when none
// parses (then no client can be verified). Blocks of another type, with
// headers, or whose content is not shaped like a certificate are skipped.
std::string ClientCertificates(std::string_view pem);

// The private key as gRPC's credentials are to take it. gRPC would read a
// PEM key through OpenSSL 3's decoders, whose set-up for each key costs
// the first answer half a millisecond and more; this reads ours with the
// EC key interface and names it for gRPC's engine keys ("engine:ID:KEY"),
// which an engine of ours hands to the one load that follows. From then on
// that engine also gives EC certificate keys OpenSSL's built-in EC method,
// which needs none of the decoders. Any other key, or a failure, comes back
// as the PEM text itself.
std::string GrpcPrivateKey(std::string_view key_pem);

// gRPC 1.51 initialises the engine of each key it loads and never finishes
// it; once gRPC holds the key, this does so for it, and the engine can be
// freed at exit with the rest of OpenSSL.
void FinishGrpcKeyLoads();

std::string Base64NoPadding(std::string_view bytes);

}  // namespace plugin::tls
