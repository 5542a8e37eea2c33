/*
 * Checks the msgpack encoder and decoder against bytes written by hand, so that a mistake shared
 * by both cannot cancel itself out. Most tests walk a table: Wire builds the input, Hex makes
 * encoded output readable, and the schema type supplies nested objects and collections. Decoding
 * is driven by the expected type, and faults are compared by text, path and kind. CheckMsgpack,
 * which validates without building a value, is held to the same verdicts as DecodeMsgpack wherever
 * both run.
 */
#include "framework/msgpack.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace framework {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Hand-built msgpack, independent of the encoder under test.
class Wire {
 public:
  // Each int is cut to one byte, which lets the tables use plain literals such as 0xc0 without
  // casts. Returning the object allows calls to be chained.
  Wire& Bytes(std::initializer_list<int> bytes) {
    for (int b : bytes) out_ += static_cast<char>(b);
    return *this;
  }
  Wire& Nil() { return Bytes({0xc0}); }
  // Writes only the header. The count sits in the low four bits, so n must be at most 15, and the
  // caller appends n keys, each followed by its value. Map(2) gives 0x82.
  Wire& Map(int n) { return Bytes({0x80 | n}); }
  // Also a header only, with the same limit of 15; the elements follow as separate calls. Array(3)
  // gives 0x93.
  Wire& Array(int n) { return Bytes({0x90 | n}); }
  Wire& Str(const std::string& s) {
    // Up to 31 bytes the length fits in the header byte: "name" starts with 0xa4. Longer text
    // takes 0xd9 and one length byte, so this helper can write at most 255 bytes.
    if (s.size() < 32) {
      Bytes({0xa0 | static_cast<int>(s.size())});
    } else {
      Bytes({0xd9, static_cast<int>(s.size())});
    }
    out_ += s;
    return *this;
  }
  // Holds only 0 to 127, since the mask drops higher bits. Negative and larger numbers are written
  // with Bytes instead.
  Wire& Int(int n) { return Bytes({n & 0x7f}); }  // positive fixint
  // A one-byte extension of type 0 with a zero payload, the same three bytes that the encoder must
  // give for an unknown value.
  Wire& Unknown() { return Bytes({0xd4, 0x00, 0x00}); }
  // The conversion is implicit so that a chain can stand directly in a std::string field of a
  // case. The + operator of std::string is a template and does not apply it, which is why some
  // cases wrap a chain in std::string(...).
  operator std::string() const { return out_; }  // NOLINT: reads better in tables

 private:
  std::string out_;
};

std::string Hex(const std::string& bytes) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  // The bytes are taken as unsigned because a plain char may be signed: 0xc0 would then be
  // negative and index outside the digit table.
  for (unsigned char c : bytes) {
    if (!out.empty()) out += ' ';
    out += kHex[c >> 4];
    out += kHex[c & 0xf];
  }
  return out;
}

Type Obj(std::map<std::string, Type> attrs) { return Type::Object(std::move(attrs)); }

// A schema-shaped type with every kind the provider uses.
Type SchemaType() {
  // Both attributes are numbers, so error paths such as "validation.0.min" can be provoked with a
  // string.
  Type validation = Obj({{"min", Type::Number()}, {"max", Type::Number()}});
  return Obj({{"name", Type::String()},
              {"count", Type::Number()},
              {"enabled", Type::Bool()},
              {"tags", Type::Set(Type::String())},
              {"env", Type::Map(Type::String())},
              {"validation", Type::List(validation)}});
}

