#include "support/atoi.h"

#include <gtest/gtest.h>

#include <string>

namespace support {
namespace {

TEST(Atoi, GoValuesAndErrors) {
  struct Case {
    std::string text;
    int64_t value;
    std::string why;  // empty: accepted
  };
  const Case cases[] = {
      {"0", 0, ""},
      {"+5", 5, ""},
      {"-0", 0, ""},
      {"007", 7, ""},
      {"-12", -12, ""},
      {"9223372036854775807", INT64_MAX, ""},
      {"-9223372036854775808", INT64_MIN, ""},
      {"9223372036854775808", 0, "value out of range"},
      {"-9223372036854775809", 0, "value out of range"},
      // Go reads unsigned 64-bit first: a bad digit after a value that still
      // fits is a syntax error, one after an overflow a range error.
      {"18446744073709551615x", 0, "invalid syntax"},
      {"18446744073709551616x", 0, "value out of range"},
      {"", 0, "invalid syntax"},
      {"+", 0, "invalid syntax"},
      {"--1", 0, "invalid syntax"},
      {" 1", 0, "invalid syntax"},
      {"1_000", 0, "invalid syntax"},
      {"0x10", 0, "invalid syntax"},
  };
  for (const Case& c : cases) {
    auto r = Atoi(c.text);
    if (c.why.empty()) {
      ASSERT_TRUE(r.ok()) << c.text << ": " << r.error();
      EXPECT_EQ(r.value(), c.value) << c.text;
    } else {
      ASSERT_FALSE(r.ok()) << c.text;
      EXPECT_EQ(r.error(), "strconv.Atoi: parsing \"" + c.text + "\": " + c.why);
    }
  }
  auto quoted = Atoi("a\"\n");
  ASSERT_FALSE(quoted.ok());
  EXPECT_EQ(quoted.error(), "strconv.Atoi: parsing \"a\\\"\\n\": invalid syntax");
}

}  // namespace
}  // namespace support
