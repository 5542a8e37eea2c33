// quern_metadata: the duplicate-key check of the plan and create
// that records which item values were null.
#include <gtest/gtest.h>
#include <re2/re2.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "framework/lifecycle.h"
#include "provider/agent_test_support.h"
#include "provider/definitions.h"
#include "provider/resource_test_support.h"

namespace provider {
namespace {

using framework::Type;
using framework::Value;
using testing_support::blockOf;

// WithId wraps the schema so that configurations and plans built from it carry id, which the tests
// below read back.
framework::Block metadataBlock() { return framework::WithId(metadataResource().schema.block); }

// Derives the item type from the schema instead of repeating it, so the values built here follow a
// change to the block; item() still names its four attributes by hand.
Type itemType() { return framework::ImpliedType(blockOf(metadataBlock(), "item").block); }

// An item as written: is_null never is, sensitive only when given.
Value item(Value key, std::optional<Value> value = std::nullopt,
           std::optional<Value> sensitive = std::nullopt) {
  // Every attribute is filled in, with a typed null where the caller gave nothing, so an omitted
  // value stays distinct from an empty string.
  return Value::Object(itemType(), {{"key", std::move(key)},
                                    {"value", value ? *value : Value::Null(Type::String())},
                                    {"sensitive", sensitive ? *sensitive : Value::Null(Type::Bool())},
                                    {"is_null", Value::Null(Type::Bool())}});
}

Value items(std::vector<Value> elements) { return Value::List(itemType(), std::move(elements)); }

// Adds the resource_id that each configuration here carries; emplace leaves one already in given
// untouched.
Value metadataConfig(std::map<std::string, Value> given) {
  given.emplace("resource_id", Value::String("vm"));
  return testing_support::configOf(metadataBlock(), std::move(given));
}

// Plans against a null prior of the same type, which is the case of a resource that does not exist
// yet.
Value planOf(const Value& config) {
  return framework::PlanObject(metadataBlock(), config, Value::Null(config.type())).planned;
}

// Runs just the plan check on a pair of objects, so a test can hand it shapes that do not fit the
// schema; nullopt means that it raised no error.
std::optional<std::string> planCheck(const Value& planned, const Value& prior) {
  return testing_support::planError(
      metadataResource().plan_check(framework::ResourceDiff(planned, prior), framework::Meta()));
}

Value keyed(const std::vector<std::string>& keys) {
  std::vector<Value> elements;
  for (const std::string& k : keys) elements.push_back(item(Value::String(k), Value::String("v")));
  return items(elements);
}

// Create with a plan-time check; nothing is read or deleted.
TEST(MetadataResource, CreatesWithAPlanCheck) {
  const framework::Resource r = metadataResource();
  EXPECT_TRUE(r.plan_check);
  EXPECT_FALSE(r.read);
  EXPECT_FALSE(r.remove);
}

TEST(MetadataResource, ValidationOfIconAndItems) {
  const framework::Block block = metadataBlock();
  // A leading colon leaves the URL without a scheme; the same attribute accepts the plain path
  // /icon/vm.svg further down.
  const framework::Diagnostics bad_icon =
      framework::ValidateConfig(block, metadataConfig({{"icon", Value::String(":nope")}}));
  ASSERT_EQ(bad_icon.size(), 1u);
  EXPECT_EQ(bad_icon[0].summary, "parse \":nope\": missing protocol scheme");
  EXPECT_EQ(bad_icon[0].path.DottedKey(), "icon");

  const framework::Diagnostics no_key = framework::ValidateConfig(
      block, metadataConfig({{"item", items({item(Value::Null(Type::String()))})}}));
  ASSERT_EQ(no_key.size(), 1u);
  EXPECT_EQ(no_key[0].summary, "Missing required argument");
  EXPECT_EQ(no_key[0].path.DottedKey(), "item.0.key");

  EXPECT_TRUE(framework::ValidateConfig(block, metadataConfig({{"icon", Value::String("/icon/vm.svg")},
                                                               {"item", keyed({"a", "b"})}}))
                  .empty());
}

// First means the repeat met earliest in list order: for x, y, x, y the third item already repeats
// x, so y is not reported. Keys compare exactly, hence Region, region and the two spellings with a
// space all pass, and quotes inside a key are escaped in the message.
TEST(MetadataResource, PlanRejectsTheFirstDuplicateKey) {
  struct Case {
    Value planned_items;
    std::optional<std::string> failure;
  };
  const Value unknown_key = item(Value::Unknown(Type::String()));
  const std::vector<Case> cases = {
      {keyed({"x", "y", "x", "y"}), "duplicate resource metadata key \"x\""},
      {keyed({"a", "y", "z", "y"}), "duplicate resource metadata key \"y\""},
      {keyed({"Region", "region", " region", "region "}), std::nullopt},
      {keyed({"say \"hi\"", "say \"hi\""}), "duplicate resource metadata key \"say \\\"hi\\\"\""},
      {keyed({}), std::nullopt},
      // Keys decided at apply cannot be compared yet.
      {items({unknown_key, unknown_key, item(Value::String("k"))}), std::nullopt},
      {Value::Unknown(Type::List(itemType())), std::nullopt},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const Value planned = planOf(metadataConfig({{"item", cases[i].planned_items}}));
    EXPECT_EQ(planCheck(planned, Value::Null(planned.type())), cases[i].failure) << "case " << i;
  }
}

TEST(MetadataResource, PlanCheckOnlyWhenItemsChange) {
  // Holds a duplicate on purpose: the check would fail on it whenever it ran, so nullopt below
  // proves that it was skipped.
  const Value planned = planOf(metadataConfig({{"item", keyed({"x", "x"})}}));
  EXPECT_EQ(planCheck(planned, planned), std::nullopt);
  std::map<std::string, Value> other = planned.entries();
  // Changing another attribute leaves the items equal to the prior ones, so the duplicate is still
  // not looked at.
  other["resource_id"] = Value::String("other");
  EXPECT_EQ(planCheck(Value::Object(planned.type(), other), planned), std::nullopt);
  // One x before and two now is a change of items, which brings the check back.
  const Value before = planOf(metadataConfig({{"item", keyed({"x"})}}));
  EXPECT_EQ(planCheck(planned, before), "duplicate resource metadata key \"x\"");
}

// Covers the shape checks ahead of the comparison: the list itself, then an item, then its key. A
// null list and an absent key are both reported with the type nil.
TEST(MetadataResource, PlanCheckGuards) {
  const Type loose_items = Type::List(Type::Object({{"key", Type::Number()}}));
  struct Case {
    Value item_value;
    std::string failure;
  };
  const std::vector<Case> cases = {
      {Value::String("x"), "unexpected type string for items, expected []any"},
      {Value::Null(Type::List(itemType())), "unexpected type <nil> for items, expected []any"},
      {Value::List(Type::String(), {Value::String("x")}),
       "unexpected type string for item, expected map[string]any"},
      {Value::List(loose_items.element(), {Value::Object(loose_items.element(), {{"key", Value::Int(1)}})}),
       "unexpected type int for items 'key' attribute, expected string"},
      {Value::List(Type::Object({{"value", Type::String()}}),
                   {Value::Object({{"value", Value::String("v")}})}),
       "unexpected type <nil> for items 'key' attribute, expected string"},
  };
  // A prior with items, so that even a null list counts as a change.
  const Value prior = Value::Object({{"item", keyed({"x"})}});
  for (const Case& c : cases) {
    // Built without a type, so each row can put a value in item that does not fit the schema.
    const Value planned = Value::Object({{"item", c.item_value}});
    EXPECT_EQ(planCheck(planned, prior), c.failure);
  }
}

testing_support::Created create(const Value& config, std::optional<Value> raw_plan = std::nullopt) {
  return testing_support::planAndCreate(metadataResource(), config, framework::Meta(), std::move(raw_plan));
}

// Until create runs, is_null is unknown for each item, while an omitted sensitive already shows
// its default of false.
TEST(MetadataResource, PlanMarksIsNullUnknownAndFillsSensitive) {
  const Value planned = planOf(metadataConfig(
      {{"item",
        items({item(Value::String("a")), item(Value::String("b"), Value::String(""), Value::Bool(true))})}}));
  EXPECT_TRUE(planned.get("id")->is_unknown());
  const std::vector<Value>& planned_items = planned.get("item")->elements();
  ASSERT_EQ(planned_items.size(), 2u);
  for (const Value& i : planned_items) EXPECT_TRUE(i.get("is_null")->is_unknown());
  EXPECT_EQ(*planned_items[0].get("sensitive"), Value::Bool(false));
  EXPECT_EQ(*planned_items[1].get("sensitive"), Value::Bool(true));
}

// A null value and an empty string must stay apart in the state: absent gets is_null true with a
// null value, empty gets false with "".
TEST(MetadataResource, CreateRecordsWhetherEachValueWasNull) {
  const Value config = metadataConfig(
      {{"daily_cost", Value::Int(120)},
       {"item", items({item(Value::String("absent")), item(Value::String("empty"), Value::String("")),
                       item(Value::String("set"), Value::String("**up**"), Value::Bool(true))})}});
  const testing_support::Created c = create(config);
  // The streamed text is evaluated only when the expectation fails, so diags[0] is not touched on
  // an empty list.
  EXPECT_TRUE(c.diags.empty()) << c.diags[0].summary;
  // A version 4 UUID: the third group starts with 4 and the fourth with 8, 9, a or b.
  const RE2 uuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  EXPECT_TRUE(RE2::FullMatch(c.state.get("id")->as_string(), uuid));
  EXPECT_EQ(*c.state.get("daily_cost"), Value::Int(120));
  const std::vector<Value>& stored = c.state.get("item")->elements();
  ASSERT_EQ(stored.size(), 3u);
  struct Want {
    std::string key;
    Value value;
    bool sensitive;
    bool is_null;
  };
  const std::vector<Want> want = {
      {"absent", Value::Null(Type::String()), false, true},
      {"empty", Value::String(""), false, false},
      {"set", Value::String("**up**"), true, false},
  };
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(*stored[i].get("key"), Value::String(want[i].key));
    EXPECT_EQ(*stored[i].get("value"), want[i].value) << want[i].key;
    EXPECT_EQ(*stored[i].get("sensitive"), Value::Bool(want[i].sensitive)) << want[i].key;
    EXPECT_EQ(*stored[i].get("is_null"), Value::Bool(want[i].is_null)) << want[i].key;
  }
  // The same configuration created twice must give two identifiers, so the id cannot derive from
  // the content.
  EXPECT_NE(create(config).state.get("id")->as_string(), c.state.get("id")->as_string());