// The exact bytes matter here, not just that they decode. Integers take the shortest form: 127 is
// 7f, 128 needs cc 80, -32 is e0 and -33 needs d0 df. Positive numbers use the unsigned forms even
// at the int64 maximum. Object keys come out sorted, so b and a are written as a, b; the set 2, 1,
// 2 is written as 1, 2. An unknown object is a single unknown, not an object of unknowns.
TEST(MsgpackTest, EncodesAsTerraformDoes) {
  struct Case {
    Value value;
    std::string hex;
  };
  const Case cases[] = {
      {Value::Null(Type::String()), "c0"},
      {Value::Unknown(Type::String()), "d4 00 00"},
      {Value::Unknown(SchemaType()), "d4 00 00"},
      {Value::Bool(true), "c3"},
      {Value::Bool(false), "c2"},
      {Value::Int(0), "00"},
      {Value::Int(5), "05"},
      {Value::Int(127), "7f"},
      {Value::Int(128), "cc 80"},
      {Value::Int(256), "cd 01 00"},
      {Value::Int(70000), "ce 00 01 11 70"},
      {Value::Int(-1), "ff"},
      {Value::Int(-32), "e0"},
      {Value::Int(-33), "d0 df"},
      {Value::Int(std::numeric_limits<int64_t>::max()), "cf 7f ff ff ff ff ff ff ff"},
      {Value::Int(std::numeric_limits<int64_t>::min()), "d3 80 00 00 00 00 00 00 00"},
      {Value::String("ab"), "a2 61 62"},
      {Value::List(Type::String(), {Value::String("a")}), "91 a1 61"},
      {Value::Set(Type::Number(), {Value::Int(2), Value::Int(1), Value::Int(2)}), "92 01 02"},
      {Value::Object({{"b", Value::Int(1)}, {"a", Value::String("x")}}), "82 a1 61 a1 78 a1 62 01"},
      {Value::Map(Type::Bool(), {{"k", Value::Null(Type::Bool())}}), "81 a1 6b c0"},
  };
  // The cases have no names, so the expected hex doubles as the label in a failure message.
  for (const Case& c : cases) EXPECT_EQ(Hex(EncodeMsgpack(c.value)), c.hex) << c.hex;
}

TEST(MsgpackTest, RoundTripsByType) {
  Type t = SchemaType();
  // The element type is taken from the schema type itself, so the nested values are built with
  // exactly the type the decoder will use.
  Type validation = t.attributes().at("validation").element();
  struct Case {
    const char* name;
    Type type;
    Value value;
  };
  // The table covers null and unknown at the top, unknowns inside each kind of container, and
  // empty collections, which must not turn into null. The count of -9000000000 needs more than 32
  // bits, and the string of 70000 bytes needs a 32-bit length, since 16 bits end at 65535.
  const Case cases[] = {
      {"null object", t, Value::Null(t)},
      {"unknown object", t, Value::Unknown(t)},
      {"all attributes null", t, Value::Object(t, {})},
      {"full", t,
       Value::Object(
           t,
           {{"name", Value::String("héllo \"wörld\"")},
            {"count", Value::Int(-9000000000)},
            {"enabled", Value::Bool(false)},
            {"tags", Value::Set(Type::String(), {Value::String("b"), Value::String("a")})},
            {"env", Value::Map(Type::String(), {{"HOME", Value::String("/root")}, {"E", Value::String("")}})},
            {"validation", Value::List(validation, {Value::Object(validation, {{"min", Value::Int(1)}})})}})},
      {"unknowns inside", t,
       Value::Object(
           t, {{"name", Value::Unknown(Type::String())},
               {"tags", Value::Set(Type::String(), {Value::Unknown(Type::String()), Value::String("a")})},
               {"env", Value::Unknown(Type::Map(Type::String()))},
               {"validation", Value::List(validation, {Value::Unknown(validation)})}})},
      {"empty collections", t,
       Value::Object(t, {{"tags", Value::Set(Type::String(), {})},
                         {"env", Value::Map(Type::String(), {})},
                         {"validation", Value::List(validation, {})}})},
      {"long string", Type::String(), Value::String(std::string(70000, 'x'))},
  };
  for (const Case& c : cases) {
    std::string bytes = EncodeMsgpack(c.value);
    auto decoded = DecodeMsgpack(bytes, c.type);
    // The assertion has to stop the test here, because value() is used below and only makes sense
    // after a successful decode.
    ASSERT_TRUE(decoded.ok()) << c.name << ": " << decoded.error();
    EXPECT_EQ(decoded.value(), c.value) << c.name;
    // The type is compared separately, so nulls and unknowns must come back with their full type
    // and not merely as null or unknown.
    EXPECT_EQ(decoded.value().type(), c.type) << c.name;
    // Encoding the decoded value must give the same bytes again. This shows that the output does
    // not depend on how the value was built, for example on the set having been given as b, a.
    EXPECT_EQ(EncodeMsgpack(decoded.value()), bytes) << c.name;
  }
}

