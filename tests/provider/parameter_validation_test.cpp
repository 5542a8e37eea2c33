/*
 * Checks which text values a parameter accepts and the exact wording of each refusal. The tests
 * climb from single steps to the whole: the type of a text, the decoding of a list, one Validation
 * rule, a set that spots repeated texts, and ValidateInput, judged by the value, form type and
 * diagnostics it yields. Table rows built with small helpers feed parameterised test bodies. Apart
 * from the regex library's own reason, messages are compared whole, so rewording one in the
 * provider breaks rows here.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "provider/parameter.h"
#include "support/goformat.h"

namespace provider {
namespace {

// ---- valueIsType ---------------------------------------------------------

struct TypeCase {
  std::string type;
  std::string value;
  std::string error;  // empty: the value has the type
};

class ValueIsTypeTest : public testing::TestWithParam<TypeCase> {};

TEST_P(ValueIsTypeTest, Checks) {
  const TypeCase& c = GetParam();
  support::Error err = valueIsType(c.type, c.value);
  if (c.error.empty()) {
    // The message is streamed only when the expectation fails, which is when err holds a value, so
    // *err does not read an empty optional.
    EXPECT_FALSE(err.has_value()) << c.type << " " << c.value << ": " << *err;
  } else {
    // ASSERT leaves the test body at once, so the comparison below cannot dereference an empty
    // error.
    ASSERT_TRUE(err.has_value()) << c.type << " " << c.value;
    EXPECT_EQ(*err, c.error);
  }
}

// The float syntax itself is support::ParsesAsFloat's; here only that the
// type check uses it and how it words a refusal.
INSTANTIATE_TEST_SUITE_P(Numbers, ValueIsTypeTest,
                         testing::Values(TypeCase{"number", "0x1p-2", ""}, TypeCase{"number", "NaN", ""},
                                         TypeCase{"number", "1e309", "\"1e309\" is not a number"},
                                         TypeCase{"number", std::string("1\0", 2),
                                                  "\"1\\x00\" is not a number"}));

// Each bool word has three accepted cases, such as true, True and TRUE, so "TRue" fails; nothing
// is trimmed, so " true" fails too. A string takes any bytes, even the invalid UTF-8 byte 0xFF.
// For a list the decoder's message is passed on as it is. An unknown or empty type name gives an
// error that mentions only the type, not the value.
INSTANTIATE_TEST_SUITE_P(
    Others, ValueIsTypeTest,
    testing::Values(TypeCase{"string", "", ""}, TypeCase{"string", "anything \xff", ""},
                    TypeCase{"bool", "1", ""}, TypeCase{"bool", "t", ""}, TypeCase{"bool", "T", ""},
                    TypeCase{"bool", "TRUE", ""}, TypeCase{"bool", "true", ""}, TypeCase{"bool", "True", ""},
                    TypeCase{"bool", "0", ""}, TypeCase{"bool", "f", ""}, TypeCase{"bool", "F", ""},
                    TypeCase{"bool", "FALSE", ""}, TypeCase{"bool", "false", ""},
                    TypeCase{"bool", "False", ""}, TypeCase{"bool", "TRue", "\"TRue\" is not a bool"},
                    TypeCase{"bool", "yes", "\"yes\" is not a bool"},
                    TypeCase{"bool", "", "\"\" is not a bool"},
                    TypeCase{"bool", " true", "\" true\" is not a bool"},
                    TypeCase{"list(string)", "[\"a\"]", ""},
                    TypeCase{"list(string)", "a", "value \"a\" is not a valid list of strings"},
                    TypeCase{"map", "x", "invalid type \"map\""}, TypeCase{"", "x", "invalid type \"\""}));

// ---- valueIsListString ---------------------------------------------------

struct ListCase {
  std::string value;
  // An engaged but empty vector is a different expectation from nullopt: "[]" and "null" decode to
  // zero items, while "" is refused.
  std::optional<std::vector<std::string>> items;  // nullopt: rejected
};

class ValueIsListStringTest : public testing::TestWithParam<ListCase> {};

TEST_P(ValueIsListStringTest, Decodes) {
  const ListCase& c = GetParam();
  auto r = valueIsListString(c.value);
  if (c.items) {
    ASSERT_TRUE(r.ok()) << c.value << ": " << r.error();
    EXPECT_EQ(r.value(), *c.items);
  } else {
    ASSERT_FALSE(r.ok()) << c.value;
    EXPECT_EQ(r.error(), "value " + support::Quote(c.value) + " is not a valid list of strings");
  }
}

using Items = std::vector<std::string>;

INSTANTIATE_TEST_SUITE_P(
    Accepted, ValueIsListStringTest,
    testing::Values(ListCase{"[]", Items{}}, ListCase{"null", Items{}},
                    ListCase{" \t\r\n[ \"a\" ,\n\"b\" ] \n", Items{"a", "b"}},
                    ListCase{"[\"a\",null]", Items{"a", ""}}, ListCase{"[null]", Items{""}},
                    ListCase{"[\"\\u00e9\\n\\\"\"]", Items{"\xC3\xA9\n\""}},
                    ListCase{"[\"\\ud83d\\ude00\"]", Items{"\xF0\x9F\x98\x80"}},
                    // Go's decoder replaces what is not valid UTF-16 or UTF-8 with U+FFFD
                    ListCase{"[\"\\ud800\"]", Items{"\xEF\xBF\xBD"}},
                    ListCase{"[\"\\udc00x\"]", Items{"\xEF\xBF\xBDx"}},
                    ListCase{"[\"\\ud800\\ud83d\\ude00\"]", Items{"\xEF\xBF\xBD\xF0\x9F\x98\x80"}},
                    ListCase{"[\"a\xff\"]", Items{"a\xEF\xBF\xBD"}},
                    ListCase{"[\"\xE2\x82\"]", Items{"\xEF\xBF\xBD\xEF\xBF\xBD"}},
                    ListCase{"[\"\xC3\xA9\"]", Items{"\xC3\xA9"}}));

// One element of another type spoils the whole list, even after good ones, as in ["a",1]. Text
// after the value is refused even if it is valid JSON itself, as in [] null. So is syntax that
// laxer parsers allow: a trailing comma, single quotes, comments, a raw tab inside a string, \x41
// and a leading byte order mark. The NUL rows pass explicit lengths, 7 and 5, because a plain
// literal would be cut at the NUL.
INSTANTIATE_TEST_SUITE_P(
    Rejected, ValueIsListStringTest,
    testing::Values(
        ListCase{"", std::nullopt}, ListCase{"  ", std::nullopt}, ListCase{"a", std::nullopt},
        ListCase{"\"a\"", std::nullopt}, ListCase{"1", std::nullopt}, ListCase{"true", std::nullopt},
        ListCase{"{}", std::nullopt}, ListCase{"[1]", std::nullopt}, ListCase{"[\"a\",1]", std::nullopt},
        ListCase{"[true]", std::nullopt}, ListCase{"[[\"a\"]]", std::nullopt}, ListCase{"[{}]", std::nullopt},
        ListCase{"[\"a\"] x", std::nullopt}, ListCase{"[\"a\"]]", std::nullopt},
        ListCase{"[\"a\"][\"b\"]", std::nullopt}, ListCase{"[] null", std::nullopt},
        ListCase{"[\"a\",]", std::nullopt}, ListCase{"[", std::nullopt}, ListCase{"nul", std::nullopt},
        ListCase{"NULL", std::nullopt}, ListCase{"['a']", std::nullopt}, ListCase{"[\"a\tb\"]", std::nullopt},
        ListCase{"/**/[]", std::nullopt}, ListCase{"\xEF\xBB\xBF[]", std::nullopt},
        ListCase{"[\"\\x41\"]", std::nullopt}, ListCase{"[\"a\"", std::nullopt},
        // A NUL byte ends no input: what follows the value is still checked.
        ListCase{std::string("[\"a\"]\0x", 7), std::nullopt},
        ListCase{std::string("null\0", 5), std::nullopt}));