  const testing_support::Created empty = create(metadataConfig({}));
  EXPECT_TRUE(empty.diags.empty());
  EXPECT_TRUE(empty.state.get("item")->is_known());
  EXPECT_TRUE(empty.state.get("item")->elements().empty());
}

// Each row hands create a plan with one value it cannot use and expects a single error that names
// the place: item.1.key for a field, item.0 for a whole item, plan.item for the list and plan for
// the object itself.
TEST(MetadataResource, CreateReportsAPlanItCannotWalk) {
  const Value config = metadataConfig({{"item", items({item(Value::String("k"), Value::String("v"))})}});
  const Value planned = planOf(config);
  // Swaps only the item list in a real plan, so the rest stays as planned and the error must come
  // from the items.
  auto with_item = [&](const Value& item_value) {
    std::map<std::string, Value> entries = planned.entries();
    entries["item"] = item_value;
    return Value::Object(planned.type(), entries);
  };
  const std::vector<std::pair<Value, std::string>> cases = {
      {with_item(items({item(Value::String("k"), Value::Unknown(Type::String()))})),
       "\"item.0.value: value is unknown\""},
      {with_item(items({item(Value::String("a")), item(Value::Unknown(Type::String()))})),
       "\"item.1.key: value is unknown\""},
      {with_item(items({item(Value::String("k"), Value::String("v"), Value::Unknown(Type::Bool()))})),
       "\"item.0.sensitive: value is unknown\""},
      {with_item(items({Value::Null(itemType())})), "\"item.0: value is null\""},
      {with_item(Value::Unknown(Type::List(itemType()))), "\"plan.item: value is unknown\""},
      {with_item(Value::Null(Type::List(itemType()))), "\"plan.item: value is null\""},
      {Value::Null(planned.type()), "\"plan: value is null\""},
      {Value::Object({{"item", Value::String("x")}}), "\"plan.item: value is not a list\""},
  };
  for (const auto& [raw_plan, rendered] : cases) {
    const testing_support::Created c = create(config, raw_plan);
    ASSERT_EQ(c.diags.size(), 1u) << rendered;
    EXPECT_EQ(c.diags[0].severity, framework::Severity::Error);
    EXPECT_EQ(c.diags[0].summary, "panic while handling quern_metadata: " + rendered);
    EXPECT_TRUE(c.diags[0].path.empty());
    // The identifier is set; the items stay as planned, not rebuilt.
    EXPECT_FALSE(c.state.get("id")->as_string().empty());
    // A finished create stores true or false here, so null shows that is_null was not filled in,
    // even in rows whose raw plan holds no list.
    EXPECT_TRUE(c.state.get("item")->elements()[0].get("is_null")->is_null()) << rendered;
  }
}

}  // namespace
}  // namespace provider
