/*
 * Checks the type and value model from the outside: a type's JSON form, equality and ordering,
 * accessors, lookups, Replace, and the two Go renderings. The tests build values through the
 * static factories and compare them with others built separately, so equality is a premise for the
 * rest and has cases of its own near the top. Copies share their contents until one of them is
 * changed, which is why the Replace, map and assignment tests keep a second holder or deliberately
 * have none. Compare is tested for its sign alone, apart from the equal case, where it must be
 * zero.
 */
#include "framework/value.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace framework {
namespace {

// Takes a std::map, so attribute names are sorted before the type sees them and the order a test
// writes them in does not matter.
Type Obj(std::map<std::string, Type> attrs) { return Type::Object(std::move(attrs)); }

TEST(TypeTest, JsonTypeConstraints) {
  struct Case {
    Type type;
    std::string json;
  };
  // The last case gives z before a and expects a before z: the JSON follows the sorted names, so
  // equal types print the same text.
  const Case cases[] = {
      {Type(), "\"dynamic\""},
      {Type::Bool(), "\"bool\""},
      {Type::Number(), "\"number\""},
      {Type::String(), "\"string\""},
      {Type::List(Type::String()), "[\"list\",\"string\"]"},
      {Type::Set(Type::Number()), "[\"set\",\"number\"]"},
      {Type::Map(Type::Bool()), "[\"map\",\"bool\"]"},
      {Obj({}), "[\"object\",{}]"},
      {Type::List(Obj({{"z", Type::String()}, {"a", Type::Set(Type::Number())}})),
       "[\"list\",[\"object\",{\"a\":[\"set\",\"number\"],\"z\":\"string\"}]]"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.type.ToJson(), c.json);
}

TEST(TypeTest, EqualityIsStructural) {
  // a and b are built separately, so their equality rests on content. c differs from them only in
  // the kind of collection, d only in the attribute name.
  Type a = Obj({{"x", Type::List(Type::String())}});
  Type b = Obj({{"x", Type::List(Type::String())}});
  Type c = Obj({{"x", Type::Set(Type::String())}});
  Type d = Obj({{"y", Type::List(Type::String())}});
  EXPECT_EQ(a, b);
  EXPECT_NE(a, c);
  EXPECT_NE(a, d);
  EXPECT_NE(Type::List(Type::String()), Type::List(Type::Number()));
  EXPECT_NE(Type::List(Type::String()), Type::Set(Type::String()));
  EXPECT_NE(Type::String(), Type());
  // Asking a type for a part it does not have is allowed: a string answers with the default type
  // as its element, a number with an empty attribute map.
  EXPECT_EQ(Type::String().element(), Type());
  EXPECT_TRUE(Type::Number().attributes().empty());
}

TEST(ValueTest, StatesAreTypedAndDistinct) {
  EXPECT_TRUE(Value().is_null());
  EXPECT_EQ(Value().type(), Type());
  // Nulls and unknowns carry a type that takes part in equality, and null and unknown of one type
  // stay different.
  EXPECT_EQ(Value::Null(Type::String()), Value::Null(Type::String()));
  EXPECT_NE(Value::Null(Type::String()), Value::Null(Type::Number()));
  EXPECT_NE(Value::Null(Type::String()), Value::Unknown(Type::String()));
  // as_string gives "" for both of these, so only the state tells an unknown text from a known
  // empty one.
  EXPECT_NE(Value::Unknown(Type::String()), Value::String(""));
  EXPECT_EQ(Value::Unknown(Type::Bool()), Value::Unknown(Type::Bool()));
  EXPECT_NE(Value::String("1"), Value::Int(1));
  EXPECT_NE(Value::Int(0), Value::Bool(false));
  EXPECT_EQ(Value::String("a"), Value::String("a"));
  EXPECT_NE(Value::List(Type::String(), {Value::String("a")}),
            Value::Set(Type::String(), {Value::String("a")}));
  // With no elements to compare, the declared element type alone keeps these two lists apart.
  EXPECT_NE(Value::List(Type::String(), {}), Value::List(Type::Number(), {}));
  EXPECT_NE(Value::List(Type::String(), {Value::String("a"), Value::String("b")}),
            Value::List(Type::String(), {Value::String("b"), Value::String("a")}));

  // The three states exclude each other: a known value is neither null nor unknown, and an unknown
  // one is not known.
  Value known = Value::Int(3);
  EXPECT_TRUE(known.is_known());
  EXPECT_FALSE(known.is_null() || known.is_unknown());
  Value unknown = Value::Unknown(Type::Number());
  EXPECT_FALSE(unknown.is_known());
  EXPECT_TRUE(unknown.is_unknown());
}

TEST(ValueTest, AccessorsOfTheWrongKindGiveZeroValues) {
  // No collection is in this array, so the checks on elements, entries and get hold without a
  // condition. The three scalar accessors are skipped just where the value really holds that kind:
  // Int(7) skips as_int but must still give false and "". The unknown string is checked for ""
  // too, since having the right type is not enough.
  const Value values[] = {Value(), Value::Unknown(Type::String()), Value::Int(7), Value::String("x"),
                          Value::Bool(true)};
  for (const Value& v : values) {
    if (v.type().kind() != Type::Kind::Bool || !v.is_known()) {
      EXPECT_FALSE(v.as_bool());
    }
    if (v.type().kind() != Type::Kind::Number || !v.is_known()) {
      EXPECT_EQ(v.as_int(), 0);
    }
    if (v.type().kind() != Type::Kind::String || !v.is_known()) {
      EXPECT_EQ(v.as_string(), "");
    }
    EXPECT_TRUE(v.elements().empty());
    EXPECT_TRUE(v.entries().empty());
    EXPECT_EQ(v.get("x"), nullptr);
  }
  // The other side of the rule: without these, accessors that gave zero values for everything
  // would pass.
  EXPECT_TRUE(Value::Bool(true).as_bool());
  EXPECT_EQ(Value::Int(-7).as_int(), -7);
  EXPECT_EQ(Value::String("x").as_string(), "x");
}

TEST(ValueTest, SetsMergeDuplicatesAndKeepCanonicalOrder) {
  // Given b, a, b, the set holds a, b. Sorting and merging happen on construction, so two sets
  // with the same members compare equal element by element.
  Value a = Value::Set(Type::String(), {Value::String("b"), Value::String("a"), Value::String("b")});
  Value b = Value::Set(Type::String(), {Value::String("a"), Value::String("b")});
  ASSERT_EQ(a.elements().size(), 2u);
  EXPECT_EQ(a.elements()[0].as_string(), "a");
  EXPECT_EQ(a.elements()[1].as_string(), "b");
  EXPECT_EQ(a, b);

  Type obj = Obj({{"n", Type::Number()}, {"s", Type::String()}});
  auto o = [&](int64_t n, const char* s) {
    return Value::Object(obj, {{"n", Value::Int(n)}, {"s", Value::String(s)}});
  };
  // (2, x) occurs twice, so four inputs leave three elements. The expected set lists them in
  // another order, which shows that objects also get one canonical order.
  Value objects = Value::Set(obj, {o(2, "x"), o(1, "y"), o(2, "x"), o(1, "x")});
  ASSERT_EQ(objects.elements().size(), 3u);
  EXPECT_EQ(objects, Value::Set(obj, {o(1, "x"), o(1, "y"), o(2, "x")}));

  // Elements with unknown parts cannot be told apart yet: each one stays.
  Value unknowns = Value::Set(Type::String(), {Value::Unknown(Type::String()), Value::Unknown(Type::String()),
                                               Value::String("a"), Value::String("a")});
  // Both unknowns stay and the two known "a" merge: 2 + 1 = 3.
  EXPECT_EQ(unknowns.elements().size(), 3u);
  EXPECT_FALSE(unknowns.is_wholly_known());
}

TEST(ValueTest, WhollyKnownLooksInside) {
  Type inner = Obj({{"a", Type::String()}});
  // The unknown sits two levels down, in an attribute of the second element; the first element is
  // fully known and must not settle the answer.
  Value deep_unknown = Value::List(inner, {Value::Object(inner, {{"a", Value::String("x")}}),
                                           Value::Object(inner, {{"a", Value::Unknown(Type::String())}})});
  EXPECT_FALSE(deep_unknown.is_wholly_known());
  // is_known speaks of the list itself, whose length and elements are there; is_wholly_known also
  // speaks of what is inside.
  EXPECT_TRUE(deep_unknown.is_known());
  Value map_unknown = Value::Map(Type::String(), {{"k", Value::Unknown(Type::String())}});
  EXPECT_FALSE(map_unknown.is_wholly_known());
  // Wraps the same list once more: the answer has to carry upwards through every level of nesting.
  Value object = Value::Object({{"l", deep_unknown}});
  EXPECT_FALSE(object.is_wholly_known());
  // Null is a settled answer, so it counts as known, alone or inside an object.
  EXPECT_TRUE(Value::Object({{"a", Value::Null(Type::String())}, {"b", Value::Int(1)}}).is_wholly_known());
  EXPECT_TRUE(Value::Null(Type::String()).is_wholly_known());
  EXPECT_FALSE(Value::Unknown(Type::List(Type::String())).is_wholly_known());
}

TEST(ValueTest, ObjectsFillAttributesLeftOutAndLookUpByName) {
  Type t = Obj({{"a", Type::String()}, {"b", Type::List(Type::Number())}, {"c", Type::Bool()}});
  // Only a is given. The type declares three attributes, so b and c are filled with nulls of their
  // own declared types and entries() has three items.
  Value v = Value::Object(t, {{"a", Value::String("x")}});
  EXPECT_EQ(v.type(), t);
  ASSERT_EQ(v.entries().size(), 3u);
  ASSERT_NE(v.get("b"), nullptr);
  EXPECT_EQ(*v.get("b"), Value::Null(Type::List(Type::Number())));
  EXPECT_EQ(*v.get("c"), Value::Null(Type::Bool()));
  EXPECT_EQ(v.get("a")->as_string(), "x");
  // A name the type lacks gives a null pointer, unlike b and c, which are present and hold a null
  // value. Callers must test the pointer before they read through it.
  EXPECT_EQ(v.get("zz"), nullptr);

  // This overload takes no type and derives one from the attributes, so a null has to bring its
  // type along for s to become a string.
  Value implied = Value::Object({{"n", Value::Int(1)}, {"s", Value::Null(Type::String())}});
  EXPECT_EQ(implied.type(), Obj({{"n", Type::Number()}, {"s", Type::String()}}));
  // Leaving s out and giving it as null produce the same value.
  EXPECT_EQ(Value::Object(implied.type(), {{"n", Value::Int(1)}}), implied);

  Value map = Value::Map(Type::String(), {{"k", Value::String("v")}});
  ASSERT_NE(map.get("k"), nullptr);
  EXPECT_EQ(map.get("k")->as_string(), "v");
  // The type declares a, but a null or unknown object has no entries, so the lookup finds nothing.
  EXPECT_EQ(Value::Null(t).get("a"), nullptr);
  EXPECT_EQ(Value::Unknown(t).get("a"), nullptr);
}

TEST(ValueTest, ReplaceChangesOnlyThisValueAndInPlaceWhenUnshared) {
  Type t = Obj({{"a", Type::String()}, {"b", Type::List(Type::Number())}});
  Value v = Value::Object(
      t, {{"a", Value::String("x")}, {"b", Value::List(Type::Number(), {Value::Int(1), Value::Int(2)})}});
  // A second holder of the contents, so the first Replace below cannot write in place without the
  // change showing here.
  const Value copy = v;
  ASSERT_TRUE(v.Replace("a", Value::String("y")));
  EXPECT_EQ(v.get("a")->as_string(), "y");
  EXPECT_EQ(copy.get("a")->as_string(), "x");  // the copy shared the contents until now
  EXPECT_EQ(v, Value::Object(t, {{"a", Value::String("y")}, {"b", *copy.get("b")}}));
  EXPECT_EQ(v.type(), t);
  // Now the only owner: the contents stay where they are.
  const auto* contents = &v.entries();
  ASSERT_TRUE(v.Replace("a", Value::String("z")));
  // entries() returns a reference, so its address shows whether the contents were kept. Comparing
  // the values would not reveal a needless copy.
  EXPECT_EQ(&v.entries(), contents);
  EXPECT_EQ(v.get("a")->as_string(), "z");

  // This list is still held inside copy as well, so replacing an element must separate the two;
  // the check on copy below proves that it did.
  Value list = *copy.get("b");
  ASSERT_TRUE(list.Replace(1, Value::Int(5)));
  EXPECT_EQ(list, Value::List(Type::Number(), {Value::Int(1), Value::Int(5)}));
  EXPECT_EQ(*copy.get("b"), Value::List(Type::Number(), {Value::Int(1), Value::Int(2)}));

  // Whether anything inside is unknown follows each change.
  ASSERT_TRUE(v.Replace("a", Value::Unknown(Type::String())));
  EXPECT_FALSE(v.is_wholly_known());
  // b becomes unknown before a is made known again, so the object is still not wholly known after
  // a is settled. Only when b turns null is the last unknown gone. An implementation that looked
  // just at the new part would fail in between.
  ASSERT_TRUE(v.Replace("b", Value::Unknown(Type::List(Type::Number()))));
  ASSERT_TRUE(v.Replace("a", Value::String("known")));
  EXPECT_FALSE(v.is_wholly_known());
  ASSERT_TRUE(v.Replace("b", Value::Null(Type::List(Type::Number()))));
  EXPECT_TRUE(v.is_wholly_known());
  // The same rule through the index form: element 0 goes unknown and comes back.
  ASSERT_TRUE(list.Replace(0, Value::Unknown(Type::Number())));
  EXPECT_FALSE(list.is_wholly_known());
  ASSERT_TRUE(list.Replace(0, Value::Int(0)));
  EXPECT_TRUE(list.is_wholly_known());

  // A map gains an entry it lacks; an object does not.
  Value map = Value::Map(Type::String(), {{"k", Value::String("v")}});
  ASSERT_TRUE(map.Replace("new", Value::String("w")));
  EXPECT_EQ(map, Value::Map(Type::String(), {{"k", Value::String("v")}, {"new", Value::String("w")}}));

  Value set = Value::Set(Type::Number(), {Value::Int(1)});
  Value null_object = Value::Null(t);
  Value unknown_list = Value::Unknown(Type::List(Type::Number()));
  Value number = Value::Int(1);
  // From here on each Replace is refused: it returns false and leaves the value as it was. This
  // copy is what v is compared with afterwards.
  const Value before = v;
  EXPECT_FALSE(v.Replace("c", Value::String("x")));
  EXPECT_EQ(v, before);
  // The list has two elements, so index 2 is the first one out of range; a list does not grow the
  // way a map does.
  EXPECT_FALSE(list.Replace(2, Value::Int(1)));
  // A name does not address a list element, even when the text looks like an index.
  EXPECT_FALSE(list.Replace("0", Value::Int(1)));
  // A set's elements have no position of their own: their order follows from their content, so
  // changing one by index is refused.
  EXPECT_FALSE(set.Replace(0, Value::Int(2)));
  EXPECT_EQ(set, Value::Set(Type::Number(), {Value::Int(1)}));
  // Null and unknown values have no contents to change, and Replace does not turn them into known
  // ones.
  EXPECT_FALSE(null_object.Replace("a", Value::String("x")));
  EXPECT_TRUE(null_object.is_null());
  EXPECT_FALSE(unknown_list.Replace(0, Value::Int(1)));
  EXPECT_TRUE(unknown_list.is_unknown());
  EXPECT_FALSE(number.Replace(0, Value::Int(2)));
  EXPECT_EQ(number, Value::Int(1));
}

// Assigned from a member of contents it alone holds: the member is taken
// before the contents go (the sanitizer suite sees a read of freed memory).
TEST(ValueTest, AssignedFromWhatItAloneHolds) {
  // Kept apart from t, so there is something intact to compare with once t has been overwritten by
  // its own element.
  const Type inner = Obj({{"name", Type::String()}});
  Type t = Type::List(inner);
  t = t.element();
  EXPECT_EQ(t, inner);

  const std::string text = "a text too long to be kept inside the string itself";
  Value list = Value::List(inner, {Value::Object(inner, {{"name", Value::String(text)}})});
  // After this, list holds the single object that was its element and no longer a list; the next
  // lines wrap it in a new list.
  list = list.elements()[0];
  ASSERT_NE(list.get("name"), nullptr);
  EXPECT_EQ(list.get("name")->as_string(), text);
  Value object = Value::Object(Obj({{"list", Type::List(inner)}}), {{"list", Value::List(inner, {list})}});
  // The same hazard reached through an entry of an object instead of an element of a list.
  object = *object.get("list");
  EXPECT_EQ(object, Value::List(inner, {list}));
}

// Short texts live inside the value, longer ones apart: each length on
// either side keeps its bytes through copies, moves and comparisons.
TEST(ValueTest, StringsKeepTheirBytesAtEveryLength) {
  std::vector<std::string> texts;
  // Lengths 0 to 40 cover both ways of storing a text without the test having to know where one
  // ends and the other begins.
  for (size_t n = 0; n <= 40; ++n) {
    std::string t;
    // Positions 1, 4, 7 and so on get a zero byte: length 5 gives a, zero, c, d, zero. Code that
    // stopped at a zero byte would cut off the rest and fail.
    for (size_t i = 0; i < n; ++i)
      t += static_cast<char>(i % 3 == 1 ? '\0' : 'a' + static_cast<char>(i % 26));
    texts.push_back(t);
  }
  std::vector<Value> values;
  for (const std::string& t : texts) values.push_back(Value::String(t));  // moved as the vector grows
  for (size_t i = 0; i < texts.size(); ++i) {
    const std::string& t = texts[i];
    const Value& v = values[i];
    EXPECT_EQ(v.as_string(), t) << t.size();
    Value copy = v;
    EXPECT_EQ(copy.as_string(), t) << t.size();
    Value moved = std::move(copy);
    EXPECT_EQ(moved.as_string(), t) << t.size();
    EXPECT_TRUE(copy.is_null()) << t.size();  // NOLINT(bugprone-use-after-move): moved-from is null
    // Starts out with a long text, so the assignment has to replace separately held contents, with
    // short and long texts alike.
    Value assigned = Value::String("something else entirely, and long");
    assigned = moved;
    EXPECT_EQ(assigned.as_string(), t) << t.size();
    EXPECT_EQ(assigned, v) << t.size();
    // The first text is empty and has no predecessor to compare with.
    if (i > 0) {
      // Each text extends the one before it: longer sorts after.
      EXPECT_LT(Compare(values[i - 1], v), 0) << t.size();
      EXPECT_NE(values[i - 1], v) << t.size();
    }
  }
}

// A map gains a key before, between and after the keys it has, while a
// copy keeps the entries as they were.
TEST(ValueTest, MapGainsKeysInOrder) {
  struct Case {
    std::string key;
    std::vector<std::string> order;
  };
  const std::vector<Case> cases = {
      {"a", {"a", "b", "d"}},
      {"c", {"b", "c", "d"}},
      {"e", {"b", "d", "e"}},
  };
  for (const Case& c : cases) {
    // With b and d present, the new keys a, c and e fall before, between and after them.
    Value map = Value::Map(Type::Number(), {{"b", Value::Int(2)}, {"d", Value::Int(4)}});
    const Value copy = map;
    ASSERT_TRUE(map.Replace(c.key, Value::Int(0))) << c.key;
    std::vector<std::string> keys;
    // Reads the keys in the order the map holds them; finding a key with get would not show that
    // it was put in the right place.
    for (const auto& [k, v] : map.entries()) keys.push_back(k);
    EXPECT_EQ(keys, c.order) << c.key;
    ASSERT_NE(map.get(c.key), nullptr) << c.key;
    EXPECT_EQ(*map.get(c.key), Value::Int(0)) << c.key;
    EXPECT_EQ(*map.get("d"), Value::Int(4)) << c.key;
    EXPECT_EQ(copy, Value::Map(Type::Number(), {{"b", Value::Int(2)}, {"d", Value::Int(4)}})) << c.key;
    // The key exists by now, so this call overwrites an entry instead of adding one, and must
    // still update whether the map is wholly known.
    ASSERT_TRUE(map.Replace(c.key, Value::Unknown(Type::Number()))) << c.key;
    EXPECT_FALSE(map.is_wholly_known()) << c.key;
  }
}

TEST(ValueTest, CompareOrdersStatesThenContent) {
  // State decides first: null, then unknown, then known, so even an empty known text sorts after
  // an unknown one.
  EXPECT_LT(Compare(Value::Null(Type::String()), Value::Unknown(Type::String())), 0);
  EXPECT_LT(Compare(Value::Unknown(Type::String()), Value::String("")), 0);
  EXPECT_LT(Compare(Value::Int(-5), Value::Int(3)), 0);
  // Texts compare from the front and not by length: b comes after ab.
  EXPECT_GT(Compare(Value::String("b"), Value::String("ab")), 0);
  // When one list is the beginning of the other, the shorter sorts first: [1] before [1, 0].
  EXPECT_LT(Compare(Value::List(Type::Number(), {Value::Int(1)}),
                    Value::List(Type::Number(), {Value::Int(1), Value::Int(0)})),
            0);
  EXPECT_EQ(Compare(Value::Map(Type::Number(), {{"a", Value::Int(1)}}),
                    Value::Map(Type::Number(), {{"a", Value::Int(1)}})),
            0);
  // Keys weigh more than values: a sorts before b although its value 1 is greater than 0.
  EXPECT_LT(Compare(Value::Map(Type::Number(), {{"a", Value::Int(1)}}),
                    Value::Map(Type::Number(), {{"b", Value::Int(0)}})),
            0);
}

// The expected texts are what Go's %T and %#v print for the matching Go value.
TEST(GoRenderingTest, TypeNamesAndSyntaxAsTheOldSdkShowsThem) {
  Type obj = Obj({{"k", Type::String()}, {"n", Type::Number()}});
  struct Case {
    Value value;
    std::string type_name;
    std::string syntax;
  };
  // A null is <nil> when printed alone but interface {}(nil) inside a list or map, as Go does it.
  // Lists and sets share one Go type, as do maps and objects, so the element type never shows. The
  // attribute n left out of an object appears as a nil entry.
  const Case cases[] = {
      {Value(), "<nil>", "<nil>"},
      {Value::Null(Type::String()), "<nil>", "<nil>"},
      {Value::String("a\"b\n"), "string", "\"a\\\"b\\n\""},
      {Value::Int(-12), "int", "-12"},
      {Value::Bool(true), "bool", "true"},
      {Value::Bool(false), "bool", "false"},
      {Value::List(Type(), {Value::String("a"), Value::Int(1)}), "[]interface {}",
       "[]interface {}{\"a\", 1}"},
      {Value::List(Type::String(), {}), "[]interface {}", "[]interface {}{}"},
      {Value::Set(Type::String(), {Value::String("x")}), "[]interface {}", "[]interface {}{\"x\"}"},
      {Value::List(Type::String(), {Value::Null(Type::String())}), "[]interface {}",
       "[]interface {}{interface {}(nil)}"},
      {Value::Map(Type::String(), {{"k", Value::String("v")}}), "map[string]interface {}",
       "map[string]interface {}{\"k\":\"v\"}"},
      {Value::Object(obj, {{"k", Value::String("v")}}), "map[string]interface {}",
       "map[string]interface {}{\"k\":\"v\", \"n\":interface {}(nil)}"},
      {Value::List(obj, {Value::Object(obj, {{"n", Value::Int(2)}, {"k", Value::String("a")}})}),
       "[]interface {}", "[]interface {}{map[string]interface {}{\"k\":\"a\", \"n\":2}}"},
      // Unknowns reach old-SDK code as the zero value of their type.
      {Value::Unknown(Type::String()), "string", "\"\""},
      {Value::Unknown(Type::Number()), "int", "0"},
      {Value::Unknown(Type::List(Type::String())), "[]interface {}", "[]interface {}{}"},
      {Value::Unknown(Type()), "<nil>", "<nil>"},
  };
  for (const Case& c : cases) {
    // The syntax serves as the label because several cases share a type name.
    EXPECT_EQ(GoTypeName(c.value), c.type_name) << c.syntax;
    EXPECT_EQ(GoSyntax(c.value), c.syntax);
  }
}

}  // namespace
}  // namespace framework