// Writes the message out by hand instead of calling support::Quote as the table test does, so the
// escaping itself is pinned: each quote mark inside the value gets a backslash, and the whole is
// wrapped in plain quotes.
TEST(ValueIsListStringTest, ErrorQuotesTheValue) {
  auto r = valueIsListString("[\"a\",1]");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "value \"[\\\"a\\\",1]\" is not a valid list of strings");
}

// ---- Valid and errorRendered --------------------------------------------

Validation bounded(int64_t min, int64_t max) {
  // Neither Disabled flag is touched, so both bounds apply, even a bound of 0: the flags, not the
  // numbers, say whether a bound was given.
  Validation v;
  v.Min = min;
  v.Max = max;
  return v;
}
// Needed wherever a case is not about limits: a bound left enabled makes Valid refuse the string,
// bool and list(string) types outright.
Validation unbounded() {
  Validation v;
  v.MinDisabled = v.MaxDisabled = true;
  return v;
}
// The 0 handed over as the maximum is a filler that MaxDisabled switches off: with minOnly(0) the
// value 999999 passes although Max is 0.
Validation minOnly(int64_t min) {
  Validation v = bounded(min, 0);
  v.MaxDisabled = true;
  return v;
}
// Mirror of minOnly, with Min as the filler. The tables use it for types that take no bounds,
// where even maxOnly(0) must be refused, since a maximum of 0 is still a maximum.
Validation maxOnly(int64_t max) {
  Validation v = bounded(0, max);
  v.MinDisabled = true;
  return v;
}
// Takes the rule by value and returns the altered copy, so a call can wrap bounded or unbounded
// inside a table row. It overwrites all three texts; an empty argument means no direction, no
// regex or no custom message.
Validation with(Validation v, std::string monotonic, std::string regex, std::string error) {
  v.Monotonic = std::move(monotonic);
  v.Regex = std::move(regex);
  v.Error = std::move(error);
  return v;
}

struct ValidCase {
  std::string name;
  Validation rule;
  std::string type;
  std::string value;
  std::optional<std::string> previous;
  std::string error;  // empty: passes
};

class ValidTest : public testing::TestWithParam<ValidCase> {};

TEST_P(ValidTest, Checks) {
  const ValidCase& c = GetParam();
  support::Error err = c.rule.Valid(c.type, c.value, c.previous);
  if (c.error.empty()) {
    EXPECT_FALSE(err.has_value()) << *err;
  } else {
    ASSERT_TRUE(err.has_value());
    EXPECT_EQ(*err, c.error);
  }
}

// Makes a failure show up as BelowMin, say, and not as an index. gtest needs these names to be
// unique within an instantiation and made of letters, digits and underscores.
std::string caseName(const testing::TestParamInfo<ValidCase>& info) { return info.param.name; }

const std::string kAlpha = "^[a-z]+$";

