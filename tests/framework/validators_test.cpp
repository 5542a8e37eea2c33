/*
 * Checks the ready-made validators by their exact messages. Most cases are rows of parameterized
 * suites that share one test body: it calls the validator with a value and a key and compares the
 * returned errors. The plain tests at the end cover what a single row can't show, namely unknown
 * and null values, the chaining done by AllOf, and a pattern that doesn't compile. Validators
 * return warnings and errors as lists of text, so a rejected value is an ordinary result and not
 * an exception.
 */
#include "framework/validators.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace framework {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// One validator call with its expected errors. The key is the dotted attribute name that the
// validator puts into its message.
struct Case {
  // Becomes part of the test's name, so it must be unique within its suite and made of letters,
  // digits or underscores, as GoogleTest demands.
  std::string name;
  Validator validator;
  Value value;
  std::string key;
  std::vector<std::string> errors;  // empty: accepted
};

// Carries no state of its own; it only ties the suites below to the shared test body.
class ValidatorTest : public ::testing::TestWithParam<Case> {};

// Compares the whole error list, so a second, unexpected error fails as well. None of the rows
// expects a warning.
TEST_P(ValidatorTest, AcceptsOrRejectsWithExactMessage) {
  const Case& c = GetParam();
  ValidationResult r = c.validator(c.value, c.key);
  EXPECT_THAT(r.warnings, IsEmpty());
  EXPECT_EQ(r.errors, c.errors);
}

// Returns an empty string when n is zero or negative.
std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// The order matters: the message lists the values as given, not sorted.
const std::vector<std::string> kArches = {"amd64", "armv7", "arm64"};

