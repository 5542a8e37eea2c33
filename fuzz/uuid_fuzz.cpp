// The UUID reader on arbitrary text: it accepts exactly the four forms, and
// what it reads is the hexadecimal digits that the text holds.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "support/uuid.h"

namespace {

std::string Lower(std::string_view s) {
  std::string out(s);
  // The cast to unsigned char matters: arbitrary bytes above 127 are negative as plain char on
  // many platforms, which std::tolower does not allow.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool AllHex(std::string_view s) {
  for (char c : s) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

// The 36-character body of a form the reader accepts, or nothing.
std::string Body(std::string_view text) {
  if (text.size() == 32) {
    if (!AllHex(text)) return {};
    std::string s(text);
    return Lower(s.substr(0, 8) + "-" + s.substr(8, 4) + "-" + s.substr(12, 4) + "-" + s.substr(16, 4) + "-" +
                 s.substr(20));
  }
  if (text.size() == 45) {
    if (Lower(text.substr(0, 9)) != "urn:uuid:") return {};
    text.remove_prefix(9);
  } else if (text.size() == 38) {
    // The first and last characters are dropped without being looked at, so this model accepts
    // whatever pair surrounds the 36, not just braces.
    text = text.substr(1, 36);
  } else if (text.size() != 36) {
    return {};
  }
  // Each path to this loop leaves exactly 36 characters: 45 less the prefix of 9, 38 less 2, or 36
  // as given.
  for (size_t i = 0; i < 36; ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? text[i] != '-' : !std::isxdigit(static_cast<unsigned char>(text[i]))) return {};
  }
  return Lower(text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto parsed = support::ParseUuid(text);
  const std::string body = Body(text);
  // An accepted form yields 36 characters, so an empty body can only mean refusal and needs no
  // separate flag.
  fuzz::Require(parsed.ok() == !body.empty(), "the reader accepts exactly the four forms");
  if (!parsed.ok()) {
    fuzz::Require(!parsed.error().empty(), "a failure says why");
    return 0;
  }
  const std::string canonical = parsed.value().ToString();
  // Body has already lowered the case and put in the dashes, so input in capitals or without
  // dashes is compared too.
  fuzz::Require(canonical == body, "the canonical text holds the digits read");
  const auto again = support::ParseUuid(canonical);
  fuzz::Require(again.ok() && again.value().bytes == parsed.value().bytes, "canonical text reads back");
  fuzz::Require(parsed.value().IsNil() == (canonical == "00000000-0000-0000-0000-000000000000"), "nil test");
  return 0;
}