// Under a rule a number must be a base-10 int64, which is stricter than the type check: 2.5 is
// refused here. "-0" is reported as the parsed 0, while text that does not parse is quoted raw.
// Bounds come before the direction, so 0 with "sideways" reports the minimum. The monotonic check
// allows equality and is skipped if the previous value is no integer: 4 after "5" fails, 4 after
// "5.0" passes. A regex is refused even if it would match.
INSTANTIATE_TEST_SUITE_P(
    Numbers, ValidTest,
    testing::Values(
        ValidCase{"MinInclusive", bounded(1, 10), "number", "1", {}, ""},
        ValidCase{"MaxInclusive", bounded(1, 10), "number", "10", {}, ""},
        ValidCase{"BelowMin", bounded(1, 10), "number", "0", {}, "value 0 is less than the minimum 1"},
        ValidCase{"NegativeZero", bounded(1, 10), "number", "-0", {}, "value 0 is less than the minimum 1"},
        ValidCase{"AboveMax", bounded(1, 10), "number", "11", {}, "value 11 is more than the maximum 10"},
        ValidCase{"PlusSign", bounded(1, 10), "number", "+5", {}, ""},
        ValidCase{"Fraction", bounded(1, 10), "number", "2.5", {}, "value \"2.5\" is not a number"},
        ValidCase{"Exponent", bounded(1, 10), "number", "1e1", {}, "value \"1e1\" is not a number"},
        ValidCase{"Empty", unbounded(), "number", "", {}, "value \"\" is not a number"},
        ValidCase{"Blank", unbounded(), "number", " 5", {}, "value \" 5\" is not a number"},
        ValidCase{"Hex", unbounded(), "number", "0x5", {}, "value \"0x5\" is not a number"},
        ValidCase{"Separator", unbounded(), "number", "1_0", {}, "value \"1_0\" is not a number"},
        ValidCase{"Int64Min", unbounded(), "number", "-9223372036854775808", {}, ""},
        ValidCase{"Int64Max", unbounded(), "number", "9223372036854775807", {}, ""},
        ValidCase{"Int64Overflow",
                  unbounded(),
                  "number",
                  "9223372036854775808",
                  {},
                  "value \"9223372036854775808\" is not a number"},
        ValidCase{"Int64Underflow",
                  unbounded(),
                  "number",
                  "-9223372036854775809",
                  {},
                  "value \"-9223372036854775809\" is not a number"},
        ValidCase{"OnlyMinWritten", minOnly(0), "number", "999999", {}, ""},
        ValidCase{"ZeroMinWritten", minOnly(0), "number", "-1", {}, "value -1 is less than the minimum 0"},
        ValidCase{"CustomBelow",
                  with(bounded(1, 10), "", "", "must be {min}-{max}, got {value}"),
                  "number",
                  "0",
                  {},
                  "must be 1-10, got 0"},
        ValidCase{"CustomAbove",
                  with(bounded(1, 10), "", "", "must be {min}-{max}, got {value}"),
                  "number",
                  "11",
                  {},
                  "must be 1-10, got 11"},
        ValidCase{"CustomNotNumber",
                  with(bounded(1, 10), "", "", "must be {min}-{max}, got {value}"),
                  "number",
                  "abc",
                  {},
                  "must be 1-10, got abc"},
        ValidCase{"CustomKeepsPercent",
                  with(bounded(1, 10), "", "", "100% of %d {value}"),
                  "number",
                  "0",
                  {},
                  "100% of %d 0"},
        ValidCase{"IncreasingEqual", with(unbounded(), "increasing", "", ""), "number", "5", "5", ""},
        ValidCase{"IncreasingUp", with(unbounded(), "increasing", "", ""), "number", "6", "5", ""},
        ValidCase{"IncreasingDown", with(unbounded(), "increasing", "", ""), "number", "4", "5",
                  "parameter value '4' must be equal or greater than previous value: 5"},
        ValidCase{"IncreasingNoPrevious", with(unbounded(), "increasing", "", ""), "number", "4", {}, ""},
        ValidCase{"IncreasingBadPrevious", with(unbounded(), "increasing", "", ""), "number", "4", "abc", ""},
        ValidCase{"IncreasingFractionPrevious", with(unbounded(), "increasing", "", ""), "number", "4", "5.0",
                  ""},
        ValidCase{"DecreasingUp", with(unbounded(), "decreasing", "", ""), "number", "6", "5",
                  "parameter value '6' must be equal or lower than previous value: 5"},
        ValidCase{"DecreasingDown", with(unbounded(), "decreasing", "", ""), "number", "4", "5", ""},
        // the custom message covers only the number and bound checks
        ValidCase{"MonotonicIgnoresCustom", with(unbounded(), "increasing", "", "E {value}"), "number", "4",
                  "5", "parameter value '4' must be equal or greater than previous value: 5"},
        ValidCase{"MonotonicCase", with(bounded(1, 10), "Increasing", "", ""), "number", "5", "9",
                  "number monotonicity can be either \"increasing\" or \"decreasing\""},
        ValidCase{"BoundsBeforeMonotonic",
                  with(bounded(1, 10), "sideways", "", ""),
                  "number",
                  "0",
                  {},
                  "value 0 is less than the minimum 1"},
        ValidCase{"RegexOnNumber",
                  with(unbounded(), "", "^1$", "E"),
                  "number",
                  "1",
                  {},
                  "a regex cannot be specified for a number type"}),
    caseName);

