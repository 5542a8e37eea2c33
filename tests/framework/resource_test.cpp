/*
 * Checks how values inside a resource record are read and written by dotted key, such as
 * rule.1.port. Lookup is tested on plain values, then ResourceData, which starts from a record,
 * takes changes through Set and SetId and gives them back through its getters. Set answers nothing
 * on success and a message on failure, and a failure must leave the record as it was. The tests
 * also require that a write does not reach the values the record was made from.
 */
#include <gtest/gtest.h>

#include <string>

#include "framework/lifecycle_fixture.h"

namespace lifecycle_test {
namespace {

using framework::ResourceData;

// The map holds both a and a.b as keys, so the key tags.a.b could be misread as a step below the
// entry a. Two rules are written so that an index other than 0 can be tested.
Value Record(const Block& block) {
  return Config(block,
                Obj({{"name", Str("n")},
                     {"tags", Value::Map(Type::String(), {{"a.b", Str("dotted")}, {"a", Str("plain")}})},
                     {"rule", List({Obj({{"port", Int(1)}}), Obj({{"port", Int(2)}})})},
                     {"apps", List({Obj({{"web", Value::Bool(true)}})})}}));
}

TEST(Lookup, ResolvesDottedKeys) {
  const Block block = framework::WithId(ThingBlock());
  Value v = Record(block);
  EXPECT_EQ(framework::Lookup(v, "name"), Str("n"));
  EXPECT_EQ(framework::Lookup(v, "rule.1.port"), Int(2));
  EXPECT_EQ(framework::Lookup(v, "apps.0.web"), Value::Bool(true));
  EXPECT_EQ(framework::Lookup(v, "tags.a"), Str("plain"));
  EXPECT_EQ(framework::Lookup(v, "tags.a.b"), Str("dotted"));  // a map key may hold dots
  // Each key fails in its own way: an unknown name, an index past the end, one that is not a
  // number, a negative one, and steps below a string, a number and an argument that was not
  // written. All give null rather than an error.
  for (const char* missing :
       {"nope", "rule.2.port", "rule.x", "rule.-1", "name.0", "rule.0.port.1", "count.0"}) {
    SCOPED_TRACE(missing);
    EXPECT_TRUE(framework::Lookup(v, missing).is_null());
  }
  Value unknown_rules =
      Obj({{"rule", Value::Unknown(framework::ImpliedType(block).attributes().at("rule"))}});
  // Below an unknown list the answer is unknown too, with the type of the attribute at the end of
  // the path. A null would wrongly say that port is known to be unset.
  EXPECT_EQ(framework::Lookup(unknown_rules, "rule.0.port"), Value::Unknown(Type::Number()));
}

TEST(ResourceData, SetConformsValuesBuiltInCode) {
  const Block block = framework::WithId(ThingBlock());
  ResourceData d(block, Record(block), Value(), Value());
  EXPECT_FALSE(d.HasId());
  d.SetId("abc");
  EXPECT_EQ(d.Id(), "abc");
  EXPECT_EQ(d.Get("id"), Str("abc"));

  EXPECT_EQ(d.Set("count", Str("12")), std::nullopt);  // text holding an integer
  EXPECT_EQ(d.Get("count"), Int(12));
  EXPECT_EQ(d.Set("rule.1.note", Str("second")), std::nullopt);
  EXPECT_EQ(d.GetString("rule.1.note"), "second");
  EXPECT_EQ(d.GetInt("rule.1.port"), 2);
  // A list of blocks built in code: elements left incomplete get nulls.
  EXPECT_EQ(d.Set("rule", List({Obj({{"port", Int(7)}})})), std::nullopt);
  // Setting the whole block replaces the list, so the two rules of the record become one.
  ASSERT_EQ(d.Get("rule").elements().size(), 1u);
  EXPECT_TRUE(d.Get("rule.0.proto").is_null());
  EXPECT_EQ(d.Get("rule").type(), framework::ImpliedType(block).attributes().at("rule"));
  // The set is built without an element type; Set has to give it the type from the block.
  EXPECT_EQ(
      d.Set("apps", Value::Set(Type(), {Obj({{"web", Value::Bool(false)}, {"ssh", Value::Bool(true)}})})),
      std::nullopt);
  EXPECT_FALSE(d.GetBool("apps.0.web"));

  struct Failure {
    const char* key;
    Value value;
  };
  // By now rule has one element, so index 5 is past the end. The other cases are an unknown name,
  // text that is no integer, a write into a set element by index, an element with an attribute the
  // block lacks, and an empty key.
  for (const Failure& f : std::vector<Failure>{{"nope", Str("x")},
                                               {"count", Str("twelve")},
                                               {"rule.5.port", Int(1)},
                                               {"apps.0.web", Value::Bool(true)},
                                               {"rule", List({Obj({{"port", Int(1)}, {"extra", Int(1)}})})},
                                               {"", Str("x")}}) {
    SCOPED_TRACE(f.key);
    Value before = d.values();
    std::optional<std::string> failure = d.Set(f.key, f.value);
    // Stops here if Set succeeded, because the message is read through the optional next.
    ASSERT_TRUE(failure.has_value());
    EXPECT_FALSE(failure->empty());
    EXPECT_EQ(d.values(), before);  // a failed set changes nothing
  }
  EXPECT_EQ(*d.Set("nope", Str("x")), "Invalid address to set: \"nope\": no such attribute");
}

// Values set into the record change it alone: not the planned value it was
// made from, nor the raw plan, nor a copy taken earlier.
TEST(ResourceData, SetLeavesTheValuesItWasMadeFromAlone) {
  const Block block = framework::WithId(ThingBlock());
  const Value planned = Record(block);
  // The same value goes in as the starting record and as the raw plan, so a write that reached
  // shared storage would show up in either.
  ResourceData d(block, planned, Value(), planned);
  d.SetId("abc");
  const Value after_id = d.values();
  ASSERT_EQ(d.Set("token", Str("secret")), std::nullopt);
  ASSERT_EQ(d.Set("rule.1.note", Str("second")), std::nullopt);
  // The second write to the same path has to win; the expected record below holds again.
  ASSERT_EQ(d.Set("rule.1.note", Str("again")), std::nullopt);
  ASSERT_EQ(d.Set("tags.new", Str("entry")), std::nullopt);
  ASSERT_EQ(d.Set("count", Value::Unknown(Type::Number())), std::nullopt);

  // Compared with a newly built record, since a comparison between planned and the raw plan would
  // miss a change made to both.
  EXPECT_EQ(planned, Record(block));
  EXPECT_EQ(d.RawPlan(), Record(block));
  EXPECT_TRUE(after_id.get("token")->is_null());
  EXPECT_TRUE(framework::Lookup(after_id, "rule.1.note").is_null());
  EXPECT_EQ(after_id.get("id")->as_string(), "abc");

  std::map<std::string, Value> want = Record(block).entries();
  want["id"] = Str("abc");
  want["token"] = Str("secret");
  want["count"] = Value::Unknown(Type::Number());
  want["tags"] =
      Value::Map(Type::String(), {{"a.b", Str("dotted")}, {"a", Str("plain")}, {"new", Str("entry")}});
  const Type rule = framework::ImpliedType(RuleBlock());
  want["rule"] = Value::List(rule, {Value::Object(rule, {{"port", Int(1)}}),
                                    Value::Object(rule, {{"port", Int(2)}, {"note", Str("again")}})});
  const Value expected = Value::Object(planned.type(), want);
  EXPECT_EQ(d.values(), expected);
  EXPECT_FALSE(d.values().is_wholly_known());
  // The count was the only unknown in the record, so setting it makes the whole record known.
  ASSERT_EQ(d.Set("count", Int(3)), std::nullopt);
  EXPECT_TRUE(d.values().is_wholly_known());
}

TEST(ResourceData, ZeroValuesForNullAndUnknown) {
  const Block block = framework::WithId(ThingBlock());
  std::map<std::string, Value> m = Record(block).entries();
  m["count"] = Value::Unknown(Type::Number());
  ResourceData d(block, Value::Object(framework::ImpliedType(block), m), Value(), Value());
  // The typed getters turn a null, an unknown or a missing attribute into an empty string, 0 or
  // false. Code that must tell an unknown count from 0 has to use Get, as below.
  EXPECT_EQ(d.GetString("label"), "");
  EXPECT_EQ(d.GetInt("count"), 0);
  EXPECT_TRUE(d.Get("count").is_unknown());
  EXPECT_FALSE(d.GetBool("nope"));
  EXPECT_EQ(d.Id(), "");
}

}  // namespace
}  // namespace lifecycle_test
