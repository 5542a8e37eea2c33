/*
 * Walks the arguments from the left and turns them into a run, help or invalid outcome, the latter
 * two with text ready to print.
 */
#include "plugin/flags.h"

#include <optional>

#include "support/goformat.h"

namespace plugin {
namespace {

// strconv.ParseBool
std::optional<bool> ParseBool(std::string_view s) {
  // Only these exact spellings count; "tRUE" or an empty string gives no value, which the caller
  // reports as an error.
  for (std::string_view t : {"1", "t", "T", "TRUE", "true", "True"})
    if (s == t) return true;
  for (std::string_view f : {"0", "f", "F", "FALSE", "false", "False"})
    if (s == f) return false;
  return std::nullopt;
}

CommandLine Fail(std::string_view program, std::string message) {
  CommandLine result;
  result.outcome = CommandLine::Outcome::Invalid;
  result.message = std::move(message) + "\n" + Usage(program);
  return result;
}

}  // namespace

std::string Usage(std::string_view program) {
  std::string out = "Usage of ";
  out += program;
  out += ":\n  -debug\n    \t";
  out += kDebugUsage;
  out += "\n";
  return out;
}

CommandLine ParseCommandLine(std::string_view program, const std::vector<std::string>& args) {
  CommandLine result;
  for (const std::string& arg : args) {
    // A lone "-" or a word without a dash ends the flags.
    if (arg.size() < 2 || arg[0] != '-') break;
    size_t dashes = 1;
    if (arg[1] == '-') {
      dashes = 2;
      if (arg.size() == 2) break;  // "--" ends the flags
    }
    std::string_view name = std::string_view(arg).substr(dashes);
    // Rejects forms such as "---debug" and "-=true".
    if (name.empty() || name[0] == '-' || name[0] == '=') return Fail(program, "bad flag syntax: " + arg);
    // Kept optional to tell "-debug", which means true, from "-debug=", whose empty value is an
    // error.
    std::optional<std::string_view> value;
    if (const size_t eq = name.find('='); eq != std::string_view::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
    }
    if (name != "debug") {
      if (name == "help" || name == "h") {
        result.outcome = CommandLine::Outcome::Help;
        result.message = Usage(program);
        return result;
      }
      return Fail(program, "flag provided but not defined: -" + std::string(name));
    }
    if (!value) {
      // The next argument is not consumed: "-debug false" turns debug on and then stops at
      // "false".
      result.debug = true;
      continue;
    }
    const std::optional<bool> parsed = ParseBool(*value);
    if (!parsed) {
      return Fail(program, "invalid boolean value " + support::Quote(*value) + " for -debug: parse error");
    }
    // A later flag overrides an earlier one.
    result.debug = *parsed;
  }
  return result;
}

}  // namespace plugin