// The regex searches within the text, so "b" matches "abc", and a pattern must anchor itself to
// cover it all. Without (?m), ^ and $ mean the ends of the whole text, so "abc\ndef" fails
// ^[a-z]+$. A regex also needs an Error: NeedsError fails although "abc" matches. A mismatch
// reports that Error, its placeholders left as written, followed by the quoted value and pattern
// with backslashes doubled. In MinOnString both bounds are enabled and the min is the one
// reported.
INSTANTIATE_TEST_SUITE_P(
    Strings, ValidTest,
    testing::Values(
        ValidCase{"NoRegex", unbounded(), "string", "anything", {}, ""},
        ValidCase{"Matches", with(unbounded(), "", kAlpha, "E"), "string", "abc", {}, ""},
        ValidCase{"NoMatch",
                  with(unbounded(), "", kAlpha, "E"),
                  "string",
                  "Abc",
                  {},
                  "E (value \"Abc\" does not match \"^[a-z]+$\")"},
        ValidCase{"PlaceholdersKept",
                  with(unbounded(), "", kAlpha, "{value} is bad {min}"),
                  "string",
                  "1",
                  {},
                  "{value} is bad {min} (value \"1\" does not match \"^[a-z]+$\")"},
        ValidCase{"NeedsError",
                  with(unbounded(), "", kAlpha, ""),
                  "string",
                  "abc",
                  {},
                  "an error must be specified with a regex validation"},
        ValidCase{"AnchorsWholeText",
                  with(unbounded(), "", kAlpha, "E"),
                  "string",
                  "abc\ndef",
                  {},
                  "E (value \"abc\\ndef\" does not match \"^[a-z]+$\")"},
        ValidCase{"MultiLineFlag", with(unbounded(), "", "(?m)^def$", "E"), "string", "abc\ndef", {}, ""},
        ValidCase{"DotNoNewline",
                  with(unbounded(), "", "c.d", "E"),
                  "string",
                  "abc\ndef",
                  {},
                  "E (value \"abc\\ndef\" does not match \"c.d\")"},
        ValidCase{"DotAllFlag", with(unbounded(), "", "(?s)c.d", "E"), "string", "abc\ndef", {}, ""},
        ValidCase{"MatchAnywhere", with(unbounded(), "", "b", "E"), "string", "abc", {}, ""},
        ValidCase{"PerlClasses", with(unbounded(), "", "^\\w+\\s\\d+$", "E"), "string", "ab 12", {}, ""},
        ValidCase{"WordBoundary",
                  with(unbounded(), "", "\\bfoo\\b", "E"),
                  "string",
                  "a foobar",
                  {},
                  "E (value \"a foobar\" does not match \"\\\\bfoo\\\\b\")"},
        ValidCase{
            "UnicodeClass", with(unbounded(), "", "^\\p{L}+$", "E"), "string", "\xC3\xA9t\xC3\xA9", {}, ""},
        ValidCase{"CaseSensitive",
                  with(unbounded(), "", "abc", "E"),
                  "string",
                  "ABC",
                  {},
                  "E (value \"ABC\" does not match \"abc\")"},
        ValidCase{"CaseFlag", with(unbounded(), "", "(?i)abc", "E"), "string", "ABC", {}, ""},
        ValidCase{
            "MinOnString", bounded(0, 10), "string", "x", {}, "a min cannot be specified for a string type"},
        ValidCase{
            "MaxOnString", maxOnly(0), "string", "x", {}, "a max cannot be specified for a string type"},
        ValidCase{"MonotonicOnString",
                  with(unbounded(), "increasing", "", ""),
                  "string",
                  "x",
                  {},
                  "monotonic validation can only be specified for number types, not string types"}),
    caseName);

// With a rule a bool must be exactly true or false; 1 and True, which valueIsType accepts, fail
// here. The NotList wording differs from that of valueIsListString, which says "a valid list", so
// merging the two texts would change rows. OtherType shows that Valid lets an unknown type pass
// when the rule asks for nothing; refusing "map" is left to valueIsType and to the form type check
// in ValidateInput.
INSTANTIATE_TEST_SUITE_P(
    BoolsAndLists, ValidTest,
    testing::Values(
        ValidCase{"True", unbounded(), "bool", "true", {}, ""},
        ValidCase{"False", unbounded(), "bool", "false", {}, ""},
        ValidCase{"One", unbounded(), "bool", "1", {}, "boolean value can be either \"true\" or \"false\""},
        ValidCase{
            "Capital", unbounded(), "bool", "True", {}, "boolean value can be either \"true\" or \"false\""},
        ValidCase{"MinOnBool", minOnly(1), "bool", "true", {}, "a min cannot be specified for a bool type"},
        ValidCase{"RegexOnBool",
                  with(unbounded(), "", "x", "E"),
                  "bool",
                  "true",
                  {},
                  "a regex cannot be specified for a bool type"},
        ValidCase{"MaxOnList",
                  maxOnly(3),
                  "list(string)",
                  "[]",
                  {},
                  "a max cannot be specified for a list(string) type"},
        ValidCase{"List", unbounded(), "list(string)", "[\"a\"]", {}, ""},
        ValidCase{
            "NotList", unbounded(), "list(string)", "a", {}, "value \"a\" is not valid list of strings"},
        ValidCase{"OtherType", unbounded(), "map", "x", {}, ""}),
    caseName);

// Runs a broken pattern once without and once with a custom message. Both must report the compile
// failure, which shows that the pattern is compiled before a missing message is noticed;
// NeedsError has the good pattern without a message. The text "aa" would match (a)\1 in an engine
// with back-references, so an error there shows that they are not honoured.
TEST(ValidTest, PatternThatDoesNotCompileFailsBeforeMissingError) {
  for (const std::string& error : {std::string(), std::string("E")}) {
    Validation rule = with(unbounded(), "", "[a-", error);
    support::Error err = rule.Valid("string", "abc", std::nullopt);
    ASSERT_TRUE(err.has_value());
    // Only this prefix is compared, since the rest is the regex library's own wording; the size
    // check then makes sure that some reason follows.
    const std::string prefix = "compile regex \"[a-\": ";
    EXPECT_EQ(err->substr(0, prefix.size()), prefix) << *err;
    EXPECT_GT(err->size(), prefix.size()) << "the compiler's reason is missing";
  }
  // Back-references are not part of the dialect.
  EXPECT_TRUE(with(unbounded(), "", "(a)\\1", "E").Valid("string", "aa", std::nullopt).has_value());
}

struct RenderCase {
  std::string error;
  int64_t min;
  int64_t max;
  std::string value;
  // nullopt means that the rule has no message of its own; Valid then uses its built-in wording,
  // as in the BelowMin row.
  std::optional<std::string> rendered;
};