// Ignoring case compares by Unicode simple folding, one code point against one. The Kelvin sign
// thus matches "k", and final sigma matches capital sigma. Sharp s doesn't match "ss", which would
// need one character to become two, and the dotted capital and dotless i match neither "i" nor
// "I". In the message the allowed values are quoted but the rejected one is written bare, even if
// it contains a quote.
INSTANTIATE_TEST_SUITE_P(
    StringOneOf, ValidatorTest,
    ::testing::Values(
        Case{"Listed", StringOneOf(kArches), Value::String("arm64"), "arch", {}},
        Case{"CaseSensitiveByDefault",
             StringOneOf(kArches),
             Value::String("AMD64"),
             "arch",
             {R"(expected arch to be one of ["amd64" "armv7" "arm64"], got AMD64)"}},
        Case{"ValueBareEvenWithQuotes",
             StringOneOf({"a"}),
             Value::String("x\"y"),
             "k",
             {R"(expected k to be one of ["a"], got x"y)"}},
        Case{"EmptyList", StringOneOf({}), Value::String(""), "k", {"expected k to be one of [], got "}},
        Case{
            "WrongType", StringOneOf(kArches), Value::Int(1), "arch", {"expected type of arch to be string"}},
        Case{"IgnoreCaseAscii", StringOneOf(kArches, true), Value::String("AMD64"), "arch", {}},
        Case{"IgnoreCaseKelvinSign", StringOneOf({"k"}, true), Value::String("\u212a"), "k", {}},
        Case{"IgnoreCaseFinalSigma", StringOneOf({"\u03a3"}, true), Value::String("\u03c2"), "k", {}},
        Case{"IgnoreCaseSharpS", StringOneOf({"\u00df"}, true), Value::String("\u1e9e"), "k", {}},
        Case{"IgnoreCaseTitlecaseDigraph", StringOneOf({"\u01c4"}, true), Value::String("\u01c5"), "k", {}},
        Case{"IgnoreCaseSimpleNotFull",
             StringOneOf({"ss"}, true),
             Value::String("\u00df"),
             "k",
             {"expected k to be one of [\"ss\"], got \u00df"}},
        Case{"IgnoreCaseDottedCapitalI",
             StringOneOf({"i"}, true),
             Value::String("\u0130"),
             "k",
             {"expected k to be one of [\"i\"], got \u0130"}},
        Case{"IgnoreCaseDotlessI",
             StringOneOf({"I"}, true),
             Value::String("\u0131"),
             "k",
             {"expected k to be one of [\"I\"], got \u0131"}},
        Case{"IgnoreCaseLengthMatters",
             StringOneOf({"ab"}, true),
             Value::String("AB "),
             "k",
             {R"(expected k to be one of ["ab"], got AB )"}}),
    [](const auto& info) { return info.param.name; });

// Both ends of a range are included: 0 and 100 pass for (0 - 100), and 101 fails. A string "1" is
// refused by type and not converted. The smallest 64-bit integer must compare and print correctly,
// which a check by subtraction would get wrong through overflow.
INSTANTIATE_TEST_SUITE_P(
    Integers, ValidatorTest,
    ::testing::Values(
        Case{"RangeLowerBound", IntRange(0, 100), Value::Int(0), "t", {}},
        Case{"RangeUpperBound", IntRange(0, 100), Value::Int(100), "t", {}},
        Case{"RangeAbove",
             IntRange(0, 100),
             Value::Int(101),
             "resources_monitoring.0.memory.0.threshold",
             {"expected resources_monitoring.0.memory.0.threshold to be in the range (0 - 100), got 101"}},
        Case{"RangeBelowNegative",
             IntRange(-5, 5),
             Value::Int(-6),
             "n",
             {"expected n to be in the range (-5 - 5), got -6"}},
        Case{"RangeWrongType", IntRange(0, 1), Value::String("1"), "n", {"expected type of n to be integer"}},
        Case{"MinimumMet", IntMinimum(1), Value::Int(1), "n", {}},
        Case{"MinimumMissed",
             IntMinimum(1),
             Value::Int(0),
             "count",
             {"expected count to be at least (1), got 0"}},
        Case{"MinimumExtreme",
             IntMinimum(0),
             Value::Int(INT64_MIN),
             "n",
             {"expected n to be at least (0), got -9223372036854775808"}},
        Case{
            "MinimumWrongType", IntMinimum(0), Value::Bool(true), "n", {"expected type of n to be integer"}}),
    [](const auto& info) { return info.param.name; });

// Length is counted in bytes, not characters. The letter used here takes two bytes in UTF-8, so 64
// of them make 128 and just fit, while one more "x" makes 129 and fails.
INSTANTIATE_TEST_SUITE_P(
    StringLengthRange, ValidatorTest,
    ::testing::Values(
        Case{
            "CountsBytes", StringLengthRange(0, 128), Value::String(repeat("\u00e9", 64)), "description", {}},
        Case{"OneByteTooMany",
             StringLengthRange(0, 128),
             Value::String(repeat("\u00e9", 64) + "x"),
             "description",
             {"expected length of description to be in the range (0 - 128), got " + repeat("\u00e9", 64) +
              "x"}},
        Case{"TooShort",
             StringLengthRange(1, 64),
             Value::String(""),
             "name",
             {"expected length of name to be in the range (1 - 64), got "}},
        Case{"WrongType",
             StringLengthRange(1, 64),
             Value::Int(3),
             "name",
             {"expected type of name to be string"}}),
    [](const auto& info) { return info.param.name; });

// A pattern matches anywhere in the value unless it is anchored. Without a message of its own, the
// error quotes the pattern with escapes, so a single backslash shows as two, and adds the value. A
// custom message replaces both. Character classes work on UTF-8 letters and not on single bytes.
INSTANTIATE_TEST_SUITE_P(
    StringPattern, ValidatorTest,
    ::testing::Values(
        Case{"MatchesAnywhere", StringPattern("b"), Value::String("abc"), "k", {}},
        Case{"AnchoredWhole", StringPattern("^[a-z]+$"), Value::String("abc"), "k", {}},
        Case{"NoMessage",
             StringPattern(R"(^\d+$)"),
             Value::String("12a"),
             "port",
             {R"(expected value of port to match regular expression "^\\d+$", got 12a)"}},
        Case{"WithMessage",
             StringPattern("^[a-z]+$", "must be lower case"),
             Value::String("ABC"),
             "name",
             {"invalid value for name (must be lower case)"}},
        Case{"Utf8Classes", StringPattern(R"(^\p{L}+$)"), Value::String("\u00e9t\u00e9"), "k", {}},
        Case{"WrongType", StringPattern("x"), Value::Int(1), "k", {"expected type of k to be string"}}),
    [](const auto& info) { return info.param.name; });

// Unlike the suites above, these two validators quote the key, so a"b appears as "a\"b". A single
// space counts as not empty, as nothing is trimmed. A UUID may be in either case but needs its
// hyphens in the 8-4-4-4-12 places; the bare, braced and shifted forms are refused.
INSTANTIATE_TEST_SUITE_P(
    StringNotEmptyAndUuid, ValidatorTest,
    ::testing::Values(
        Case{"NotEmpty", StringNotEmpty(), Value::String(" "), "dir", {}},
        Case{"Empty",
             StringNotEmpty(),
             Value::String(""),
             "dir",
             {R"(expected "dir" to not be an empty string, got )"}},
        Case{"NotEmptyWrongType",
             StringNotEmpty(),
             Value::Bool(false),
             "dir",
             {R"(expected type of "dir" to be string)"}},
        Case{"UuidLower", StringUuid(), Value::String("6ba7b810-9dad-11d1-80b4-00c04fd430c8"), "id", {}},
        Case{"UuidUpper", StringUuid(), Value::String("6BA7B810-9DAD-11D1-80B4-00C04FD430C8"), "id", {}},
        Case{"UuidWithoutHyphens",
             StringUuid(),
             Value::String("6ba7b8109dad11d180b400c04fd430c8"),
             "id",
             {R"(expected "id" to be a valid UUID, got 6ba7b8109dad11d180b400c04fd430c8)"}},
        Case{"UuidBraced",
             StringUuid(),
             Value::String("{6ba7b810-9dad-11d1-80b4-00c04fd430c8}"),
             "id",
             {R"(expected "id" to be a valid UUID, got {6ba7b810-9dad-11d1-80b4-00c04fd430c8})"}},
        Case{"UuidHyphenMisplaced",
             StringUuid(),
             Value::String("6ba7b8109-dad-11d1-80b4-00c04fd430c8"),
             "id",
             {R"(expected "id" to be a valid UUID, got 6ba7b8109-dad-11d1-80b4-00c04fd430c8)"}},
        Case{"UuidNonHex",
             StringUuid(),
             Value::String("6ba7b810-9dad-11d1-80b4-00c04fd430cg"),
             "id",
             {R"(expected "id" to be a valid UUID, got 6ba7b810-9dad-11d1-80b4-00c04fd430cg)"}},
        Case{"UuidWrongType", StringUuid(), Value::Int(1), "id", {R"(expected type of "id" to be string)"}},
        Case{"KeyQuotedWithEscapes",
             StringUuid(),
             Value::String("x"),
             "a\"b",
             {R"(expected "a\"b" to be a valid UUID, got x)"}}),
    [](const auto& info) { return info.param.name; });

// The unknown test must come before the type test: an unknown number passes the string validators,
// and an unknown string passes the integer ones.
TEST(ValidatorsTest, UnknownValuesAreNotJudged) {
  const std::vector<PlainValidator> validators = {
      StringOneOf(kArches), IntRange(0, 1),   IntMinimum(5), StringLengthRange(1, 2),
      StringPattern("^x$"), StringNotEmpty(), StringUuid()};
  for (const auto& type : {Type::String(), Type::Number()}) {
    for (const PlainValidator& v : validators) {
      ValidationResult r = v(Value::Unknown(type), "k");
      EXPECT_THAT(r.errors, IsEmpty());
      EXPECT_THAT(r.warnings, IsEmpty());
    }
  }
}

// Null is judged, unlike unknown. Both a typed null and the untyped Value() fail as the wrong
// type, so a caller that wants absent values accepted must not pass them on.
TEST(ValidatorsTest, NullFailsTheTypeCheck) {
  EXPECT_THAT(StringNotEmpty()(Value::Null(Type::String()), "k").errors,
              ElementsAre(R"(expected type of "k" to be string)"));
  EXPECT_THAT(IntRange(0, 1)(Value(), "k").errors, ElementsAre("expected type of k to be integer"));
}

TEST(ValidatorsTest, AllOfRunsEveryValidatorInOrder) {
  Validator warns{.check = [](const Value&, const std::string& key) {
    return ValidationResult{{"first warning on " + key}, {"first error"}};
  }};
  Validator alsoWarns{.check = [](const Value&, const std::string&) {
    return ValidationResult{{"second warning"}, {}};
  }};
  ValidationResult r = AllOf({warns, StringPattern("^https?://", "not a web URL"), alsoWarns,
                              StringLengthRange(0, 4)})(Value::String("ftp://x"), "url");
  EXPECT_THAT(r.warnings, ElementsAre("first warning on url", "second warning"));
  EXPECT_THAT(r.errors, ElementsAre("first error", "invalid value for url (not a web URL)",
                                    "expected length of url to be in the range (0 - 4), got ftp://x"));

  ValidationResult ok = AllOf({StringNotEmpty(), StringLengthRange(0, 4)})(Value::String("abc"), "k");
  EXPECT_THAT(ok.errors, IsEmpty());
  // An empty chain has nothing to object to and accepts the value.
  EXPECT_THAT(AllOf({})(Value::String(""), "k").errors, IsEmpty());
}

// Building a validator from a broken pattern succeeds; the problem comes back as an ordinary error
// when it is called.
TEST(ValidatorsTest, BadPatternIsReportedNotFatal) {
  ValidationResult r = StringPattern("(")(Value::String("x"), "k");
  // Stops the test here on a wrong count, since the next line reads the first element.
  ASSERT_EQ(r.errors.size(), 1u);
  // Only the start is compared, because the rest of the text after the colon describes the parse
  // failure.
  EXPECT_THAT(r.errors[0], ::testing::StartsWith(R"(invalid regular expression "(" for k: )"));
}

}  // namespace
}  // namespace framework
