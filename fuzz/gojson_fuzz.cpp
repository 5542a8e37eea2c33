// Go-style JSON decoding from arbitrary bytes: no crash; Unmarshal accepts
// a text only where a decoder does, ending at the same place; decoded
// strings are valid UTF-8; and where a JSON library reads the text as one
// plain value, each reader fails exactly when the shape is wrong and reads
// the library's items.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "support/gojson.h"

namespace {

namespace gojson = support::gojson;

bool ValidUtf8(const std::string& s) {
  try {
    (void)nlohmann::json(s).dump();
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// The library's reading, where it can tell: it refuses invalid UTF-8 that
// Go replaces, skips a byte-order mark and takes NUL for the end.
std::optional<nlohmann::json> Parse(std::string_view text) {
  if (text.find('\0') != std::string_view::npos || text.rfind("\xEF\xBB\xBF", 0) == 0) return std::nullopt;
  try {
    return nlohmann::json::parse(text);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// As a []string.
std::optional<std::optional<std::vector<std::string>>> Reference(std::string_view text) {
  const std::optional<nlohmann::json> parsed = Parse(text);
  if (!parsed) return std::nullopt;
  const nlohmann::json& json = *parsed;
  std::vector<std::string> items;
  if (json.is_null()) return std::optional<std::vector<std::string>>(items);
  if (!json.is_array()) return std::optional<std::vector<std::string>>();
  for (const auto& item : json) {
    if (item.is_string()) {
      items.push_back(item.get<std::string>());
    } else if (item.is_null()) {
      items.emplace_back();
    } else {
      return std::optional<std::vector<std::string>>();
    }
  }
  return std::optional<std::vector<std::string>>(items);
}

// The same for a slice of structs with the string fields "a" and "b".
std::optional<std::optional<std::vector<std::vector<std::string>>>> ReferenceStructs(std::string_view text) {
  using Items = std::vector<std::vector<std::string>>;
  const std::optional<nlohmann::json> parsed = Parse(text);
  if (!parsed) return std::nullopt;
  const nlohmann::json& json = *parsed;
  Items items;
  if (json.is_null()) return std::optional<Items>(items);
  if (!json.is_array()) return std::optional<Items>();
  bool fails = false;
  for (const auto& element : json) {
    std::vector<std::string>& item = items.emplace_back(2);
    if (element.is_object()) {
      for (const auto& [key, member] : element.items()) {
        const int field = key == "a" ? 0 : key == "b" ? 1 : -1;
        if (field < 0) continue;
        if (member.is_string()) {
          item[field] = member.get<std::string>();
        } else if (member.is_null()) {
          // The library keeps only the last of repeated keys; a null there
          // may hide an earlier string that the decoder keeps.
          return std::nullopt;
        } else {
          fails = true;
        }
      }
    } else if (!element.is_null()) {
      fails = true;
    }
  }
  if (fails) return std::optional<Items>();
  return std::optional<Items>(items);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto first = gojson::Scan(text, gojson::Input::kFirstValue);
  const auto whole = gojson::Scan(text, gojson::Input::kWholeText);
  fuzz::Require(!first.ok() || first.value() <= text.size(), "the value ends inside the text");
  if (whole.ok())
    fuzz::Require(first.ok() && first.value() == whole.value(), "Unmarshal reads the first value");

  const auto strings = gojson::DecodeStrings(text, gojson::Input::kWholeText);
  fuzz::Require(strings.ok() ? whole.ok() : !strings.error().empty(), "a decoded list scans");
  if (strings.ok()) {
    for (const std::string& s : strings.value()) fuzz::Require(ValidUtf8(s), "decoded strings are UTF-8");
  }
  const auto structs = gojson::DecodeStructs(text, gojson::Input::kWholeText, "fuzz.Pair", {"a", "b"});
  if (structs.ok()) {
    for (const auto& item : structs.value()) fuzz::Require(item.size() == 2, "one text per field");
  }

  if (const auto want = Reference(text)) {
    fuzz::Require(strings.ok() == want->has_value(), "strings: fails exactly when the shape is wrong");
    if (strings.ok()) fuzz::Require(strings.value() == **want, "strings: the library's items");
  }
  if (const auto want = ReferenceStructs(text)) {
    fuzz::Require(structs.ok() == want->has_value(), "structs: fails exactly when the shape is wrong");
    if (structs.ok()) fuzz::Require(structs.value() == **want, "structs: the library's fields");
  }
  return 0;
}