class ErrorRenderedTest : public testing::TestWithParam<RenderCase> {};

TEST_P(ErrorRenderedTest, Renders) {
  const RenderCase& c = GetParam();
  Validation rule = with(bounded(c.min, c.max), "", "", c.error);
  EXPECT_EQ(rule.errorRendered(c.value), c.rendered);
}

// Placeholders are lower case and must be closed, so {MIN} and an unclosed {min stay as written. A
// brace that starts no placeholder is copied and the search goes on behind it: with min 5, {{min}}
// becomes {5} and {mi{min}n} becomes {mi5n}. Bounds may be negative, hence "-3-7: v" for -3 and 7,
// and percent signs have no meaning.
INSTANTIATE_TEST_SUITE_P(Cases, ErrorRenderedTest,
                         testing::Values(RenderCase{"", 1, 2, "x", std::nullopt},
                                         RenderCase{"plain", 1, 2, "x", "plain"},
                                         RenderCase{"{min}-{max}: {value}", -3, 7, "v", "-3-7: v"},
                                         // inserted text is not scanned again
                                         RenderCase{"{value}{min}", 1, 2, "{max}", "{max}1"},
                                         RenderCase{"{{min}}", 5, 0, "", "{5}"},
                                         RenderCase{"{mi{min}n}", 5, 0, "", "{mi5n}"},
                                         RenderCase{"{MIN} {Value} {min", 5, 0, "", "{MIN} {Value} {min"},
                                         RenderCase{"%s %q {max}", 0, 0, "", "%s %q 0"}));

// insert takes an index into the options, not a text, and says whether the text at that index was
// new. The 1001 texts give 3003 options in three blocks: 0 to 1000 hold them as names, 1001 to
// 2001 as values, 2002 to 3002 as both. Filling names from the first block and values from the
// second makes every insert from the third a repeat.
TEST(TextSetTest, FindsEveryTextByItsField) {
  // The empty text is a member like the others: the set must store it and find it again, though a
  // default-made set must not claim to hold it.
  std::vector<std::string> texts = {""};
  for (int i = 0; i < 1000; i++) texts.push_back("option-" + std::to_string(i));
  // Each text is a name in one option and a value in the next, and comes
  // twice: the second time it is there already.
  std::vector<Option> options;
  // texts must be complete before this point. An Option views its text, and growing the vector
  // later could move the strings and leave the views dangling.
  for (const std::string& t : texts) options.push_back({t, "-"});
  for (const std::string& t : texts) options.push_back({"-", t});
  for (const std::string& t : texts) options.push_back({t, t});
  TextSet names(options, &Option::Name);
  TextSet values(options, &Option::Value);
  const size_t n = texts.size();
  for (size_t i = 0; i < n; i++) EXPECT_TRUE(names.insert(i)) << texts[i];
  for (size_t i = n; i < 2 * n; i++) EXPECT_TRUE(values.insert(i)) << texts[i - n];
  EXPECT_EQ(names.size(), n);
  EXPECT_EQ(values.size(), n);
  for (size_t i = 2 * n; i < 3 * n; i++) {
    EXPECT_FALSE(names.insert(i)) << texts[i - 2 * n];
    EXPECT_FALSE(values.insert(i)) << texts[i - 2 * n];
  }
  EXPECT_EQ(names.size(), n);
  for (const std::string& t : texts) {
    EXPECT_TRUE(names.contains(t)) << t;
    EXPECT_TRUE(values.contains(t)) << t;
  }
  // Each set reads its own field only.
  EXPECT_FALSE(names.contains("-"));
  EXPECT_FALSE(values.contains("-"));
  // The last text is option-999, so option-1000 is one past the end, and "option-" is a prefix
  // shared by 1000 members: a near match must not count.
  EXPECT_FALSE(names.contains("option-1000"));
  EXPECT_FALSE(values.contains("option-"));
  EXPECT_FALSE(TextSet().contains(""));
}

// ---- ValidateInput -------------------------------------------------------

struct ExpectedDiagnostic {
  std::string summary;
  std::string detail;
  // "default" if the parameter's default broke the options or the rule, "form_type" if the form
  // type was refused. It is empty for faults in the input or the options, and also for a default
  // of the wrong type.
  std::string path;  // dotted key, empty for none
};

struct InputCase {
  std::string name;
  Parameter parameter;
  // Unset and empty differ: with the default "x", no input yields "x", while an empty input yields
  // an empty value and is checked as such.
  std::optional<std::string> input;
  std::optional<std::string> previous;
  // The input, or else the default, with its spelling unchanged, so "True" stays "True". In the
  // tables it is empty wherever a diagnostic is expected.
  std::string value;
  // The form type after validation. If the parameter names none, it becomes radio when there are
  // options, otherwise input for string and number, checkbox for bool and tag-select for
  // list(string). It stays empty for an unsupported type.
  std::string form_type;
  std::vector<ExpectedDiagnostic> diagnostics;
};

class ValidateInputTest : public testing::TestWithParam<InputCase> {};

TEST_P(ValidateInputTest, Validates) {
  const InputCase& c = GetParam();
  // ValidateInput writes the form type it settles on into the parameter, and the row is const, so
  // the call works on a copy that is inspected afterwards.
  Parameter p = c.parameter;
  auto [value, diags] = p.ValidateInput(c.input, c.previous);
  EXPECT_EQ(value, c.value);
  EXPECT_EQ(p.FormType, c.form_type);
  // Stops on a count mismatch, because the loop indexes both lists with the same i.
  ASSERT_EQ(diags.size(), c.diagnostics.size());
  for (size_t i = 0; i < diags.size(); i++) {
    EXPECT_EQ(diags[i].severity, framework::Severity::Error);
    EXPECT_EQ(diags[i].summary, c.diagnostics[i].summary) << i;
    EXPECT_EQ(diags[i].detail, c.diagnostics[i].detail) << i;
    EXPECT_EQ(diags[i].path.DottedKey(), c.diagnostics[i].path) << i;
  }
}

