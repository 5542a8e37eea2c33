/*
 * Checks how Conform fits a loosely typed value to a wanted type. The first test covers values
 * that convert, from whole lists of objects down to single scalars; the second covers values that
 * must be refused, with the exact error text. Both run tables of cases through Conform and compare
 * the outcome.
 */
#include "framework/conform.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>

namespace framework {
namespace {

Type Obj(std::map<std::string, Type> attrs) { return Type::Object(std::move(attrs)); }

TEST(ConformTest, TypesValuesBuiltInCode) {
  Type app = Obj({{"slug", Type::String()}, {"port", Type::Number()}, {"share", Type::Bool()}});
  // Lists of Value::Object without declared types, as provider code builds them.
  Value built =
      Value::List(Type(), {Value::Object({{"slug", Value::String("a")}, {"port", Value::Int(80)}}),
                           Value::Object({{"slug", Value::String("b")}, {"share", Value::Bool(true)}})});
  // The built list and its objects carry no declared types, so Conform has to supply them from the
  // target at each level. Neither object sets all three attributes of `app`, which must not be an
  // error.
  auto got = Conform(built, Type::List(app));
  ASSERT_TRUE(got.ok()) << got.error();
  Value want =
      Value::List(app, {Value::Object(app, {{"slug", Value::String("a")}, {"port", Value::Int(80)}}),
                        Value::Object(app, {{"slug", Value::String("b")}, {"share", Value::Bool(true)}})});
  EXPECT_EQ(got.value(), want);
  // Checked apart from the value, so the test does not depend on equality comparing types.
  EXPECT_EQ(got.value().type(), Type::List(app));

  struct Case {
    Value value;
    Type type;
    Value want;
  };
  // Null and unknown values take on the wanted type, and scalars convert in both directions
  // between text and number or bool. The repeated "a" collapses to one element when a list becomes
  // a set, and an empty target type leaves the value as it is.
  const Case cases[] = {
      {Value(), Type::String(), Value::Null(Type::String())},
      {Value::Unknown(Type()), Type::List(app), Value::Unknown(Type::List(app))},
      {Value::String("12"), Type::Number(), Value::Int(12)},
      {Value::Int(5), Type::String(), Value::String("5")},
      {Value::Bool(true), Type::String(), Value::String("true")},
      {Value::String("false"), Type::Bool(), Value::Bool(false)},
      {Value::List(Type::String(), {Value::String("a"), Value::String("a")}), Type::Set(Type::String()),
       Value::Set(Type::String(), {Value::String("a")})},
      {Value::Object({{"k", Value::String("v")}}), Type::Map(Type::String()),
       Value::Map(Type::String(), {{"k", Value::String("v")}})},
      {Value::Map(Type(), {{"k", Value::Int(1)}}), Type::Map(Type::String()),
       Value::Map(Type::String(), {{"k", Value::String("1")}})},
      {Value::Object({}), app, Value::Object(app, {})},
      {Value::String("x"), Type(), Value::String("x")},
  };
  for (const Case& c : cases) {
    auto r = Conform(c.value, c.type);
    // Ends the test at the first failed case, because the next line needs a value to read.
    ASSERT_TRUE(r.ok()) << c.type.ToJson() << ": " << r.error();
    EXPECT_EQ(r.value(), c.want) << c.type.ToJson();
  }
}

TEST(ConformTest, RejectsValuesThatDoNotFit) {
  Type app = Obj({{"slug", Type::String()}, {"tags", Type::List(Type::String())}});
  struct Case {
    Value value;
    Type type;
    std::string error;
  };
  // A fault below the top is prefixed with its path, with elements counted from 0: "0.tags.1" is
  // the first object, its tags, and the second element there, a list where a string is wanted. A
  // fault of the value itself has no prefix.
  const Case cases[] = {
      {Value::Int(1), Type::List(Type::String()), "a list is required"},
      {Value::String("x"), Type::Number(), "a number is required"},
      {Value::String("1.5"), Type::Number(), "a whole number is required"},
      {Value::String("yes"), Type::Bool(), "a bool is required"},
      {Value::List(Type(), {Value::String("a")}), app, "an object is required"},
      {Value::List(Type(), {Value::Object({{"slug", Value::String("a")}}),
                            Value::Object({{"slg", Value::String("b")}})}),
       Type::List(app), "1: unsupported attribute \"slg\""},
      {Value::List(
           Type(),
           {Value::Object({{"tags", Value::List(Type(), {Value::String("a"), Value::List(Type(), {})})}})}),
       Type::List(app), "0.tags.1: a string is required"},
      {Value::Map(Type::String(), {{"k", Value::String("v")}}), Type::Map(Type::Bool()),
       "k: a bool is required"},
  };
  for (const Case& c : cases) {
    auto r = Conform(c.value, c.type);
    ASSERT_FALSE(r.ok()) << c.error;
    EXPECT_EQ(r.error(), c.error);
  }
}

}  // namespace
}  // namespace framework
