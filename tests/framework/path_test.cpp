#include "framework/path.h"

#include <gtest/gtest.h>

#include <string>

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

}  // namespace
}  // namespace framework