// The decoder has to accept more forms than the encoder writes: wide integers for small numbers,
// floats and decimal text for whole numbers, binary data for strings, and extensions with or
// without a payload for unknowns.
TEST(MsgpackTest, DecodesWhatTerraformMaySend) {
  Type obj = Obj({{"a", Type::String()}, {"b", Type::Number()}});
  struct Case {
    const char* name;
    std::string bytes;
    Type type;
    Value want;
  };
  // Numbers count by value, not by form: the double 0x4014000000000000 is 5, "2.50E+1" is 25, and
  // "1200e-2" is 12 because the exponent leaves no fraction. The text cases at both int64 limits
  // lie beyond what a double can hold exactly, so a detour through floating point would show. Zero
  // stays zero even with an exponent that itself overflows an integer. Attributes may arrive in
  // any order, and repeated set elements merge rather than fail.
  const Case cases[] = {
      {"fixint", Wire().Int(5), Type::Number(), Value::Int(5)},
      {"uint64", Wire().Bytes({0xcf, 0, 0, 0, 0, 0, 0, 0, 7}), Type::Number(), Value::Int(7)},
      {"int64", Wire().Bytes({0xd3, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xfe}), Type::Number(),
       Value::Int(-2)},
      {"int8", Wire().Bytes({0xd0, 0x80}), Type::Number(), Value::Int(-128)},
      {"uint16", Wire().Bytes({0xcd, 0x12, 0x34}), Type::Number(), Value::Int(0x1234)},
      {"float64 integral", Wire().Bytes({0xcb, 0x40, 0x14, 0, 0, 0, 0, 0, 0}), Type::Number(), Value::Int(5)},
      {"float64 negative", Wire().Bytes({0xcb, 0xc0, 0x59, 0, 0, 0, 0, 0, 0}), Type::Number(),
       Value::Int(-100)},
      {"float32 integral", Wire().Bytes({0xca, 0x40, 0x40, 0, 0}), Type::Number(), Value::Int(3)},
      {"decimal string", Wire().Str("5"), Type::Number(), Value::Int(5)},
      {"negative string", Wire().Str("-3"), Type::Number(), Value::Int(-3)},
      {"exponent string", Wire().Str("1e3"), Type::Number(), Value::Int(1000)},
      {"fraction and exponent", Wire().Str("2.50E+1"), Type::Number(), Value::Int(25)},
      {"trailing fraction zeros", Wire().Str("7.000"), Type::Number(), Value::Int(7)},
      {"negative exponent, whole", Wire().Str("1200e-2"), Type::Number(), Value::Int(12)},
      {"minus zero", Wire().Str("-0"), Type::Number(), Value::Int(0)},
      {"int64 min as text", Wire().Str("-9223372036854775808"), Type::Number(),
       Value::Int(std::numeric_limits<int64_t>::min())},
      {"int64 max as text", Wire().Str("9223372036854775807"), Type::Number(),
       Value::Int(std::numeric_limits<int64_t>::max())},
      {"huge exponent of zero", Wire().Str("0e99999999999999999999"), Type::Number(), Value::Int(0)},
      {"plain unknown", Wire().Unknown(), Type::String(), Value::Unknown(Type::String())},
      {"empty ext", Wire().Bytes({0xc7, 0x00, 0x00}), Type::Number(), Value::Unknown(Type::Number())},
      {"one-byte ext of another type", Wire().Bytes({0xd4, 0x05, 0x01}), Type::Bool(),
       Value::Unknown(Type::Bool())},
      {"refined unknown: not null", Wire().Bytes({0xc7, 0x03, 0x0c, 0x81, 0x01, 0xc2}), Type::String(),
       Value::Unknown(Type::String())},
      {"refined unknown: prefix", Wire().Bytes({0xc7, 0x07, 0x0c, 0x82, 0x01, 0xc2, 0x02, 0xa2, 0x61, 0x62}),
       Type::String(), Value::Unknown(Type::String())},
      {"refined unknown: fixext payload", Wire().Bytes({0xd6, 0x0c, 0x81, 0x01, 0xc2, 0xc0}), Type::Number(),
       Value::Unknown(Type::Number())},
      // The payload is not read, so even a broken one cannot hurt.
      {"refined unknown: junk payload", Wire().Bytes({0xc7, 0x03, 0x0c, 0xc1, 0xff, 0xdd}),
       Type::List(Type::String()), Value::Unknown(Type::List(Type::String()))},
      {"refined unknown attribute",
       Wire().Map(2).Str("b").Bytes({0xc7, 0x03, 0x0c, 0x81, 0x01, 0xc2}).Str("a").Str("x"), obj,
       Value::Object(obj, {{"a", Value::String("x")}, {"b", Value::Unknown(Type::Number())}})},
      {"keys in any order", Wire().Map(2).Str("b").Int(1).Str("a").Nil(), obj,
       Value::Object(obj, {{"b", Value::Int(1)}})},
      {"set duplicates merge", Wire().Array(3).Str("a").Str("b").Str("a"), Type::Set(Type::String()),
       Value::Set(Type::String(), {Value::String("a"), Value::String("b")})},
      {"map", Wire().Map(1).Str("k").Str("v"), Type::Map(Type::String()),
       Value::Map(Type::String(), {{"k", Value::String("v")}})},
      {"bin as string", Wire().Bytes({0xc4, 0x02, 'h', 'i'}), Type::String(), Value::String("hi")},
      {"null list element", Wire().Array(1).Nil(), Type::List(Type::String()),
       Value::List(Type::String(), {Value::Null(Type::String())})},
  };
  for (const Case& c : cases) {
    auto got = DecodeMsgpack(c.bytes, c.type);
    ASSERT_TRUE(got.ok()) << c.name << ": " << got.error();
    EXPECT_EQ(got.value(), c.want) << c.name;
    // No value means no fault, so the check that builds nothing must accept every input that
    // decodes.
    EXPECT_EQ(CheckMsgpack(c.bytes, c.type), std::nullopt) << c.name;
  }
}

