#include "support/gojson.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace support::gojson {
namespace {

// The decoded items when `error` is empty, else that error.
template <typename T>
void ExpectAnswer(const Result<T>& got, const T& items, const std::string& error, const std::string& text) {
  if (error.empty()) {
    ASSERT_TRUE(got.ok()) << text << ": " << got.error();
    EXPECT_EQ(got.value(), items) << text;
  } else {
    ASSERT_FALSE(got.ok()) << text;
    EXPECT_EQ(got.error(), error) << text;
  }
}

// Where the value ends, or the error, for a decoder and for Unmarshal.
TEST(Scan, EndOrErrorByInput) {
  struct Case {
    std::string text;
    std::string decoder;    // the end as a number, or the error
    std::string unmarshal;  // the same for Unmarshal
  };
  const std::string kEnd = "unexpected end of JSON input";
  const Case cases[] = {
      {"", "EOF", kEnd},
      {" \t\r\n", "EOF", kEnd},
      {"[", "unexpected EOF", kEnd},
      {"\"abc", "unexpected EOF", kEnd},
      {"tru", "unexpected EOF", kEnd},
      {"1", "1", "1"},
      {" -0.5e+3 ", "8", "8"},
      {"[] ", "2", "2"},
      {"{\"a\":[1,{}]}", "12", "12"},
      // A decoder stops after the first value; Unmarshal refuses what follows it.
      {"[]x", "2", "invalid character 'x' after top-level value"},
      {"1x", "1", "invalid character 'x' after top-level value"},
      {"null null", "4", "invalid character 'n' after top-level value"},
      {"[1] \xff", "3", "invalid character '\xc3\xbf' after top-level value"},
      {"01", "1", "invalid character '1' after top-level value"},
      {std::string(10000, '[') + std::string(10000, ']'), "20000", "20000"},
  };
  // Syntax errors read alike for both; a byte is named as the code point it reads as.
  const std::pair<std::string, std::string> syntax[] = {
      {"\xef\xbb\xbf[]", "invalid character '\xc3\xaf' looking for beginning of value"},
      {"[1 2]", "invalid character '2' after array element"},
      {"{1:2}", "invalid character '1' looking for beginning of object key string"},
      {"{\"a\" 1}", "invalid character '1' after object key"},
      {"{\"a\":1 \"b\"}", "invalid character '\"' after object key:value pair"},
      {"\"\\x\"", "invalid character 'x' in string escape code"},
      {"\"\\u12g4\"", "invalid character 'g' in \\u hexadecimal character escape"},
      {"\"a\nb\"", "invalid character '\\n' in string literal"},
      {"'a'", "invalid character '\\'' looking for beginning of value"},
      {"-x", "invalid character 'x' in numeric literal"},
      {"1.e", "invalid character 'e' after decimal point in numeric literal"},
      {"1e+]", "invalid character ']' in exponent of numeric literal"},
      {"fals3", "invalid character '3' in literal false (expecting 'e')"},
      {std::string(10001, '['), "invalid character '[' exceeded max depth"},
  };
  for (const auto& [text, error] : syntax) {
    for (const Input input : {Input::kFirstValue, Input::kWholeText}) {
      const Result<size_t> got = Scan(text, input);
      EXPECT_EQ(got.ok() ? std::to_string(got.value()) : got.error(), error) << text.substr(0, 40);
    }
  }
  for (const Case& c : cases) {
    for (const Input input : {Input::kFirstValue, Input::kWholeText}) {
      const std::string& want = input == Input::kFirstValue ? c.decoder : c.unmarshal;
      const Result<size_t> got = Scan(c.text, input);
      EXPECT_EQ(got.ok() ? std::to_string(got.value()) : got.error(), want) << c.text.substr(0, 40);
    }
  }
}

TEST(DecodeStrings, ItemsOrFirstMismatch) {
  using Items = std::vector<std::string>;
  struct Case {
    std::string text;
    Items items;
    std::string error;  // empty: decoded
  };
  const Case cases[] = {
      {"null", {}, ""},
      {"[ ]", {}, ""},
      {"[\"a\", null, \"\"]", {"a", "", ""}, ""},
      {"[\"tab\\there \\/ \\b\\f\\r\"]", {"tab\there / \b\f\r"}, ""},
      // A literal U+FFFD is kept; a broken sequence becomes one U+FFFD per byte.
      {"[\"\xef\xbf\xbd\", \"\xe2\x82\", \"\xf4\x90\x80\x80\"]",
       {"\xef\xbf\xbd", "\xef\xbf\xbd\xef\xbf\xbd", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
       ""},
      // Encoded surrogates and overlong forms are no UTF-8.
      {"[\"\xed\xa0\x80\", \"\xc0\xaf\"]",
       {"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd", "\xef\xbf\xbd\xef\xbf\xbd"},
       ""},
      // A high surrogate not followed by a low one is replaced; what follows is read on its own.
      {"[\"\\ud800\\u0041\", \"\\ud800\\ud800\\udc00\", \"\\udc00\\ud800\"]",
       {"\xef\xbf\xbd"
        "A",
        "\xef\xbf\xbd\xf0\x90\x80\x80", "\xef\xbf\xbd\xef\xbf\xbd"},
       ""},
      {"[\"\\u0000\"]", {std::string(1, '\0')}, ""},
      {"\"a\"", {}, "json: cannot unmarshal string into Go value of type []string"},
      {"true", {}, "json: cannot unmarshal bool into Go value of type []string"},
      // The first mismatch is reported after the whole array is read.
      {"[{\"a\":[1]}, 2, \"b\"]", {}, "json: cannot unmarshal object into Go value of type string"},
      {"[[], true]", {}, "json: cannot unmarshal array into Go value of type string"},
      {"[1, 2", {}, "unexpected EOF"},
  };
  for (const Case& c : cases)
    ExpectAnswer(DecodeStrings(c.text, Input::kFirstValue), c.items, c.error, c.text);
  EXPECT_EQ(DecodeStrings("[\"a\"] [", Input::kFirstValue).value(), Items{"a"});
  EXPECT_EQ(DecodeStrings("[\"a\"] [", Input::kWholeText).error(),
            "invalid character '[' after top-level value");
}

TEST(DecodeStructs, FieldsInOrderAndFirstMismatch) {
  using Items = std::vector<std::vector<std::string>>;
  auto decode = [](const std::string& text) {
    return DecodeStructs(text, Input::kFirstValue, "pkg.Pair", {"left", "right"});
  };
  struct Case {
    std::string text;
    Items items;
    std::string error;
  };
  const Case cases[] = {
      {"null", {}, ""},
      {"[{\"right\":\"r\",\"left\":\"l\",\"other\":[1,{\"x\":null}]}, null, {}]",
       {{"l", "r"}, {"", ""}, {"", ""}},
       ""},
      // A repeated member: the last string wins, a null keeps what was there.
      {"[{\"left\":\"a\",\"left\":\"b\",\"left\":null}]", {{"b", ""}}, ""},
      // Member names match exactly.
      {"[{\"Left\":\"a\"}]", {{"", ""}}, ""},
      {"{}", {}, "json: cannot unmarshal object into Go value of type []pkg.Pair"},
      {"[1]", {}, "json: cannot unmarshal number into Go value of type pkg.Pair"},
      {"[{\"left\":false}, {\"right\":2}]",
       {},
       "json: cannot unmarshal bool into Go struct field Pair.left of type string"},
  };
  for (const Case& c : cases) ExpectAnswer(decode(c.text), c.items, c.error, c.text);
}

// Strings as Go's encoding/json writes them (HTML escaping on).
TEST(AppendString, EscapesAsGoWritesThem) {
  const std::pair<std::string, std::string> cases[] = {
      {"", R"("")"},
      {"plain héllo", R"("plain héllo")"},
      {"\"\\\n\r\t\b\f", R"("\"\\\n\r\t\b\f")"},
      {std::string("\x00\x01\x1f\x7f", 4), "\"\\u0000\\u0001\\u001f\x7f\""},
      {"<a href=x>&amp;", R"("\u003ca href=x\u003e\u0026amp;")"},
      {"\xe2\x80\xa8|\xe2\x80\xa9", R"("\u2028|\u2029")"},
      // Each byte of an invalid or cut sequence is one U+FFFD; a real one stays.
      {"\xfe|\xe2\x80|\xed\xa0\x80|\xef\xbf\xbd",
       "\"\\ufffd|\\ufffd\\ufffd|\\ufffd\\ufffd\\ufffd|\xef\xbf\xbd\""},
  };
  for (const auto& [text, written] : cases) {
    std::string out = "x";
    AppendString(out, text);
    EXPECT_EQ(out, "x" + written) << text;
  }
}

}  // namespace
}  // namespace support::gojson
