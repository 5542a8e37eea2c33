/*
 * Works only from its arguments, with no I/O and no shared state, so a call's result depends on
 * nothing but its input. In debug mode the output of ReattachJson is the input of
 * ReattachInstructions, which adds the shell quoting that JSON escaping does not provide.
 */
#include "plugin/handshake.h"

#include "support/goformat.h"
#include "support/gojson.h"
#include "support/strconv.h"

namespace plugin::handshake {

bool CookieMatches(std::optional<std::string_view> value) { return value && *value == kCookieValue; }

// An unset or empty list returns at once without complaints. Otherwise bad entries are only
// reported and never change the version: "4,x,5" gives one complaint, about "x", and version 5.
VersionChoice NegotiateVersion(std::optional<std::string_view> client_versions) {
  VersionChoice choice;
  if (!client_versions || client_versions->empty()) return choice;
  std::string_view rest = *client_versions;
  while (true) {
    const size_t comma = rest.find(',');
    // Without a further comma, find gives npos and substr takes all that is left, so the last
    // entry is checked before the loop ends.
    const std::string_view entry = rest.substr(0, comma);
    if (!support::Atoi(entry).ok()) {
      choice.complaints.push_back("server sent invalid plugin version " + support::Quote(entry));
    }
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return choice;
}

std::string Line(int app_version, const Endpoint& endpoint, std::string_view server_cert_base64,
                 bool multiplex_field) {
  std::string line = std::to_string(kCoreProtocolVersion) + "|" + std::to_string(app_version) + "|";
  line += endpoint.network;
  line += "|";
  line += endpoint.address;
  line += "|grpc|";
  // An empty certificate still keeps its field, so the positions after it do not shift:
  // "1|5|unix|/tmp/p|grpc|" without the multiplex field, "1|5|unix|/tmp/p|grpc||true" with it.
  line += server_cert_base64;
  if (multiplex_field) line += "|true";
  line += "\n";
  return line;
}

std::string ReattachJson(std::string_view provider_address, const ReattachConfig& config) {
  std::string out = "{";
  support::gojson::AppendString(out, provider_address);
  out += ":{\"Protocol\":";
  support::gojson::AppendString(out, config.protocol);
  out += ",\"ProtocolVersion\":" + std::to_string(config.protocol_version);
  out += ",\"Pid\":" + std::to_string(config.pid);
  out += config.test ? ",\"Test\":true" : ",\"Test\":false";
  out += ",\"Addr\":{\"Network\":";
  support::gojson::AppendString(out, config.addr.network);
  out += ",\"String\":";
  support::gojson::AppendString(out, config.addr.address);
  out += "}}}";
  return out;
}

std::string ReattachInstructions(std::string_view reattach_json) {
  std::string quoted;
  for (char c : reattach_json) {
    if (c == '\'') {
      // No escape exists inside single quotes in a POSIX shell, so this closes the string, adds a
      // double-quoted ' and opens it again: a'b becomes a'"'"'b.
      quoted += "'\"'\"'";
    } else {
      quoted.push_back(c);
    }
  }
  std::string out = "Provider started. To attach Terraform CLI, set the ";
  out += kReattachVariable;
  out += " environment variable with the following:\n\n";
  out += "\t";
  out += kReattachVariable;
  out += "='" + quoted + "'\n";
  out += "\n";
  return out;
}

}  // namespace plugin::handshake