// A fault inside a value is reported as its dotted path, a colon and the reason; a fault at the
// top has the reason alone. Positions count elements as they arrive, also in a set, so "1.a" is
// attribute a of the second element sent.
TEST(MsgpackTest, RejectsMalformedInputWithPlacedErrors) {
  Type obj = Obj({{"a", Type::String()}, {"b", Type::String()}});
  Type t = SchemaType();
  Type set_of_objects = Type::Set(Obj({{"a", Type::Number()}}));
  Type deep = Type::String();
  std::string deep_bytes;
  // Type and bytes grow together: 100 lists of one element each, closed by a nil below. The input
  // is well formed and fits its type, so only the depth limit can refuse it.
  for (int i = 0; i < 100; ++i) {
    deep = Type::List(deep);
    deep_bytes += '\x91';
  }
  deep_bytes += '\xc0';
  // Each byte opens another array of one element, but the expected type is only one list deep. The
  // decoder must stop at the second byte with a type error instead of following the nesting of the
  // data.
  std::string many_arrays(100000, '\x91');
  // The schema object with every attribute null but "validation".
  auto with_validation = [](const std::string& validation) {
    // The count must equal the number of attributes in SchemaType: five nulls plus validation.
    // With another count, the object itself would be refused and the nested fault never reached.
    std::string out = Wire().Map(6);
    for (const char* a : {"name", "count", "enabled", "tags", "env"}) out += Wire().Str(a).Nil();
    return out + std::string(Wire().Str("validation")) + validation;
  };
  struct Case {
    const char* name;
    std::string bytes;
    Type type;
    std::string error;
  };
  // The order of checks shows in the messages. An object's count is compared before its keys, so
  // the extra-attribute case sends exactly two entries to get as far as "z", and the huge object
  // prefix fails on its count of 4294967295 and not on missing data. The text "1e-400" would round
  // to 0 as a double, yet is refused as a fraction. The double 0x43e0000000000000 is 2^63, one
  // more than the largest int64. Infinity counts as too large, NaN as no number at all.
  const Case cases[] = {
      {"empty", "", Type::String(), "no msgpack data"},
      {"truncated string", Wire().Bytes({0xa5, 0x61, 0x62}), Type::String(), "msgpack data ends too early"},
      {"truncated list", Wire().Array(3).Str("a"), Type::List(Type::String()), "msgpack data ends too early"},
      {"truncated int", Wire().Bytes({0xcd, 0x01}), Type::Number(), "msgpack data ends too early"},
      {"never-used byte", Wire().Bytes({0xc1}), Type::String(), "malformed msgpack data"},
      {"trailing bytes", Wire().Nil().Nil(), Type::String(), "unexpected data after the msgpack value"},
      {"number for string", Wire().Int(5), Type::String(), "a string is required"},
      {"string for bool", Wire().Str("true"), Type::Bool(), "a bool is required"},
      {"text for number", Wire().Str("x"), Type::Number(), "a number is required"},
      {"empty text for number", Wire().Str(""), Type::Number(), "a number is required"},
      {"dangling exponent", Wire().Str("1e"), Type::Number(), "a number is required"},
      {"hex text", Wire().Str("0x10"), Type::Number(), "a number is required"},
      {"fraction", Wire().Bytes({0xcb, 0x3f, 0xf8, 0, 0, 0, 0, 0, 0}), Type::Number(),
       "a whole number is required"},
      {"fraction as text", Wire().Str("0.1"), Type::Number(), "a whole number is required"},
      {"tiny exponent", Wire().Str("1e-400"), Type::Number(), "a whole number is required"},
      {"NaN", Wire().Bytes({0xcb, 0x7f, 0xf8, 0, 0, 0, 0, 0, 0}), Type::Number(), "a number is required"},
      {"infinity", Wire().Bytes({0xcb, 0x7f, 0xf0, 0, 0, 0, 0, 0, 0}), Type::Number(),
       "the number does not fit a 64-bit integer"},
      {"2^63 as float", Wire().Bytes({0xcb, 0x43, 0xe0, 0, 0, 0, 0, 0, 0}), Type::Number(),
       "the number does not fit a 64-bit integer"},
      {"uint64 max", Wire().Bytes({0xcf, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}), Type::Number(),
       "the number does not fit a 64-bit integer"},
      {"2^63 as text", Wire().Str("9223372036854775808"), Type::Number(),
       "the number does not fit a 64-bit integer"},
      {"big exponent", Wire().Str("1e19"), Type::Number(), "the number does not fit a 64-bit integer"},
      {"array for object", Wire().Array(0), obj, "an object is required"},
      {"map for list", Wire().Map(0), Type::List(Type::String()), "a list is required"},
      {"missing attribute", Wire().Map(1).Str("a").Str("x"), obj,
       "an object with 2 attributes is required (1 given)"},
      {"empty map for object", Wire().Map(0), obj, "an object with 2 attributes is required (0 given)"},
      {"extra attribute", Wire().Map(2).Str("a").Str("x").Str("z").Str("y"), obj,
       "unsupported attribute \"z\""},
      {"duplicate attribute", Wire().Map(2).Str("a").Str("x").Str("a").Str("y"), obj,
       "duplicate attribute \"a\""},
      {"duplicate map key", Wire().Map(2).Str("k").Str("x").Str("k").Str("y"), Type::Map(Type::String()),
       "duplicate key \"k\""},
      {"duplicate map key apart", Wire().Map(3).Str("k").Str("x").Str("j").Str("y").Str("k").Str("z"),
       Type::Map(Type::String()), "duplicate key \"k\""},
      {"integer key", Wire().Map(1).Int(1).Str("v"), Type::Map(Type::String()), "a string key is required"},
      {"nil key", Wire().Map(1).Nil().Str("v"), Type::Map(Type::String()), "a string key is required"},
      {"array key", Wire().Map(1).Array(0).Str("v"), Type::Map(Type::String()), "a string key is required"},
      {"unknown key", Wire().Map(1).Unknown().Str("v"), Type::Map(Type::String()),
       "a string key is required"},
      {"long ext of another type", Wire().Bytes({0xc7, 0x04, 0x05, 1, 2, 3, 4}), Type::String(),
       "unsupported extension type"},
      {"nested attribute", with_validation(Wire().Array(1).Map(2).Str("min").Str("x").Str("max").Int(1)), t,
       "validation.0.min: a number is required"},
      {"nested object count",
       with_validation(Wire().Array(2).Map(2).Str("min").Nil().Str("max").Nil().Map(1).Str("min").Int(1)), t,
       "validation.1: an object with 2 attributes is required (1 given)"},
      {"set element", Wire().Array(2).Map(1).Str("a").Int(1).Map(1).Str("a").Str("q"), set_of_objects,
       "1.a: a number is required"},
      {"map value", Wire().Map(1).Str("k").Str("x"), Type::Map(Type::Number()), "k: a number is required"},
      {"huge array prefix", Wire().Bytes({0xdd, 0xff, 0xff, 0xff, 0xff}), Type::List(Type::String()),
       "msgpack data ends too early"},
      {"huge string prefix", Wire().Bytes({0xdb, 0xff, 0xff, 0xff, 0xff, 0x61}), Type::String(),
       "msgpack data ends too early"},
      {"huge map prefix", Wire().Bytes({0xdf, 0xff, 0xff, 0xff, 0xff}), Type::Map(Type::String()),
       "msgpack data ends too early"},
      {"huge object prefix", Wire().Bytes({0xdf, 0xff, 0xff, 0xff, 0xff}), obj,
       "an object with 2 attributes is required (4294967295 given)"},
      {"huge ext prefix", Wire().Bytes({0xc9, 0xff, 0xff, 0xff, 0xff, 0x00}), Type::String(),
       "msgpack data ends too early"},
      {"arrays where strings belong", many_arrays, Type::List(Type::String()), "0: a string is required"},
  };
  for (const Case& c : cases) {
    auto got = DecodeMsgpack(c.bytes, c.type);
    // The name is the only hint to the failing case, and error() may be read only once the decode
    // is known to have failed.
    ASSERT_FALSE(got.ok()) << c.name;
    EXPECT_EQ(got.error(), c.error) << c.name;
    // Checking without building finds the same fault.
    EXPECT_EQ(CheckMsgpack(c.bytes, c.type), c.error) << c.name;
  }

  // Every level claims four billion elements and delivers none: the claims
  // must not be taken as a reason to reserve memory.
  std::string claims;
  Type claimed = Type::String();
  // Sixty levels stay below the depth limit, as the expected error shows: it speaks of missing
  // data, not of nesting. The whole input is just 300 bytes.
  for (int i = 0; i < 60; ++i) {
    claimed = Type::List(claimed);
    // A list header with a 32-bit count, every bit of it set. The next level's header serves as
    // the first element of this one.
    claims += std::string("\xdd\xff\xff\xff\xff", 5);
  }
  auto huge_claims = DecodeMsgpack(claims, claimed);
  ASSERT_FALSE(huge_claims.ok());
  EXPECT_EQ(huge_claims.error(), "msgpack data ends too early");

  auto too_deep = DecodeMsgpack(deep_bytes, deep);
  ASSERT_FALSE(too_deep.ok());
  // The text is matched in part because the path in front of it grows with the depth at which the
  // decoder gives up. The test pins the reason and the start of the path, not the exact limit.
  EXPECT_THAT(too_deep.error(), HasSubstr("the value is nested too deeply"));
  EXPECT_THAT(too_deep.error(), StartsWith("0.0.0."));
}