std::string inputName(const testing::TestParamInfo<InputCase>& info) { return info.param.name; }

// Options view their texts: these are literals.
Option opt(std::string_view name, std::string_view value) {
  Option o;
  o.Name = name;
  o.Value = value;
  return o;
}

// Arguments left out mean no options, no default, no rules and an empty form type, which lets
// validation choose one. Optional follows from a default being set at all, even an empty one.
Parameter param(std::string type, std::vector<Option> options = {},
                std::optional<std::string> default_value = {}, std::vector<Validation> validation = {},
                std::string form_type = "") {
  Parameter p;
  p.Name = "p";
  p.Type = std::move(type);
  p.FormType = std::move(form_type);
  p.Default = std::move(default_value);
  p.Optional = p.Default.has_value();
  p.Option = std::move(options);
  p.Validation = std::move(validation);
  return p;
}

// Appended to the summary, hence the leading full stop, when an empty value fails the option
// check. A value such as "3" gets the summary without it.
const std::string kEmptyHint =
    ". The value is empty, did you forget to set it with a default or from user input?";

// With no input, default or rule there is nothing to check, so an empty text passes even beside
// options; a rule makes the same text count as a value. In EmptyTextNotAnOption it breaks both the
// options and the rule, and only the option fault is reported. Options compare as text, so "1" is
// not "1.0". Where a rule exists, its wording replaces that of the plain type check: an empty
// number then fails as "according to 'validation' block".
INSTANTIATE_TEST_SUITE_P(
    Values, ValidateInputTest,
    testing::Values(
        InputCase{"NothingToCheck", param("number", {opt("a", "1"), opt("b", "2")}), {}, {}, "", "radio", {}},
        InputCase{"NothingToCheckBool", param("bool"), {}, {}, "", "checkbox", {}},
        InputCase{
            "EmptyTextValidated",
            param("number", {}, {}, {unbounded()}),
            {},
            {},
            "",
            "input",
            {{"Invalid parameter value according to 'validation' block", "value \"\" is not a number", ""}}},
        InputCase{"EmptyTextCustomMessage",
                  param("number", {}, {}, {with(unbounded(), "", "", "need a number, got '{value}'")}),
                  {},
                  {},
                  "",
                  "input",
                  {{"Invalid parameter value according to 'validation' block", "need a number, got ''", ""}}},
        InputCase{"EmptyTextNotAnOption",
                  param("number", {opt("a", "1"), opt("b", "2")}, {}, {unbounded()}),
                  {},
                  {},
                  "",
                  "radio",
                  {{"Value must be a valid option" + kEmptyHint,
                    "the value \"\" must be defined as one of options", ""}}},
        InputCase{"DefaultUsed", param("string", {}, "x"), {}, {}, "x", "input", {}},
        InputCase{"EmptyDefault", param("string", {}, ""), {}, {}, "", "input", {}},
        InputCase{"EmptyInputWinsOverDefault", param("string", {}, "x"), "", {}, "", "input", {}},
        InputCase{"EmptyInputIsChecked",
                  param("number", {}, "5"),
                  "",
                  {},
                  "",
                  "input",
                  {{"Parameter value is not of type \"number\"", "\"\" is not a number", ""}}},
        InputCase{"DefaultNotAnOption",
                  param("number", {opt("a", "1"), opt("b", "2")}, "3"),
                  {},
                  {},
                  "",
                  "radio",
                  {{"Default value must be a valid option",
                    "the value \"3\" must be defined as one of options", "default"}}},
        InputCase{
            "InputNotAnOption",
            param("number", {opt("a", "1"), opt("b", "2")}, "1"),
            "3",
            {},
            "",
            "radio",
            {{"Value must be a valid option", "the value \"3\" must be defined as one of options", ""}}},
        InputCase{
            "OptionsCompareTexts",
            param("number", {opt("one", "1.0")}),
            "1",
            {},
            "",
            "radio",
            {{"Value must be a valid option", "the value \"1\" must be defined as one of options", ""}}},
        InputCase{"OptionChosen",
                  param("string", {opt("a", "x"), opt("b", "y")}, {}, {}, "dropdown"),
                  "y",
                  {},
                  "y",
                  "dropdown",
                  {}},
        InputCase{"DefaultBreaksRule",
                  param("number", {}, "0", {bounded(1, 10)}),
                  {},
                  {},
                  "",
                  "input",
                  {{"Invalid parameter default value according to 'validation' block",
                    "value 0 is less than the minimum 1", "default"}}},
        InputCase{
            "OptionCheckedBeforeRule",
            param("number", {opt("a", "20")}, {}, {bounded(1, 10)}),
            "5",
            {},
            "",
            "radio",
            {{"Value must be a valid option", "the value \"5\" must be defined as one of options", ""}}},
        InputCase{"MonotonicWithPrevious",
                  param("number", {}, {}, {with(unbounded(), "increasing", "", "")}, "slider"),
                  "4",
                  "5",
                  "",
                  "slider",
                  {{"Invalid parameter value according to 'validation' block",
                    "parameter value '4' must be equal or greater than previous value: 5", ""}}},
        InputCase{"FloatPassesWithoutRule", param("number"), "2.5e3", {}, "2.5e3", "input", {}},
        InputCase{"BoolSpellingWithoutRule", param("bool"), "True", {}, "True", "checkbox", {}},
        InputCase{"BoolSpellingWithRule",
                  param("bool", {}, {}, {unbounded()}),
                  "True",
                  {},
                  "",
                  "checkbox",
                  {{"Invalid parameter value according to 'validation' block",
                    "boolean value can be either \"true\" or \"false\"", ""}}},
        InputCase{"ValueType",
                  param("bool", {}, {}, {}, "switch"),
                  "yes",
                  {},
                  "",
                  "switch",
                  {{"Parameter value is not of type \"bool\"", "\"yes\" is not a bool", ""}}},
        InputCase{"ValueTypeAfterDefault",
                  param("number", {}, "abc"),
                  {},
                  {},
                  "",
                  "input",
                  {{"Parameter value is not of type \"number\"", "\"abc\" is not a number", ""}}}),
    inputName);

