// Diagnostics, each with the attribute path it is about. Functions return
// diagnostics; callers append them and decide whether an error stops them.
#pragma once

#include <string>
#include <vector>

#include "framework/path.h"

namespace framework {

enum class Severity { Error, Warning };

struct Diagnostic {
  Severity severity = Severity::Error;
  std::string summary;
  std::string detail;
  AttributePath path;  // empty: no attribute path
};

using Diagnostics = std::vector<Diagnostic>;

Diagnostic ErrorDiagnostic(std::string summary, std::string detail = {}, AttributePath path = {});
Diagnostic WarningDiagnostic(std::string summary, std::string detail = {}, AttributePath path = {});
bool HasError(const Diagnostics& diags);
void Append(Diagnostics& to, const Diagnostics& from);

}  // namespace framework
