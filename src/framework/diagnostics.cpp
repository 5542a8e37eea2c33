/*
 * Builds diagnostics of a fixed severity, joins lists of them in order and tells whether a list
 * holds an error.
 */
#include "framework/diagnostics.h"

#include <utility>

namespace framework {

Diagnostic ErrorDiagnostic(std::string summary, std::string detail, AttributePath path) {
  return Diagnostic{Severity::Error, std::move(summary), std::move(detail), std::move(path)};
}

Diagnostic WarningDiagnostic(std::string summary, std::string detail, AttributePath path) {
  return Diagnostic{Severity::Warning, std::move(summary), std::move(detail), std::move(path)};
}

// An empty list, or one of warnings alone, gives false.
bool HasError(const Diagnostics& diags) {
  for (const Diagnostic& d : diags) {
    if (d.severity == Severity::Error) return true;
  }
  return false;
}

// `from` must not be `to` itself: a vector's insert may not take a range of its own elements.
void Append(Diagnostics& to, const Diagnostics& from) { to.insert(to.end(), from.begin(), from.end()); }

}  // namespace framework