// Callers place a fault on an attribute from its kind and path.
TEST(DecodeFaultTest, TellsKindPathAndReason) {
  using Kind = DecodeFault::Kind;
  // Numbers sit directly in the object, in a map, in a list of objects and in a set, so a number
  // fault can be placed through each kind of step.
  Type t = Obj({{"count", Type::Number()},
                {"env", Type::Map(Type::Number())},
                {"name", Type::String()},
                {"rules", Type::List(Obj({{"port", Type::Number()}}))},
                {"tags", Type::Set(Type::Number())}});
  // The object with every attribute null except one.
  auto with = [](const std::string& name, const std::string& value) {
    // The count must match the names in the loop below, which are also the attributes of the type.
    // A name outside that list would leave every attribute null, and the input would then decode
    // without a fault.
    std::string out = Wire().Map(5);
    for (const char* a : {"count", "env", "name", "rules", "tags"}) {
      out += Wire().Str(a);
      out += a == name ? value : std::string(Wire().Nil());
    }
    return out;
  };
  // The double 1.5, a well-formed number that is not whole. It is reused wherever a case needs a
  // number fault at a given place.
  const std::string fraction = Wire().Bytes({0xcb, 0x3f, 0xf8, 0, 0, 0, 0, 0, 0});
  // The empty path, expected where the fault concerns the message as a whole and not one
  // attribute.
  const AttributePath top;
  struct Case {
    const char* name;
    std::string bytes;
    Kind kind;
    AttributePath path;
    std::string reason;
  };
  // The kind cannot be read off the reason: text that is no number and a bool where a number
  // belongs both say "a number is required", but only the first is a Number fault. A duplicate key
  // is placed on the map, not on the entry. The truncated case keeps 10 bytes: 7 for the map
  // header and the name "count", then the float header and two of its eight bytes. Although the
  // cut lies inside count, the path is empty, because running out of data concerns the whole
  // message.
  const Case cases[] = {
      {"fraction", with("count", fraction), Kind::Number, AttributePath::Root("count"),
       "a whole number is required"},
      {"beyond int64", with("count", Wire().Bytes({0xcf, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff})),
       Kind::Number, AttributePath::Root("count"), "the number does not fit a 64-bit integer"},
      {"text that is no number", with("count", Wire().Str("twelve")), Kind::Number,
       AttributePath::Root("count"), "a number is required"},
      {"bool for number", with("count", Wire().Bytes({0xc3})), Kind::Malformed, AttributePath::Root("count"),
       "a number is required"},
      {"map entry", with("env", std::string(Wire().Map(1).Str("cpu")) + fraction), Kind::Number,
       AttributePath::Root("env").Key("cpu"), "a whole number is required"},
      {"list element attribute", with("rules", Wire().Array(1).Map(1).Str("port").Str("1e-3")), Kind::Number,
       AttributePath::Root("rules").Index(0).Attr("port"), "a whole number is required"},
      {"set element", with("tags", std::string(Wire().Array(2).Int(1)) + fraction), Kind::Number,
       AttributePath::Root("tags").Index(1), "a whole number is required"},
      {"wrong type", with("name", Wire().Array(0)), Kind::Malformed, AttributePath::Root("name"),
       "a string is required"},
      {"fault in a key", with("env", Wire().Map(2).Str("k").Int(1).Str("k").Int(2)), Kind::Malformed,
       AttributePath::Root("env"), "duplicate key \"k\""},
      {"never-used byte", Wire().Bytes({0xc1}), Kind::Malformed, top, "malformed msgpack data"},
      {"empty", "", Kind::Malformed, top, "no msgpack data"},
      {"truncated", with("count", fraction).substr(0, 10), Kind::Malformed, top,
       "msgpack data ends too early"},
      {"trailing bytes", with("count", Wire().Int(1)) + std::string(Wire().Nil()), Kind::Malformed, top,
       "unexpected data after the msgpack value"},
  };
  for (const Case& c : cases) {
    DecodeFault fault;
    auto got = DecodeMsgpack(c.bytes, t, &fault);
    ASSERT_FALSE(got.ok()) << c.name;
    EXPECT_EQ(fault.kind, c.kind) << c.name;
    EXPECT_EQ(fault.path, c.path) << c.name << ": " << fault.path.DottedKey();
    EXPECT_EQ(fault.reason, c.reason) << c.name;
    // The error text is the same reason, placed.
    EXPECT_EQ(got.error(), c.path.empty() ? c.reason : c.path.DottedKey() + ": " + c.reason) << c.name;
    DecodeFault checked;
    // The check without building must give the same text, path and kind. The reason need not be
    // compared again, since it is part of the text.
    EXPECT_EQ(CheckMsgpack(c.bytes, t, &checked), got.error()) << c.name;
    EXPECT_EQ(checked.path, fault.path) << c.name;
    EXPECT_EQ(checked.kind, fault.kind) << c.name;
  }
}

