/*
 * Checks how DecodeJsonState turns stored JSON into a value of a given type. One test reads the
 * structured fault with its kind, path and reason; one covers documents that decode although they
 * differ from the schema; the last covers refused input by its error text. Malformed text, a wrong
 * shape and a number that does not fit are told apart throughout.
 */
#include "framework/json_state.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>

namespace framework {
namespace {

Type Obj(std::map<std::string, Type> attrs) { return Type::Object(std::move(attrs)); }

// Callers place a fault on an attribute from its kind and path.
TEST(JsonStateTest, TellsFaultKindPathAndReason) {
  using Kind = DecodeFault::Kind;
  // Gives the faults below three kinds of nesting to sit in: a plain attribute, a map entry and an
  // attribute of a list element.
  Type t = Obj({{"count", Type::Number()},
                {"env", Type::Map(Type::Number())},
                {"rules", Type::List(Obj({{"port", Type::Number()}}))}});
  // The empty path, expected where the fault belongs to the whole document.
  const AttributePath top;
  struct JsonCase {
    std::string json;
    Kind kind;
    AttributePath path;
    std::string reason;
  };
  // The kind follows the JSON value, not only the wanted type. A string or an unfit number where a
  // number is wanted is a Number fault, while an array there is Malformed, though "x" and [1]
  // share the reason "a number is required".
  const JsonCase json_cases[] = {
      {R"({"count":1.5})", Kind::Number, AttributePath::Root("count"), "a whole number is required"},
      {R"({"rules":[{"port":"x"}]})", Kind::Number, AttributePath::Root("rules").Index(0).Attr("port"),
       "a number is required"},
      {R"({"env":{"k":1e300}})", Kind::Number, AttributePath::Root("env").Key("k"),
       "the number does not fit a 64-bit integer"},
      {R"({"env":{"k":[1]}})", Kind::Malformed, AttributePath::Root("env").Key("k"), "a number is required"},
      {"{", Kind::Malformed, top, "malformed JSON state"},
  };
  for (const JsonCase& c : json_cases) {
    DecodeFault fault;
    auto got = DecodeJsonState(c.json, t, &fault);
    ASSERT_FALSE(got.ok()) << c.json;
    // Compared as one condition, so a failure prints the path and reason that were found.
    EXPECT_TRUE(fault.kind == c.kind && fault.path == c.path && fault.reason == c.reason)
        << c.json << ": " << fault.path.DottedKey() << ": " << fault.reason;
  }
}

TEST(JsonStateTest, DecodesByTheCurrentSchema) {
  Type block = Obj({{"x", Type::Number()}, {"y", Type::String()}});
  Type t = Obj({{"id", Type::String()},
                {"name", Type::String()},
                {"count", Type::Number()},
                {"enabled", Type::Bool()},
                {"tags", Type::Set(Type::String())},
                {"env", Type::Map(Type::String())},
                {"blocks", Type::List(block)},
                {"added", Type::String()}});
  // The document strays from the schema on purpose. The unknown keys "removed" and "old" are
  // dropped with whatever they hold, "5" and 2.0 become whole numbers, and the repeated "b" counts
  // once in the set. The missing "added" becomes null, and "y" written as null equals "y" left
  // out.
  auto got = DecodeJsonState(
      R"({"id":"4f1c","name":"n","removed":{"deep":[1,2]},"count":"5","enabled":true,)"
      R"("tags":["b","a","b"],"env":{"K":"V"},"blocks":[{"x":2.0,"old":1},{"x":3,"y":null}]})",
      t);
  ASSERT_TRUE(got.ok()) << got.error();
  Value want =
      Value::Object(t, {{"id", Value::String("4f1c")},
                        {"name", Value::String("n")},
                        {"count", Value::Int(5)},
                        {"enabled", Value::Bool(true)},
                        {"tags", Value::Set(Type::String(), {Value::String("a"), Value::String("b")})},
                        {"env", Value::Map(Type::String(), {{"K", Value::String("V")}})},
                        {"blocks", Value::List(block, {Value::Object(block, {{"x", Value::Int(2)}}),
                                                       Value::Object(block, {{"x", Value::Int(3)}})})},
                        {"added", Value::Null(Type::String())}});
  EXPECT_EQ(got.value(), want);

  // Scalars convert across kinds: a number or bool becomes text, "false" becomes a bool, and 1e3
  // is accepted because it is the whole number 1000.
  auto lenient = DecodeJsonState(R"({"id":12,"name":true,"enabled":"false","count":1e3})", t);
  ASSERT_TRUE(lenient.ok()) << lenient.error();
  EXPECT_EQ(*lenient.value().get("id"), Value::String("12"));
  EXPECT_EQ(*lenient.value().get("name"), Value::String("true"));
  EXPECT_EQ(*lenient.value().get("enabled"), Value::Bool(false));
  EXPECT_EQ(*lenient.value().get("count"), Value::Int(1000));
  // An attribute missing from the document is still present in the result, as a null of its own
  // type.
  EXPECT_EQ(*lenient.value().get("tags"), Value::Null(Type::Set(Type::String())));

  // Of a key written twice the last value counts, as a JSON document reads.
  auto twice = DecodeJsonState(R"({"count":1,"env":{"K":"a","K":"b"},"count":2})", t);
  ASSERT_TRUE(twice.ok()) << twice.error();
  EXPECT_EQ(*twice.value().get("count"), Value::Int(2));
  EXPECT_EQ(*twice.value().get("env")->get("K"), Value::String("b"));

  // A bare null is a whole state that is absent, not a wrong shape, and keeps the object type.
  auto null_state = DecodeJsonState("null", t);
  ASSERT_TRUE(null_state.ok());
  EXPECT_EQ(null_state.value(), Value::Null(t));

  // Brackets inside strings are text, not nesting.
  auto brackets = DecodeJsonState(R"({"name":")" + std::string(200, '[') + R"("})", t);
  ASSERT_TRUE(brackets.ok()) << brackets.error();
  EXPECT_EQ(brackets.value().get("name")->as_string(), std::string(200, '['));
}

TEST(JsonStateTest, RejectsWrongShapesAndHostileText) {
  Type block = Obj({{"x", Type::Number()}});
  Type t = Obj({{"count", Type::Number()},
                {"tags", Type::List(Type::String())},
                {"blocks", Type::List(block)},
                {"env", Type::Map(Type::Number())}});
  struct Case {
    std::string json;
    std::string error;
  };
  // The order of checks shows in the results: text broken further on wins over the bad "abc" in
  // front of it, and 100000 open braces are reported as too deep although they are never closed.
  // The NUL case makes sure that reading does not stop at the zero byte and accept "null".
  // 18446744073709551615 is 2^64 - 1, which would fit only an unsigned integer, so it must be
  // refused rather than wrap to -1.
  const Case cases[] = {
      {"", "malformed JSON state"},
      {"{", "malformed JSON state"},
      {R"({"count":1,})", "malformed JSON state"},
      // Malformed text is reported before a fault of a value in front of it.
      {R"({"count":"abc","tags":[)", "malformed JSON state"},
      {R"({"count":"abc"} {})", "malformed JSON state"},
      {std::string("null") + '\0' + "{", "malformed JSON state"},
      {"{\"count\":\"\xff\"}", "malformed JSON state"},
      {R"({"count":"abc"})", "count: a number is required"},
      {R"({"count":1.5})", "count: a whole number is required"},
      {R"({"count":18446744073709551615})", "count: the number does not fit a 64-bit integer"},
      {R"({"count":1e300})", "count: the number does not fit a 64-bit integer"},
      {R"({"tags":"a"})", "tags: a list is required"},
      {R"({"tags":[[1]]})", "tags.0: a string is required"},
      {R"({"tags":[{}]})", "tags.0: a string is required"},
      {R"({"blocks":[{"x":1},{"x":[1]}]})", "blocks.1.x: a number is required"},
      {R"({"env":{"K":"v"}})", "env.K: a number is required"},
      {R"([1])", "an object is required"},
      {std::string(100, '[') + std::string(100, ']'), "the value is nested too deeply"},
      {std::string(100000, '{'), "the value is nested too deeply"},
  };
  for (const Case& c : cases) {
    auto got = DecodeJsonState(c.json, t);
    // Stops at the first document that is wrongly accepted, since there is no error text to
    // compare then.
    ASSERT_FALSE(got.ok()) << c.json;
    EXPECT_EQ(got.error(), c.error) << c.json;
  }
}
}  // namespace
}  // namespace framework
