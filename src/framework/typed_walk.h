// What the decoders and Conform share: the place of a fault while a value
// is walked, the texts of a value of the wrong kind, and the walk of a
// source tree by a schema type. Internal to the framework's value code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "framework/decode_fault.h"
#include "framework/path.h"
#include "framework/value.h"
#include "support/result.h"

namespace framework::internal {

// The place of a fault while walking a value.
using PathStep = AttributePath::Step;

inline PathStep IndexStep(size_t index) { return {PathStep::Kind::Index, {}, static_cast<int64_t>(index)}; }
inline PathStep AttributeStep(std::string name) { return {PathStep::Kind::Attribute, std::move(name), 0}; }
inline PathStep KeyStep(std::string key) { return {PathStep::Kind::Key, std::move(key), 0}; }

inline std::string WithPath(const AttributePath& path, const std::string& message) {
  if (path.empty()) return message;
  return path.DottedKey() + ": " + message;
}

inline DecodeFault MakeFault(DecodeFault::Kind kind, AttributePath path, std::string reason) {
  return DecodeFault{kind, std::move(path), std::move(reason)};
}

inline constexpr DecodeFault::Kind kMalformed = DecodeFault::Kind::Malformed;
inline constexpr DecodeFault::Kind kNumber = DecodeFault::Kind::Number;

inline std::string KindNoun(const Type& t) {
  switch (t.kind()) {
    case Type::Kind::Bool:
      return "a bool";
    case Type::Kind::Number:
      return "a number";
    case Type::Kind::String:
      return "a string";
    case Type::Kind::List:
      return "a list";
    case Type::Kind::Set:
      return "a set";
    case Type::Kind::Map:
      return "a map";
    case Type::Kind::Object:
      return "an object";
    case Type::Kind::Dynamic:
      return "a value of a known type";
  }
  return "a value";
}

inline std::string Required(const Type& t) { return KindNoun(t) + " is required"; }

inline support::Result<Value> Failed(DecodeFault fault_found, DecodeFault* fault, std::string error) {
  if (fault) *fault = std::move(fault_found);
  return support::Result<Value>::Error(std::move(error));
}

// A fault at the top, of the bytes rather than of a value.
inline support::Result<Value> Failed(DecodeFault* fault, const std::string& error) {
  return Failed(MakeFault(kMalformed, {}, error), fault, error);
}

// What reading stored JSON and conforming a value built in code share: the
// collections of the type are built from the source's by the same steps,
// and the place being read is kept for the error text. `Reader::Run`
// converts one source node to a value of a type.
template <typename Reader>
class TypedWalk {
 public:
  const std::string& error() const { return error_; }
  const DecodeFault& fault() const { return fault_; }

 protected:
  // The source below `step`, read as a value of `t`.
  template <typename Source>
  std::optional<Value> Under(PathStep step, const Source& source, const Type& t) {
    path_.Push(std::move(step));
    std::optional<Value> v = static_cast<Reader*>(this)->Run(source, t);
    if (v) path_.Pop();
    return v;
  }

  // A list or set of `t` from `count` elements; `at(i)` gives element i.
  template <typename At>
  std::optional<Value> Sequence(const Type& t, size_t count, At at) {
    std::vector<Value> elements;
    elements.reserve(count);
    for (size_t i = 0; i < count; ++i) {
      std::optional<Value> e = Under(IndexStep(i), at(i), t.element());
      if (!e) return std::nullopt;
      elements.push_back(std::move(*e));
    }
    if (t.kind() == Type::Kind::Set) return Value::Set(t.element(), std::move(elements));
    return Value::List(t.element(), std::move(elements));
  }

  // A map of `t` from (key, source) pairs.
  template <typename Pairs>
  std::optional<Value> Entries(const Type& t, const Pairs& pairs) {
    // The sources are sorted maps: the pairs come in order, each key once.
    std::vector<framework::Entries::value_type> entries;
    entries.reserve(pairs.size());
    for (const auto& [key, source] : pairs) {
      std::optional<Value> e = Under(KeyStep(key), source, t.element());
      if (!e) return std::nullopt;
      entries.emplace_back(key, std::move(*e));
    }
    return Value::MapEntries(t.element(), Sorted(std::move(entries)));
  }

  // An object of `t`; `find(name)` gives the source of an attribute, or
  // null when there is none, and the attribute is null.
  template <typename Find>
  std::optional<Value> Attributes(const Type& t, Find find) {
    std::vector<Value> attrs;
    attrs.reserve(t.attributes().size());
    for (const auto& [name, type] : t.attributes()) {
      const auto* source = find(name);
      if (!source) {
        attrs.push_back(Value::Null(type));
        continue;
      }
      std::optional<Value> a = Under(AttributeStep(name), *source, type);
      if (!a) return std::nullopt;
      attrs.push_back(std::move(*a));
    }
    return Value::ObjectValues(t, std::move(attrs));
  }

  static framework::Entries Sorted(std::vector<framework::Entries::value_type> pairs) {
    framework::Entries out;
    std::string duplicate;
    framework::Entries::FromPairs(std::move(pairs), out, duplicate);  // keys of a sorted map: never twice
    return out;
  }

  std::optional<Value> Fail(const std::string& message, DecodeFault::Kind kind = kMalformed) {
    error_ = WithPath(path_, message);
    fault_ = MakeFault(kind, path_, message);
    return std::nullopt;
  }

 private:
  AttributePath path_;
  std::string error_;
  DecodeFault fault_;
};

// Builds the value while nlohmann's parser reads the text, so that a large
// state is never held as a document as well. Attributes the type no longer
// has are skipped; missing ones are null. After the first fault the rest of
// the text is still parsed, because malformed JSON is reported before any

}  // namespace framework::internal