// Options are checked even when no value is given, or when the chosen one is fine, as with "1" in
// OneBadType. The form type comes first: FormTypeFirst also repeats a name and a value, yet only
// the form type is reported. Wrong types are collected, so x=a and y=b give two diagnostics,
// whereas a repeat ends the check and stands alone. If name and value both repeat, the name is
// reported.
INSTANTIATE_TEST_SUITE_P(
    Options, ValidateInputTest,
    testing::Values(
        InputCase{"DuplicateNames",
                  param("string", {opt("a", "1"), opt("a", "2")}),
                  {},
                  {},
                  "",
                  "radio",
                  {{"Option names must be unique.", "multiple options found with the same name \"a\"", ""}}},
        InputCase{
            "DuplicateValues",
            param("string", {opt("a", "1"), opt("b", "1")}),
            {},
            {},
            "",
            "radio",
            {{"Option values must be unique.", "multiple options found with the same value \"1\"", ""}}},
        InputCase{
            "OneBadType",
            param("number", {opt("one", "1"), opt("two", "two")}),
            "1",
            {},
            "",
            "radio",
            {{"Option \"two\" with value=\"two\" is not of type \"number\"", "\"two\" is not a number", ""}}},
        InputCase{"TwoBadTypes",
                  param("number", {opt("x", "a"), opt("one", "1"), opt("y", "b")}),
                  {},
                  {},
                  "",
                  "radio",
                  {{"Option \"x\" with value=\"a\" is not of type \"number\"", "\"a\" is not a number", ""},
                   {"Option \"y\" with value=\"b\" is not of type \"number\"", "\"b\" is not a number", ""}}},
        // a bad option is not recorded, so repeating it is no duplicate
        InputCase{"BadOptionNotRecorded",
                  param("number", {opt("x", "a"), opt("x", "2"), opt("y", "a")}),
                  {},
                  {},
                  "",
                  "radio",
                  {{"Option \"x\" with value=\"a\" is not of type \"number\"", "\"a\" is not a number", ""},
                   {"Option \"y\" with value=\"a\" is not of type \"number\"", "\"a\" is not a number", ""}}},
        // a duplicate drops the type diagnostics collected before it
        InputCase{"DuplicateDropsEarlierDiagnostics",
                  param("number", {opt("x", "a"), opt("y", "1"), opt("y", "2")}),
                  {},
                  {},
                  "",
                  "radio",
                  {{"Option names must be unique.", "multiple options found with the same name \"y\"", ""}}},
        InputCase{"NameCheckedBeforeValue",
                  param("string", {opt("a", "1"), opt("a", "1")}),
                  {},
                  {},
                  "",
                  "radio",
                  {{"Option names must be unique.", "multiple options found with the same name \"a\"", ""}}},
        InputCase{"FormTypeFirst",
                  param("bool", {opt("a", "true"), opt("a", "true")}, {}, {}, "checkbox"),
                  {},
                  {},
                  "",
                  "checkbox",
                  {{"Invalid form_type for parameter",
                    "\"form_type\" attribute=\"checkbox\" is not supported for \"type\"=\"bool\" when "
                    "options exist, "
                    "choose one of [radio dropdown]",
                    "form_type"}}},
        InputCase{
            "UnsupportedType",
            param("map"),
            {},
            {},
            "",
            "",
            {{"Invalid form_type for parameter",
              "\"type\" attribute=\"map\" is not supported, choose one of [string number bool list(string)]",
              "form_type"}}}),
    inputName);

// Names and values differ only in case, so a lookup by name would fail the rows. A plain "a" suits
// multi-select, which checks single elements, but not radio, which wants each list(string) option
// to be a whole list.
const std::vector<Option> kAB = {opt("A", "a"), opt("B", "b")};

// Options "n0"="v0" to "n39"="v39", then `more`: more than the checks look
// ahead, so that a repeat lies far from the option it repeats.
std::vector<Option> many(std::vector<Option> more = {}) {
  // Static because the Options view these strings, and the rows built from them are used after
  // this call returns. Names sit at even positions with their values right behind, so texts 6 and
  // 7 are n3 and v3. All are pushed before the first view is taken.
  static const std::vector<std::string> kTexts = [] {
    std::vector<std::string> texts;
    for (int i = 0; i < 40; i++) {
      texts.push_back("n" + std::to_string(i));
      texts.push_back("v" + std::to_string(i));
    }
    return texts;
  }();
  std::vector<Option> options;
  for (size_t i = 0; i < kTexts.size(); i += 2) options.push_back(opt(kTexts[i], kTexts[i + 1]));
  options.insert(options.end(), more.begin(), more.end());
  return options;
}

// The 40 options and `more`, which repeat the `field` `text`.
InputCase repeated(std::string name, std::vector<Option> more, const std::string& field,
                   const std::string& text) {
  // The input "w" is the value of an option in some rows, but not in FarRepeatedValue. The outcome
  // is the same, since a repeat ends validation with a single diagnostic and an empty value. Pass
  // `field` in the singular; the plural s is added here.
  return InputCase{std::move(name),
                   param("string", many(std::move(more))),
                   "w",
                   {},
                   "",
                   "radio",
                   {{"Option " + field + "s must be unique.",
                     "multiple options found with the same " + field + " \"" + text + "\"", ""}}};
}

