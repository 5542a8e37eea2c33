// Attribute paths: where a value lies inside an object, as diagnostics carry
// it to Terraform, and the dotted keys that messages print and provider code
// reads and sets values by ("validation.0.min").
//
// A dotted key joins the steps with dots: attribute names and map keys as
// they are, list and set positions from 0. The key alone does not say which
// segment is which, so it is read against the type or value it addresses;
// a map key may hold dots itself, which only a value can tell apart.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/value.h"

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
  // In place, for walkers that keep the place they are at.
  void Push(Step step) { steps_.push_back(std::move(step)); }
  void Pop() { steps_.pop_back(); }

  const std::vector<Step>& steps() const { return steps_; }
  bool empty() const { return steps_.empty(); }
  bool HasPrefix(const AttributePath& prefix) const;

  // Dotted attribute key, list positions from 0: "validation.0.min".
  std::string DottedKey() const;

  // The path a dotted key names in a value of `type`, and the type found
  // there (when `found` is not null); nothing when the key has no place in
  // the type. Each segment is one step: an attribute of an object, a
  // position in a list or set, a key of a map. The empty key is one empty
  // segment, not the top.
  static std::optional<AttributePath> Parse(std::string_view key, const Type& type, Type* found = nullptr);
  // The segments of a dotted key, in order: "a..b" has three, "" one.
  static std::vector<std::string_view> Segments(std::string_view key);
  // A segment as a position below `limit`: digits only, at most 18 of them.
  static bool ParseIndex(std::string_view segment, size_t limit, size_t& index);

  bool operator==(const AttributePath& o) const { return steps_ == o.steps_; }

 private:
  std::vector<Step> steps_;
};

}  // namespace framework
