#include "support/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace support::utf8 {
namespace {

// Expected values are Go's (unicode/utf8, go1.26), run on the same input.
TEST(Utf8, DecodeRuneAsGo) {
  struct Case {
    std::string text;
    char32_t rune;
    size_t width;
  };
  const Case cases[] = {
      {"", kReplacement, 0},
      {"p", 'p', 1},
      {std::string("\0x", 2), 0, 1},
      {"\xc3\xa9!", 0xE9, 2},
      {"\xe2\x82\xac", 0x20AC, 3},
      {"\xef\xbf\xbd", kReplacement, 3},  // the replacement rune itself is valid
      {"\xf0\x9f\x98\x80", 0x1F600, 4},
      {"\xf4\x8f\xbf\xbf", 0x10FFFF, 4},
      {"\xff", kReplacement, 1},
      {"\x80", kReplacement, 1},      // a continuation byte alone
      {"\xe2\x82", kReplacement, 1},  // cut off
      {"\xe2\x82"
       "a",
       kReplacement, 1},                          // interrupted
      {"\xc0\x80", kReplacement, 1},              // overlong NUL
      {"\xe0\x80\xaf", kReplacement, 1},          // overlong '/'
      {"\xed\xa0\x80", kReplacement, 1},          // a surrogate
      {"\xf4\x90\x80\x80", kReplacement, 1},      // past U+10FFFF
      {"\xf8\x88\x80\x80\x80", kReplacement, 1},  // a five-byte form
  };
  for (const Case& c : cases) {
    const Decoded d = DecodeRune(c.text);
    EXPECT_EQ(d.rune, c.rune) << testing::PrintToString(c.text);
    EXPECT_EQ(d.width, c.width) << testing::PrintToString(c.text);
  }
}

TEST(Utf8, AppendRuneAsGo) {
  const std::pair<char32_t, std::string> cases[] = {
      {0, std::string(1, '\0')},
      {0x7F, "\x7f"},
      {0x80, "\xc2\x80"},
      {0x7FF, "\xdf\xbf"},
      {0x800, "\xe0\xa0\x80"},
      {0xFFFF, "\xef\xbf\xbf"},
      {0x10000, "\xf0\x90\x80\x80"},
      {0x10FFFF, "\xf4\x8f\xbf\xbf"},
      {0xD800, "\xef\xbf\xbd"},  // surrogates and values past U+10FFFF are not runes
      {0xDFFF, "\xef\xbf\xbd"},
      {0x110000, "\xef\xbf\xbd"},
      {0xFFFFFFFF, "\xef\xbf\xbd"},
  };
  for (const auto& [rune, expected] : cases) {
    std::string out = "x";
    AppendRune(out, rune);
    EXPECT_EQ(out, "x" + expected) << std::hex << static_cast<uint32_t>(rune);
    EXPECT_EQ(DecodeRune(expected).width, expected.size());
  }
}

// As terraform-plugin-go's ForceValidUTF8: one U+FFFD for every byte that
// starts no valid sequence.
TEST(Utf8, ForceValidReplacesEachBadByte) {
  const std::string R = "\xef\xbf\xbd";
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"plain", "plain"},
      {"\xc3\xa9t\xc3\xa9 \xf0\x9f\x98\x80", "\xc3\xa9t\xc3\xa9 \xf0\x9f\x98\x80"},
      {std::string("a\0b", 3), std::string("a\0b", 3)},
      {"\xff", R},
      {"a\xff"
       "b",
       "a" + R + "b"},
      {"\xff\xfe", R + R},
      {"\xe2\x82", R + R},
      {"\xe2\x82"
       "a",
       R + R + "a"},
      {"\xed\xa0\x80", R + R + R},
      {"\xc0\x80", R + R},
      {"\xf4\x90\x80\x80", R + R + R + R},
      {"\xf0\x9f\x98", R + R + R},
      {"\xef\xbf\xbd\xff", R + R},
      {"\xc3\xa9\xff\xc3\xa9", "\xc3\xa9" + R + "\xc3\xa9"},
      {"value \"\xff\" is bad", "value \"" + R + "\" is bad"},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(ForceValid(text), expected) << testing::PrintToString(text);
    EXPECT_EQ(Valid(text), text == expected) << testing::PrintToString(text);
    EXPECT_TRUE(Valid(ForceValid(text)));
  }
}

}  // namespace
}  // namespace support::utf8