// v0 and v39 are the two ends of the list, and v40 lies just past it. In FirstRepeatReported the
// added options sit at positions 40, 41 and 42: n0, first seen at 0, is repeated at 41, and m,
// first seen at 40, at 42. The earlier repeat wins, so n0 is named although the two m options lie
// much closer together.
INSTANTIATE_TEST_SUITE_P(
    ManyOptions, ValidateInputTest,
    testing::Values(InputCase{"LastChosen", param("string", many()), "v39", {}, "v39", "radio", {}},
                    InputCase{"FirstChosen", param("string", many()), "v0", {}, "v0", "radio", {}},
                    InputCase{"NotAnOption",
                              param("string", many()),
                              "v40",
                              {},
                              "",
                              "radio",
                              {{"Value must be a valid option",
                                "the value \"v40\" must be defined as one of options", ""}}},
                    repeated("FarRepeatedName", {opt("n3", "w")}, "name", "n3"),
                    repeated("FarRepeatedValue", {opt("m", "v21")}, "value", "v21"),
                    // the first repeat in declaration order is the one reported
                    repeated("FirstRepeatReported", {opt("m", "w"), opt("n0", "x"), opt("m", "y")}, "name",
                             "n0")),
    inputName);

// The form type decides what is compared. Multi-select decodes the value and looks up each
// element, so order and repeats are free and [] passes because nothing is missing; unknown
// elements are listed in input order with repeats, so d, a, c, d gives "d, c, d". Radio compares
// the whole text, so a space after the comma is enough to miss the option. Text that is no list
// gets a different summary under multi-select, under the plain type check and under a rule.
INSTANTIATE_TEST_SUITE_P(
    Lists, ValidateInputTest,
    testing::Values(
        InputCase{"MultiSelectSubset",
                  param("list(string)", kAB, {}, {}, "multi-select"),
                  "[\"b\",\"a\"]",
                  {},
                  "[\"b\",\"a\"]",
                  "multi-select",
                  {}},
        InputCase{"MultiSelectRepeat",
                  param("list(string)", kAB, {}, {}, "multi-select"),
                  "[\"a\",\"a\"]",
                  {},
                  "[\"a\",\"a\"]",
                  "multi-select",
                  {}},
        InputCase{"MultiSelectEmpty",
                  param("list(string)", kAB, {}, {}, "multi-select"),
                  "[]",
                  {},
                  "[]",
                  "multi-select",
                  {}},
        InputCase{"MultiSelectMissing",
                  param("list(string)", kAB, {}, {}, "multi-select"),
                  "[\"a\",\"c\"]",
                  {},
                  "",
                  "multi-select",
                  {{"Values must be a valid option",
                    "Value \"[\\\"a\\\",\\\"c\\\"]\" is not a valid option, values \"c\" are missing from "
                    "the options",
                    ""}}},
        InputCase{
            "MultiSelectMissingInOrderWithRepeats",
            param("list(string)", kAB, {}, {}, "multi-select"),
            "[\"d\",\"a\",\"c\",\"d\"]",
            {},
            "",
            "multi-select",
            {{"Values must be a valid option",
              "Value \"[\\\"d\\\",\\\"a\\\",\\\"c\\\",\\\"d\\\"]\" is not a valid option, values \"d, c, d\" "
              "are missing from the options",
              ""}}},
        InputCase{"MultiSelectDefaultMissing",
                  param("list(string)", kAB, "[\"z\"]", {}, "multi-select"),
                  {},
                  {},
                  "",
                  "multi-select",
                  {{"Default values must be a valid option",
                    "Default value \"[\\\"z\\\"]\" is not a valid option, values \"z\" are missing from the "
                    "options",
                    "default"}}},
        InputCase{"MultiSelectNotJson",
                  param("list(string)", kAB, {}, {}, "multi-select"),
                  "a",
                  {},
                  "",
                  "multi-select",
                  {{"When using list(string) type, value must be a json encoded list of strings",
                    "value \"a\" is not a valid list of strings", ""}}},
        InputCase{"RadioWholeList",
                  param("list(string)", {opt("ab", "[\"a\",\"b\"]"), opt("c", "[\"c\"]")}),
                  "[\"a\",\"b\"]",
                  {},
                  "[\"a\",\"b\"]",
                  "radio",
                  {}},
        InputCase{"RadioComparesText",
                  param("list(string)", {opt("ab", "[\"a\",\"b\"]"), opt("c", "[\"c\"]")}),
                  "[\"a\", \"b\"]",
                  {},
                  "",
                  "radio",
                  {{"Value must be a valid option",
                    "the value \"[\\\"a\\\", \\\"b\\\"]\" must be defined as one of options", ""}}},
        InputCase{"RadioOptionsMustBeLists",
                  param("list(string)", kAB),
                  {},
                  {},
                  "",
                  "radio",
                  {{"Option \"A\" with value=\"a\" is not of type \"list(string)\"",
                    "value \"a\" is not a valid list of strings", ""},
                   {"Option \"B\" with value=\"b\" is not of type \"list(string)\"",
                    "value \"b\" is not a valid list of strings", ""}}},
        InputCase{"TagSelectValue",
                  param("list(string)"),
                  "x",
                  {},
                  "",
                  "tag-select",
                  {{"Parameter value is not of type \"list(string)\"",
                    "value \"x\" is not a valid list of strings", ""}}},
        InputCase{"ListRule",
                  param("list(string)", {}, {}, {unbounded()}),
                  "{}",
                  {},
                  "",
                  "tag-select",
                  {{"Invalid parameter value according to 'validation' block",
                    "value \"{}\" is not valid list of strings", ""}}}),
    inputName);

}  // namespace
}  // namespace provider
