// Reads values in the kinds their schema declares. The framework hands
// provider code such values; anything else is a fault of the value, and the
// reader keeps the first one, worded as Go's type guard words it, while
// later reads give zero values.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "framework/value.h"
#include "support/result.h"

namespace framework {

class TypedReader {
 public:
  enum class Wording {
    Decode,        // "NAME: unexpected TYPE value SYNTAX"; "NAME is not known"
    Mapstructure,  // "'NAME' expected type 'KIND', got unconvertible type 'TYPE', value: 'SYNTAX'"
    Assertion,     // "unexpected type TYPE for NAME, expected GOTYPE"
  };

  explicit TypedReader(Wording wording = Wording::Decode) : wording_(wording) {}

  // Null reads as the zero value; an unknown value or one of another kind fails.
  std::string String(const Value& v, std::string_view name);
  // The same as a view of the value's text, valid while a copy of the value lives.
  std::string_view StringView(const Value& v, std::string_view name);
  int64_t Int(const Value& v, std::string_view name);
  bool Bool(const Value& v, std::string_view name);
  // The elements of a list whose elements are known objects; none for null.
  const std::vector<Value>& Records(const Value& v, std::string_view name);

  // Whether the value is of the kind, known or not; fails when it is not.
  // `expected` names the Go type the guard asks for, when not the kind's own
  // ([]any, map[string]any, string, ...).
  bool Is(const Value& v, Type::Kind kind, std::string_view name, std::string_view expected = {});
  // The same for a known value: a null or unknown one fails too.
  bool IsKnown(const Value& v, Type::Kind kind, std::string_view name, std::string_view expected = {});

  // A member of a record; a missing one reads as Go's nil.
  static Value Field(const Value& record, std::string_view name);

  const support::Error& error() const { return error_; }

 private:
  bool usable(const Value& v, Type::Kind kind, std::string_view name);
  void mismatch(const Value& v, Type::Kind kind, std::string_view name, std::string_view expected);

  Wording wording_;
  support::Error error_;
};

}  // namespace framework
