// JSON read as Go's encoding/json reads it: the syntax check that runs over
// the input before anything is decoded, worded as Go words its errors, and
// the few shapes this code base decodes; and strings written as it writes
// them, so log lines and the reattach record read like a Go plugin's.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.h"

namespace support::gojson {

// How much of the text is the input.
enum class Input {
  kFirstValue,  // a json.Decoder: the first value counts, whatever follows it
  kWholeText,   // json.Unmarshal: one value with nothing but space after it
};

// Where the (first) value ends. Errors: a syntax error ("invalid character
// 'x' looking for beginning of value"); at the end of the text "EOF" (only
// space) or "unexpected EOF" for a decoder, "unexpected end of JSON input"
// for Unmarshal.
Result<size_t> Scan(std::string_view text, Input input);

// Into a []string: null gives none, a null element an empty string. Strings
// read as Go reads them: invalid UTF-8 and unpaired surrogate escapes become
// U+FFFD. Errors: Scan's, or "json: cannot unmarshal number into Go value of
// type string" and the like, for the first mismatch.
Result<std::vector<std::string>> DecodeStrings(std::string_view text, Input input);

// Into a slice of structs whose fields are all strings: `go_type` is the
// struct's qualified Go name ("provider.Role"), `fields` the member names,
// each item holds the fields in that order. null gives none; other members
// are ignored, and a null member leaves its field as it was.
Result<std::vector<std::vector<std::string>>> DecodeStructs(std::string_view text, Input input,
                                                            std::string_view go_type,
                                                            std::initializer_list<std::string_view> fields);

// Appends `s` as a quoted JSON string: <, > and & as \u003c \u003e \u0026,
// U+2028 and U+2029 escaped, each invalid UTF-8 byte as \ufffd.
void AppendString(std::string& out, std::string_view s);

}  // namespace support::gojson
