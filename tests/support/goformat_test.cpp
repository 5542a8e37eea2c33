/*
 * Pins down the exact text that Quote, QuoteList and FormatList produce. Quote is run on one
 * string per named case, from plain text through control characters and unprintable code points to
 * bytes that are not valid UTF-8. The two list functions share the bracketed, space-separated
 * layout and differ in the items: QuoteList quotes and escapes them, FormatList writes them as
 * they are.
 */
#include "support/goformat.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace support {
namespace {

// The name becomes the last part of the test's name, so it must be unique in the table and hold
// only letters and digits, as GoogleTest requires.
struct QuoteCase {
  std::string name;
  std::string input;
  std::string want;
};

class QuoteTest : public ::testing::TestWithParam<QuoteCase> {};

// Runs once per QuoteCase in the table below, so a failing case is reported under its own name and
// does not stop the others.
TEST_P(QuoteTest, QuotesAsGo) { EXPECT_EQ(Quote(GetParam().input), GetParam().want); }

// Expected texts are what Go's strconv.Quote returns for the same bytes.
INSTANTIATE_TEST_SUITE_P(
    Cases, QuoteTest,
    ::testing::Values(QuoteCase{"Empty", "", R"("")"}, QuoteCase{"Plain", "amd64", R"("amd64")"},
                      QuoteCase{"QuoteAndBackslash", R"(a"b\c)", R"("a\"b\\c")"},
                      QuoteCase{"SingleQuoteKept", "it's", R"("it's")"},
                      QuoteCase{"NamedEscapes", "\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
                      QuoteCase{"OtherControls", std::string("\x00\x01\x1f\x7f", 4), R"("\x00\x01\x1f\x7f")"},
                      QuoteCase{"C1ControlAsU", "\u0085", R"("\u0085")"},
                      QuoteCase{"PrintableNonAsciiKept", "h\u00e9llo \u4e16\u754c",
                                "\"h\u00e9llo \u4e16\u754c\""},
                      QuoteCase{"CombiningMarkKept", "e\u0301", "\"e\u0301\""},
                      QuoteCase{"EmojiKept", "\U0001F600", "\"\U0001F600\""},
                      QuoteCase{"ReplacementCharacterKept", "\uFFFD", "\"\uFFFD\""},
                      QuoteCase{"NoBreakSpace", "a\u00a0b", R"("a\u00a0b")"},
                      QuoteCase{"IdeographicSpace", "\u3000", R"("\u3000")"},
                      QuoteCase{"LineSeparator", "\u2028", R"("\u2028")"},
                      QuoteCase{"ZeroWidthSpaceFormat", "\u200b", R"("\u200b")"},
                      QuoteCase{"ByteOrderMark", "\ufeff", R"("\ufeff")"},
                      QuoteCase{"PrivateUse", "\ue000", R"("\ue000")"},
                      QuoteCase{"Unassigned", "\u0378", R"("\u0378")"},
                      QuoteCase{"AstralFormat", "\U000E0001", R"("\U000e0001")"},
                      QuoteCase{"Noncharacter", "\U0010FFFF", R"("\U0010ffff")"},
                      QuoteCase{"InvalidByte",
                                "a\xff"
                                "b",
                                R"("a\xffb")"},
                      QuoteCase{"TruncatedSequence", "\xc3", R"("\xc3")"},
                      QuoteCase{"TruncatedThenAscii", "\xe4\xb8x", R"("\xe4\xb8x")"},
                      QuoteCase{"EncodedSurrogate", "\xed\xa0\x80", R"("\xed\xa0\x80")"},
                      QuoteCase{"Overlong", "\xc0\x80", R"("\xc0\x80")"},
                      QuoteCase{"BeyondMaxRune", "\xf4\x90\x80\x80", R"("\xf4\x90\x80\x80")"},
                      QuoteCase{"LoneContinuation", "\x80\u00e9", "\"\\x80\u00e9\""}),
    [](const auto& info) { return info.param.name; });

TEST(QuoteListTest, QuotesEachItemBetweenBrackets) {
  EXPECT_EQ(QuoteList({"amd64", "armv7", "arm64"}), R"(["amd64" "armv7" "arm64"])");
  // Quotes keep the item boundaries readable: the space in "a b" stays inside its item, the quote
  // in q" is escaped, and an empty item still shows as "".
  EXPECT_EQ(QuoteList({"a b", "q\"", ""}), R"(["a b" "q\"" ""])");
  EXPECT_EQ(QuoteList({"\n"}), R"(["\n"])");
  // With no items there is no separator either, just the two brackets.
  EXPECT_EQ(QuoteList({}), "[]");
}

TEST(FormatListTest, WritesItemsBareBetweenBrackets) {
  EXPECT_EQ(FormatList({"radio", "dropdown"}), "[radio dropdown]");
  // Nothing is escaped or marked, so boundaries are lost: these two items read like three words.
  EXPECT_EQ(FormatList({"a b", "\"c\""}), "[a b \"c\"]");
  // Two empty items leave only the separator between them, which sets this result apart from the
  // "[]" of an empty list.
  EXPECT_EQ(FormatList({"", ""}), "[ ]");
  EXPECT_EQ(FormatList({}), "[]");
}

}  // namespace
}  // namespace support
