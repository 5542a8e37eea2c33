#include "support/strconv.h"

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

TEST(ParsesAsFloat, GoSyntaxAndRange) {
  // Underflow to zero is no range error; hexadecimal needs a p exponent.
  const std::string accepted[] = {
      "0",           "1",
      "-1",          "+1",
      "1.5",         ".5",
      "1.",          "00012",
      "1e10",        "1E10",
      "1e+10",       "-1e-10",
      "1e-400",      "1.7976931348623157e308",
      "0x1p-2",      "0X1P+2",
      "0x1.8p1",     "0x.8p1",
      "-0x1Fp0",     "0x1.fffffffffffff7fffp1023",
      "inf",         "+Inf",
      "-INFINITY",   "Infinity",
      "NaN",         "nan",
      "nAn",         "1_000",
      "1_2.3_4e1_0", "0x_1p0",
      "0_1",         std::string(308, '9'),
  };
  // NaN takes no sign; only whole words count; underscores only between
  // digits; nothing out of the double range.
  const std::string refused[] = {
      "",
      " 1",
      "1 ",
      "+",
      "-",
      ".",
      "e1",
      "1e",
      "1e+",
      "1e1.5",
      "1..2",
      "1,5",
      "1f",
      "abc",
      "0x1",
      "0x1.8",
      "0x",
      "0xp1",
      "0x1e5",
      "0b101",
      "0o7",
      "+nan",
      "-NaN",
      "infin",
      "infinityx",
      "in",
      "1e309",
      "-1e309",
      "1.7976931348623159e308",
      "0x1p1024",
      "0x1.fffffffffffff8p1023",
      "_1",
      "1_",
      "1__0",
      "1_.5",
      "1._5",
      "1e_1",
      "1e1_",
      "0x1p_1",
      "-_1",
      std::string("1\0", 2),
      std::string(309, '9'),
  };
  for (const std::string& text : accepted) EXPECT_TRUE(ParsesAsFloat(text)) << text;
  for (const std::string& text : refused) EXPECT_FALSE(ParsesAsFloat(text)) << text;
}

}  // namespace
}  // namespace support
