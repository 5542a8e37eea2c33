// The texts the serving layer shows Terraform or a developer before any gRPC
// call: the cookie check, version choice, handshake line and reattach record.
// Pure functions, so that every byte of them can be tested.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace plugin::handshake {

inline constexpr std::string_view kCookieKey = "TF_PLUGIN_MAGIC_COOKIE";
inline constexpr std::string_view kCookieValue =
    "d602bf8f470bc67ca7faa0386276bbdd4330efaf76d1a219cb4d6991ca9872b2";
inline constexpr std::string_view kNotAPluginMessage =
    "This binary is a plugin. These are not meant to be executed directly.\n"
    "Please execute the program that consumes these plugins, which will\n"
    "load any plugins automatically\n";

inline constexpr int kCoreProtocolVersion = 1;
inline constexpr int kProtocolVersion = 5;
inline constexpr std::string_view kReattachVariable = "TF_REATTACH_PROVIDERS";

// nullopt (unset) never matches.
bool CookieMatches(std::optional<std::string_view> value);

struct VersionChoice {
  int version = kProtocolVersion;
  // One "server sent invalid plugin version %q" text per entry that is not an integer.
  std::vector<std::string> complaints;
};

// Terraform lists the versions it speaks; we speak only 5 and answer 5
// whatever the list says, leaving the judgement to Terraform.
VersionChoice NegotiateVersion(std::optional<std::string_view> client_versions);

struct Endpoint {
  std::string network;  // "unix"
  std::string address;  // socket path
};

// The one line on standard output in normal mode, newline included.
std::string Line(int app_version, const Endpoint& endpoint, std::string_view server_cert_base64,
                 bool multiplex_field);

struct ReattachConfig {
  std::string protocol = "grpc";
  int protocol_version = kProtocolVersion;
  int64_t pid = 0;
  bool test = true;
  Endpoint addr;
};

// Compact JSON:
// {"<address>":{"Protocol":..,"ProtocolVersion":..,"Pid":..,"Test":..,"Addr":{"Network":..,"String":..}}}
std::string ReattachJson(std::string_view provider_address, const ReattachConfig& config);

// The text debug mode prints, ready to paste into a POSIX shell.
std::string ReattachInstructions(std::string_view reattach_json);

}  // namespace plugin::handshake
