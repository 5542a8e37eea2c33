#include "framework/path.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace framework {
namespace {

TEST(AttributePathTest, DottedKeys) {
  struct Case {
    AttributePath path;
    std::string key;
  };
  const Case cases[] = {
      {AttributePath(), ""},
      {AttributePath::Root("name"), "name"},
      {AttributePath::Root("validation").Index(0).Attr("min"), "validation.0.min"},
      {AttributePath::Root("resources_monitoring").Index(0).Attr("volume").Index(12).Attr("path"),
       "resources_monitoring.0.volume.12.path"},
      {AttributePath::Root("env").Key("HOME"), "env.HOME"},
      {AttributePath::Root("a").Concat(AttributePath::Root("b").Index(3)), "a.b.3"},
      {AttributePath().Concat(AttributePath::Root("x")), "x"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.path.DottedKey(), c.key);
}

TEST(AttributePathTest, PrefixesCompareWholeSteps) {
  AttributePath block = AttributePath::Root("validation").Index(0);
  EXPECT_TRUE(block.Attr("min").HasPrefix(block));
  EXPECT_TRUE(block.HasPrefix(block));
  EXPECT_TRUE(block.HasPrefix(AttributePath()));
  EXPECT_FALSE(block.HasPrefix(block.Attr("min")));
  EXPECT_FALSE(AttributePath::Root("validation").Index(1).Attr("min").HasPrefix(block));
  // Same dotted text, different steps: an index is not an attribute named "0".
  EXPECT_FALSE(AttributePath::Root("validation").Attr("0").HasPrefix(block));
  EXPECT_FALSE(AttributePath::Root("validations").HasPrefix(AttributePath::Root("validation")));
  // Building on a path leaves the original alone.
  AttributePath base = AttributePath::Root("a");
  AttributePath longer = base.Attr("b");
  EXPECT_EQ(base.steps().size(), 1u);
  EXPECT_EQ(longer.steps().size(), 2u);
  EXPECT_FALSE(base == longer);
}

// A key is read by the type it addresses: the same segment is a position in
// a list and a key in a map. Every key that parses renders back as itself.
TEST(AttributePathTest, ParsesDottedKeysByType) {
  const Type rule = Type::Object({{"port", Type::Number()}});
  const Type t = Type::Object({{"name", Type::String()},
                               {"rule", Type::List(rule)},
                               {"tags", Type::Set(Type::String())},
                               {"env", Type::Map(Type::String())}});
  struct Case {
    std::string key;
    std::optional<AttributePath> path;
    Type found;
  };
  const AttributePath env = AttributePath::Root("env");
  const Case cases[] = {
      {"name", AttributePath::Root("name"), Type::String()},
      {"rule", AttributePath::Root("rule"), Type::List(rule)},
      {"rule.12", AttributePath::Root("rule").Index(12), rule},
      {"rule.0.port", AttributePath::Root("rule").Index(0).Attr("port"), Type::Number()},
      {"tags.3", AttributePath::Root("tags").Index(3), Type::String()},
      {"env.HOME", env.Key("HOME"), Type::String()},
      {"env.0", env.Key("0"), Type::String()},  // in a map, a key
      {"env.", env.Key(""), Type::String()},    // the empty map key
      {"rule.999999999999999999", AttributePath::Root("rule").Index(999999999999999999), rule},
      {"", std::nullopt, {}},  // one empty segment, which names no attribute
      {"nope", std::nullopt, {}},
      {"rule.x", std::nullopt, {}},
      {"rule.-1", std::nullopt, {}},
      {"rule.1e2", std::nullopt, {}},
      {"rule.0000000000000000001", std::nullopt, {}},  // more than 18 digits
      {"rule..port", std::nullopt, {}},
      {"rule.0.port.1", std::nullopt, {}},  // a number has no parts
      {"name.0", std::nullopt, {}},
      // A map key that holds dots reads back from a value (Lookup), not from
      // the type: by the type, "b" would lie inside a string.
      {"env.a.b", std::nullopt, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    Type found;
    std::optional<AttributePath> got = AttributePath::Parse(c.key, t, &found);
    ASSERT_EQ(got.has_value(), c.path.has_value());
    if (!got) continue;
    EXPECT_EQ(*got, *c.path) << got->DottedKey();
    EXPECT_EQ(found, c.found);
    EXPECT_EQ(got->DottedKey(), c.key);
  }
  EXPECT_EQ(env.Key("a.b").DottedKey(), "env.a.b");
}

TEST(AttributePathTest, SplitsSegmentsAndReadsPositions) {
  using Segments = std::vector<std::string_view>;
  EXPECT_EQ(AttributePath::Segments("validation.0.min"), (Segments{"validation", "0", "min"}));
  EXPECT_EQ(AttributePath::Segments(""), (Segments{""}));
  EXPECT_EQ(AttributePath::Segments("a."), (Segments{"a", ""}));
  EXPECT_EQ(AttributePath::Segments("a..b"), (Segments{"a", "", "b"}));

  struct Case {
    std::string_view segment;
    size_t limit;
    std::optional<size_t> index;
  };
  const Case cases[] = {
      {"0", 1, 0},
      {"01", 2, 1},
      {"7", 7, std::nullopt},
      {"", 5, std::nullopt},
      {"+1", 5, std::nullopt},
      {"1 ", 5, std::nullopt},
      {"999999999999999999", SIZE_MAX, 999999999999999999},
      {"1000000000000000000", SIZE_MAX, std::nullopt},
  };
  for (const Case& c : cases) {
    size_t index = 0;
    bool ok = AttributePath::ParseIndex(c.segment, c.limit, index);
    ASSERT_EQ(ok, c.index.has_value()) << c.segment;
    if (ok) {
      EXPECT_EQ(index, *c.index) << c.segment;
    }
  }
}

}  // namespace
}  // namespace framework