TEST(MsgpackTest, TruncationAtEveryPointFailsCleanly) {
  Type t = SchemaType();
  Type validation = t.attributes().at("validation").element();
  // The value mixes forms of several bytes, so that cuts fall inside them as well as between them:
  // 300 takes three bytes, the unknown set element takes three, and the strings have a header and
  // content. The attribute enabled is left out and is sent as nil.
  Value v = Value::Object(
      t, {{"name", Value::String("agent")},
          {"count", Value::Int(300)},
          {"tags", Value::Set(Type::String(), {Value::String("x"), Value::Unknown(Type::String())})},
          {"env", Value::Map(Type::String(), {{"A", Value::String("b")}})},
          {"validation", Value::List(validation, {Value::Object(validation, {{"max", Value::Int(9)}})})}});
  std::string bytes = EncodeMsgpack(v);
  // The loop starts at 1 because no bytes at all give a different message, "no msgpack data", and
  // it stops before the full size, which decodes. Each shorter prefix must report the early end
  // and nothing else, whatever it was cut in.
  for (size_t n = 1; n < bytes.size(); ++n) {
    auto got = DecodeMsgpack(std::string_view(bytes).substr(0, n), t);
    ASSERT_FALSE(got.ok()) << n;
    EXPECT_EQ(got.error(), "msgpack data ends too early") << n;
  }
}

}  // namespace
}  // namespace framework
