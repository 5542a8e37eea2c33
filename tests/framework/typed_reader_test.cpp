/*
 * Checks how TypedReader turns Values into plain C++ values while collecting failures instead of
 * throwing. Reads return a zero value when they fail, and the reader keeps one error that is
 * looked at after the reads. The wording chosen at construction decides the text of that error, so
 * the tables compare whole messages. Each table row gets a fresh reader, because an error left by
 * one row would hide that of the next.
 */
#include "framework/typed_reader.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace framework {
namespace {

using Wording = TypedReader::Wording;

// Null is no failure: a typed null and the untyped Value() both read as the zero value, and the
// error stays empty after the whole run of reads.
TEST(TypedReader, ReadsDeclaredKindsAndZeroValuesForNull) {
  TypedReader r;
  EXPECT_EQ(r.String(Value::String("a"), "s"), "a");
  EXPECT_EQ(r.Int(Value::Int(7), "n"), 7);
  EXPECT_TRUE(r.Bool(Value::Bool(true), "b"));
  EXPECT_EQ(r.String(Value::Null(Type::String()), "s"), "");
  EXPECT_EQ(r.Int(Value(), "n"), 0);
  EXPECT_TRUE(r.Records(Value::Null(Type::List(Type::Object({}))), "l").empty());
  EXPECT_FALSE(r.error().has_value());
}

// Both reads fail, the second on a bool, yet the error still speaks of "name" and not of "later".
TEST(TypedReader, KeepsTheFirstFailureInItsWording) {
  struct Case {
    Wording wording;
    Value value;
    std::string failure;
  };
  const Case cases[] = {
      {Wording::Decode, Value::Int(7), "name: unexpected int value 7"},
      {Wording::Decode, Value::Unknown(Type::String()), "name is not known"},
      {Wording::Mapstructure, Value::Int(7),
       "'name' expected type 'string', got unconvertible type 'int', value: '7'"},
      {Wording::Mapstructure, Value::Unknown(Type::String()), "'name' is not known"},
  };
  for (const Case& c : cases) {
    TypedReader r(c.wording);
    EXPECT_EQ(r.String(c.value, "name"), "");
    EXPECT_EQ(r.String(Value::Bool(true), "later"), "");  // the first failure stays
    EXPECT_EQ(r.error(), std::optional<std::string>(c.failure));
  }
}

// The list itself is accepted; its first element is a string and not an object. The failure names
// that element by its index, "option.0", and no records are returned.
TEST(TypedReader, RecordsMustBeKnownObjects) {
  TypedReader r;
  const Value list = Value::List(Type::String(), {Value::String("x")});
  EXPECT_TRUE(r.Records(list, "option").empty());
  EXPECT_EQ(r.error(), std::optional<std::string>(R"(option.0: unexpected string value "x")"));
}

TEST(TypedReader, GuardsNameTheGoTypeTheyExpect) {
  struct Case {
    Value value;
    Type::Kind kind;
    // Selects IsKnown instead of Is. Is lets a typed null and an unknown pass, while IsKnown
    // refuses the null list.
    bool known;
    // Replaces the Go type name derived from the kind: an Object guard with "[]any" here says
    // "expected []any" rather than "expected map[string]any".
    std::string expected;  // override, or empty
    std::optional<std::string> failure;
  };
  const Case cases[] = {
      {Value::String("x"), Type::Kind::List, false, "", "unexpected type string for it, expected []any"},
      {Value::String("x"), Type::Kind::Object, false, "",
       "unexpected type string for it, expected map[string]any"},
      {Value::Int(1), Type::Kind::String, false, "", "unexpected type int for it, expected string"},
      {Value(), Type::Kind::String, false, "", "unexpected type <nil> for it, expected string"},
      {Value::Int(1), Type::Kind::Object, true, "[]any", "unexpected type int for it, expected []any"},
      {Value::Null(Type::String()), Type::Kind::String, false, "", std::nullopt},
      {Value::Unknown(Type::String()), Type::Kind::String, false, "", std::nullopt},
      {Value::Null(Type::List(Type::String())), Type::Kind::List, true, "",
       "unexpected type <nil> for it, expected []any"},
  };
  for (const Case& c : cases) {
    TypedReader r(Wording::Assertion);
    const bool passed =
        c.known ? r.IsKnown(c.value, c.kind, "it", c.expected) : r.Is(c.value, c.kind, "it", c.expected);
    // A row without a failure expects the guard to return true and the error to stay empty, so the
    // result and the error are checked against the same field.
    EXPECT_EQ(passed, !c.failure) << GoSyntax(c.value);
    EXPECT_EQ(r.error(), c.failure) << GoSyntax(c.value);
  }
}

}  // namespace
}  // namespace framework
