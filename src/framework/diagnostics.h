// Attribute paths and diagnostics. Functions return diagnostics; callers
// append them and decide whether an error stops them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace framework {

class AttributePath {
 public:
  struct Step {
    enum class Kind { Attribute, Index, Key };
    Kind kind = Kind::Attribute;
    std::string name;  // attribute name or map key
    int64_t index = 0;
    bool operator==(const Step& o) const { return kind == o.kind && name == o.name && index == o.index; }
  };

  AttributePath() = default;
  static AttributePath Root(std::string attribute);

  AttributePath Attr(std::string name) const;
  AttributePath Index(int64_t index) const;
  AttributePath Key(std::string key) const;
  AttributePath Concat(const AttributePath& tail) const;

  const std::vector<Step>& steps() const { return steps_; }
  bool empty() const { return steps_.empty(); }
  bool HasPrefix(const AttributePath& prefix) const;

  // Dotted attribute key, list positions from 0: "validation.0.min".
  std::string DottedKey() const;

  bool operator==(const AttributePath& o) const { return steps_ == o.steps_; }

 private:
  std::vector<Step> steps_;
};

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
