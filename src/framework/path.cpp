/*
 * Builds attribute paths step by step and converts them to and from dotted keys. The builders copy
 * the path and leave the receiver unchanged, while Parse extends one path in place as it descends
 * through a type. DottedKey drops the kind of each step, so Parse needs the type to recover it.
 */
#include "framework/path.h"

#include <cstdint>
#include <utility>

namespace framework {

AttributePath AttributePath::Root(std::string attribute) {
  return AttributePath().Attr(std::move(attribute));
}

AttributePath AttributePath::Attr(std::string name) const {
  AttributePath p = *this;
  p.steps_.push_back(Step{Step::Kind::Attribute, std::move(name), 0});
  return p;
}

AttributePath AttributePath::Index(int64_t index) const {
  AttributePath p = *this;
  p.steps_.push_back(Step{Step::Kind::Index, {}, index});
  return p;
}

AttributePath AttributePath::Key(std::string key) const {
  AttributePath p = *this;
  p.steps_.push_back(Step{Step::Kind::Key, std::move(key), 0});
  return p;
}

AttributePath AttributePath::Concat(const AttributePath& tail) const {
  AttributePath p = *this;
  p.steps_.insert(p.steps_.end(), tail.steps_.begin(), tail.steps_.end());
  return p;
}

bool AttributePath::HasPrefix(const AttributePath& prefix) const {
  // Keeps the indexing below in bounds; an empty prefix matches every path.
  if (prefix.steps_.size() > steps_.size()) return false;
  for (size_t i = 0; i < prefix.steps_.size(); ++i) {
    if (!(steps_[i] == prefix.steps_[i])) return false;
  }
  return true;
}

std::string AttributePath::DottedKey() const {
  std::string out;
  // A flag rather than a test for empty output, because the first name may be empty: "" then "a"
  // gives ".a".
  bool first = true;
  for (const Step& s : steps_) {
    if (!first) out += '.';
    first = false;
    if (s.kind == Step::Kind::Index) {
      out += std::to_string(s.index);
    } else {
      out += s.name;
    }
  }
  return out;
}

// The views point into the caller's key and must not outlive it; Lookup relies on this to compute
// offsets.
std::vector<std::string_view> AttributePath::Segments(std::string_view key) {
  std::vector<std::string_view> parts;
  while (true) {
    size_t dot = key.find('.');
    parts.push_back(key.substr(0, dot));
    if (dot == std::string_view::npos) break;
    key = key.substr(dot + 1);
  }
  return parts;
}

// Leading zeros pass, so "007" is 7. `index` may be overwritten even when the result is false.
bool AttributePath::ParseIndex(std::string_view s, size_t limit, size_t& index) {
  // Eighteen digits stay below 10^18, so neither a 64-bit size_t nor the later cast to int64
  // overflows.
  if (s.empty() || s.size() > 18) return false;
  index = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    index = index * 10 + static_cast<size_t>(c - '0');
  }
  return index < limit;
}

std::optional<AttributePath> AttributePath::Parse(std::string_view key, const Type& type, Type* found) {
  AttributePath path;
  const Type* t = &type;
  for (std::string_view segment : Segments(key)) {
    switch (t->kind()) {
      case Type::Kind::Object: {
        auto it = t->attributes().find(std::string(segment));
        if (it == t->attributes().end()) return std::nullopt;
        path.Push({Step::Kind::Attribute, it->first, 0});
        t = &it->second;
        break;
      }
      case Type::Kind::List:
      case Type::Kind::Set: {
        size_t index;
        // A type has no length, so no real bound applies here; Lookup checks positions against the
        // actual elements.
        if (!ParseIndex(segment, SIZE_MAX, index)) return std::nullopt;
        path.Push({Step::Kind::Index, {}, static_cast<int64_t>(index)});
        t = &t->element();
        break;
      }
      // Takes exactly one segment: in a map of strings, "a.b" steps to "a" and then fails at the
      // string.
      case Type::Kind::Map:
        path.Push({Step::Kind::Key, std::string(segment), 0});
        t = &t->element();
        break;
      default:
        return std::nullopt;
    }
  }
  // Reached only when every segment matched, so a failed parse leaves `found` untouched.
  if (found) *found = *t;
  return path;
}

}  // namespace framework
