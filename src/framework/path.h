// Attribute paths: where a value lies inside an object, as diagnostics carry
// it to Terraform, and the dotted keys that messages print.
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

}  // namespace framework
