// Parameter declarations and values from arbitrary bytes through the
// checks of options and values: no crash, an accepted value is of the
// parameter's type and among its options, a refused list is worded alike, and
// the option set agrees with a standard set.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "provider/parameter.h"
#include "support/goformat.h"

namespace {

constexpr const char* kTypes[] = {"string", "number", "bool", "list(string)"};
constexpr const char* kFormTypes[] = {"",           "radio",        "dropdown", "input",
                                      "textarea",   "slider",       "checkbox", "switch",
                                      "tag-select", "multi-select", "error"};

// The decoder under the list reader is checked against a JSON library by
// gojson_fuzz; here its answer reaches the parameter's words.
void CheckListReader(const std::string& text) {
  const auto got = provider::valueIsListString(text);
  if (!got.ok()) {
    fuzz::Require(got.error() == "value " + support::Quote(text) + " is not a valid list of strings",
                  "a refused list quotes the value");
  }
}

int64_t Number(const std::string& s) { return std::strtoll(s.c_str(), nullptr, 10); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const uint8_t flags = data[0];
  const std::string_view rest(reinterpret_cast<const char*>(data) + 3, size - 3);
  // Fields: default, input, previous, regex, error, monotonic, min, max, then option name and value pairs.
  std::vector<std::string> f = fuzz::Split(rest, '\0', 64);
  f.resize(std::max<size_t>(f.size(), 8));

  provider::Parameter p;
  p.Name = "fuzzed";
  p.Type = data[1] < 240 ? kTypes[data[1] % 4] : f[5];
  p.FormType = kFormTypes[data[2] % (sizeof(kFormTypes) / sizeof(kFormTypes[0]))];
  p.Mutable = flags & 0x40;
  if (flags & 0x01) p.Default = f[0];
  const std::optional<std::string> input = flags & 0x02 ? std::optional<std::string>(f[1]) : std::nullopt;
  const std::optional<std::string> previous = flags & 0x04 ? std::optional<std::string>(f[2]) : std::nullopt;
  if (flags & 0x08) {
    provider::Validation v;
    v.Regex = f[3];
    v.Error = f[4];
    v.Monotonic = f[5];
    v.MinDisabled = flags & 0x10;
    v.MaxDisabled = flags & 0x20;
    v.Min = Number(f[6]);
    v.Max = Number(f[7]);
    p.Validation.push_back(v);
  }
  for (size_t i = 8; i + 1 < f.size(); i += 2) p.Option.push_back({f[i], f[i + 1]});

  const std::string type = p.Type;
  auto [value, diags] = p.ValidateInput(input, previous);
  for (const auto& d : diags) fuzz::Require(!d.summary.empty(), "diagnostics have a summary");
  if (!framework::HasError(diags) && (input || p.Default || !p.Validation.empty())) {
    const std::string chosen = input ? *input : p.Default.value_or("");
    fuzz::Require(value == chosen, "the accepted value is the chosen one");
    fuzz::Require(!provider::valueIsType(type, value), "the accepted value is of the parameter's type");
    if (!p.Option.empty() && type != "list(string)") {
      bool listed = false;
      for (const auto& o : p.Option) listed = listed || o.Value == value;
      fuzz::Require(listed, "the accepted value is an option");
    }
  }
  if (framework::HasError(diags)) fuzz::Require(value.empty(), "a refused value is not returned");
  if (!framework::HasError(diags))
    fuzz::Require(!p.FormType.empty(), "an accepted declaration has a form type");

  // The option set against a standard set, with lookups of every field.
  provider::TextSet texts(p.Option, &provider::Option::Value);
  std::set<std::string> reference;
  for (size_t i = 0; i < p.Option.size(); i++) {
    fuzz::Require(texts.insert(i) == reference.insert(std::string(p.Option[i].Value)).second,
                  "insert agrees");
  }
  fuzz::Require(texts.size() == reference.size(), "sizes agree");
  for (const auto& s : f) fuzz::Require(texts.contains(s) == (reference.count(s) == 1), "lookups agree");

  for (const auto& s : f) {
    CheckListReader(s);
    for (const char* t : kTypes) (void)provider::valueIsType(t, s);
  }
  return 0;
}
