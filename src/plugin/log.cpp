/*
 * Tags entries with the module name "plugin" and passes them to the shared logger; Standard first
 * derives a level from the line's prefix.
 */
#include "plugin/log.h"

namespace plugin::log {

void Write(Level level, std::string_view message, const Fields& fields) {
  logging::Write(level, "plugin", message, fields);
}

void Standard(std::string_view line) {
  struct Prefix {
    std::string_view text;
    Level level;
  };
  static constexpr Prefix kPrefixes[] = {{"[TRACE]", Level::Trace}, {"[DEBUG]", Level::Debug},
                                         {"[INFO]", Level::Info},   {"[WARN]", Level::Warn},
                                         {"[ERROR]", Level::Error}, {"[ERR]", Level::Error}};
  Level level = Level::Info;
  // The closing bracket is part of the comparison, so "[ERR]" cannot match "[ERROR]" and the
  // table's order does not matter.
  for (const Prefix& p : kPrefixes) {
    if (line.substr(0, p.text.size()) == p.text) {
      level = p.level;
      break;
    }
  }
  Write(level, line);
}

}  // namespace plugin::log
