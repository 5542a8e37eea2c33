// The command line of the provider: one boolean switch, parsed with the
// semantics of Go's flag package so that it behaves like every other
// Terraform provider binary.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace plugin {

struct CommandLine {
  enum class Outcome { Run, Help, Invalid };
  Outcome outcome = Outcome::Run;
  bool debug = false;
  // For Help and Invalid: what goes to standard error (message and usage).
  std::string message;
  int exit_status() const { return outcome == Outcome::Invalid ? 2 : 0; }
};

inline constexpr std::string_view kDebugUsage = "Enable debug mode for the provider";

// args are the arguments after the program name. Parsing stops at the first
// argument that is not a flag (or after "--"); the rest are ignored.
CommandLine ParseCommandLine(std::string_view program, const std::vector<std::string>& args);

std::string Usage(std::string_view program);

}  // namespace plugin
