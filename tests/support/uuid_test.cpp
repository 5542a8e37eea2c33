#include "support/uuid.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace support {
namespace {

constexpr char kCanonical[] = "6ba7b810-9dad-11d1-80b4-00c04fd430c8";

struct ParseCase {
  std::string name;
  std::string input;
  std::string error;  // empty: accepted and equal to kCanonical
};

class ParseUuidTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseUuidTest, AcceptsTheFourFormsAndNamesTheFault) {
  const auto& c = GetParam();
  auto parsed = ParseUuid(c.input);
  if (c.error.empty()) {
    ASSERT_TRUE(parsed.ok()) << parsed.error();
    EXPECT_EQ(parsed.value().ToString(), kCanonical);
  } else {
    ASSERT_FALSE(parsed.ok()) << parsed.value().ToString();
    EXPECT_EQ(parsed.error(), c.error);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ParseUuidTest,
    ::testing::Values(
        ParseCase{"Canonical", "6ba7b810-9dad-11d1-80b4-00c04fd430c8", ""},
        ParseCase{"CanonicalUpperCase", "6BA7B810-9DAD-11D1-80B4-00C04FD430C8", ""},
        ParseCase{"Braced", "{6ba7b810-9dad-11d1-80b4-00c04fd430c8}", ""},
        ParseCase{"AnyOuterCharacters", "x6ba7b810-9dad-11d1-80b4-00c04fd430c8!", ""},
        ParseCase{"Urn", "urn:uuid:6ba7b810-9dad-11d1-80b4-00c04fd430c8", ""},
        ParseCase{"UrnUpperCasePrefix", "URN:UUID:6ba7b810-9dad-11d1-80b4-00c04fd430c8", ""},
        ParseCase{"Hex32", "6ba7b8109dad11d180b400c04fd430c8", ""},
        ParseCase{"Empty", "", "invalid UUID length: 0"},
        ParseCase{"TenCharacters", "0123456789", "invalid UUID length: 10"},
        ParseCase{"OneTooLong", "6ba7b810-9dad-11d1-80b4-00c04fd430c8a", "invalid UUID length: 37"},
        ParseCase{"LengthInBytes", "\u00e9\u00e9\u00e9\u00e9\u00e9", "invalid UUID length: 10"},
        ParseCase{"WrongUrnPrefix", "urn:uuix:6ba7b810-9dad-11d1-80b4-00c04fd430c8",
                  "invalid urn prefix: \"urn:uuix:\""},
        ParseCase{"UrnPrefixQuoted", "\"rn:uuid:6ba7b810-9dad-11d1-80b4-00c04fd430c8",
                  "invalid urn prefix: \"\\\"rn:uuid:\""},
        ParseCase{"MisplacedHyphen", "6ba7b8109-dad-11d1-80b4-00c04fd430c8", "invalid UUID format"},
        ParseCase{"NonHexDigit", "6ba7b810-9dad-11d1-80b4-00c04fd430cg", "invalid UUID format"},
        ParseCase{"BracedBadInner", "{6ba7b810-9dad-11d1-80b4_00c04fd430c8}", "invalid UUID format"},
        ParseCase{"UrnBadInner", "urn:uuid:6ba7b810-9dad-11d1-80b4-00c04fd430cz", "invalid UUID format"},
        ParseCase{"Hex32WithHyphen", "6ba7b810-dad11d180b400c04fd430c8", "invalid UUID format"},
        ParseCase{"Hex32NonHex", "6ba7b8109dad11d180b400c04fd430cx", "invalid UUID format"}),
    [](const auto& info) { return info.param.name; });

TEST(UuidTest, NilAndCanonicalText) {
  auto nil = ParseUuid("00000000-0000-0000-0000-000000000000");
  ASSERT_TRUE(nil.ok());
  EXPECT_TRUE(nil.value().IsNil());
  EXPECT_EQ(nil.value().ToString(), "00000000-0000-0000-0000-000000000000");
  auto one = ParseUuid("00000000-0000-0000-0000-000000000001");
  ASSERT_TRUE(one.ok());
  EXPECT_FALSE(one.value().IsNil());
}

TEST(UuidTest, NewUuidIsRandomVersion4InCanonicalLowerCase) {
  std::set<std::string> seen;
  for (int i = 0; i < 64; ++i) {
    std::string id = NewUuid();
    ASSERT_EQ(id.size(), 36u);
    auto parsed = ParseUuid(id);
    ASSERT_TRUE(parsed.ok()) << id;
    EXPECT_EQ(parsed.value().ToString(), id) << "not canonical lower case";
    EXPECT_EQ(id[14], '4') << id;
    EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 64u);
}

}  // namespace
}  // namespace support
