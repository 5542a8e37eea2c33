#include <re2/re2.h>

#include <cmath>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "provider/parameter.h"
#include "support/goformat.h"

namespace provider {
namespace {

char lower(char c) { return static_cast<char>(c | 0x20); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHexLetter(char c) { return lower(c) >= 'a' && lower(c) <= 'f'; }

bool equalFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); i++) {
    if (lower(a[i]) != b[i]) return false;
  }
  return true;
}

// Inf, Infinity (both optionally signed) and NaN, in any letter case.
bool isSpecialFloat(std::string_view s) {
  bool has_sign = !s.empty() && (s[0] == '+' || s[0] == '-');
  if (has_sign) s.remove_prefix(1);
  if (equalFold(s, "inf") || equalFold(s, "infinity")) return true;
  return !has_sign && equalFold(s, "nan");
}

// Underscores may only stand between digits, or between a base prefix and a
// digit.
bool underscoresAllowed(std::string_view s) {
  char saw = '^';
  size_t i = 0;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  bool hex = false;
  if (s.size() >= 2 && s[0] == '0' && (lower(s[1]) == 'b' || lower(s[1]) == 'o' || lower(s[1]) == 'x')) {
    i = 2;
    saw = '0';
    hex = lower(s[1]) == 'x';
  }
  for (; i < s.size(); i++) {
    if (isDigit(s[i]) || (hex && isHexLetter(s[i]))) {
      saw = '0';
      continue;
    }
    if (s[i] == '_') {
      if (saw != '0') return false;
      saw = '_';
      continue;
    }
    if (saw == '_') return false;
    saw = '!';
  }
  return saw != '_';
}

// What Go's strconv.ParseFloat(s, 64) accepts: the syntax of Go's float
// literals (decimal, or hexadecimal with a mandatory p exponent), the special
// words, and only values that do not overflow a double. Underflow to zero is
// accepted, as in Go.
bool parsesAsFloat(const std::string& text) {
  const std::string_view s = text;
  if (isSpecialFloat(s)) return true;
  size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) i++;
  bool hex = false;
  if (i + 2 < s.size() && s[i] == '0' && lower(s[i + 1]) == 'x') {
    hex = true;
    i += 2;
  }
  bool saw_dot = false, saw_digits = false, underscores = false;
  for (; i < s.size(); i++) {
    char c = s[i];
    if (c == '_') {
      underscores = true;
    } else if (c == '.') {
      if (saw_dot) break;
      saw_dot = true;
    } else if (isDigit(c) || (hex && isHexLetter(c))) {
      saw_digits = true;
    } else {
      break;
    }
  }
  if (!saw_digits) return false;
  const bool has_exponent = i < s.size() && lower(s[i]) == (hex ? 'p' : 'e');
  if (has_exponent) {
    i++;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) i++;
    if (i >= s.size() || !isDigit(s[i])) return false;
    for (; i < s.size() && (isDigit(s[i]) || s[i] == '_'); i++) {
      if (s[i] == '_') underscores = true;
    }
  } else if (hex) {
    return false;
  }
  if (i != s.size()) return false;
  if (underscores && !underscoresAllowed(s)) return false;
  // Below 10^308 without an exponent: no overflow possible.
  if (!hex && !has_exponent && s.size() <= 300) return true;

  // The syntax is C's as well once the separators are gone; strtod rounds
  // correctly, so it overflows exactly where Go reports a range error.
  std::string without_separators;
  if (underscores) {
    for (char c : s) {
      if (c != '_') without_separators.push_back(c);
    }
  }
  const std::string& digits = underscores ? without_separators : text;
  char* end = nullptr;
  double v = std::strtod(digits.c_str(), &end);
  return end == digits.c_str() + digits.size() && !std::isinf(v);
}

// A signed 64-bit decimal integer: optional sign, then digits only.
std::optional<int64_t> parseInt64(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
  uint64_t n = 0;
  for (char c : s) {
    if (!isDigit(c)) return std::nullopt;
    uint64_t d = static_cast<uint64_t>(c - '0');
    if (n > (limit - d) / 10) return std::nullopt;
    n = n * 10 + d;
  }
  if (negative) return n == (uint64_t{1} << 63) ? INT64_MIN : -static_cast<int64_t>(n);
  return static_cast<int64_t>(n);
}

int hexValue(char c) {
  if (isDigit(c)) return c - '0';
  if (isHexLetter(c)) return lower(c) - 'a' + 10;
  return -1;
}

// The code unit of a \uXXXX escape at s[i], or -1.
int escapedUnit(std::string_view s, size_t i) {
  if (i + 6 > s.size() || s[i] != '\\' || s[i + 1] != 'u') return -1;
  int unit = 0;
  for (size_t k = i + 2; k < i + 6; k++) {
    int h = hexValue(s[k]);
    if (h < 0) return -1;
    unit = unit * 16 + h;
  }
  return unit;
}

// Length of the well-formed UTF-8 sequence at s[i], or 0.
size_t utf8Length(std::string_view s, size_t i) {
  auto byte = [&](size_t k) { return k < s.size() ? static_cast<unsigned char>(s[k]) : 0u; };
  auto cont = [&](size_t k) { return (byte(k) & 0xC0u) == 0x80u; };
  unsigned char b = byte(i);
  if (b < 0x80) return 1;
  if (b >= 0xC2 && b <= 0xDF) return cont(i + 1) ? 2 : 0;
  if (b >= 0xE0 && b <= 0xEF) {
    unsigned char b1 = byte(i + 1);
    if (b == 0xE0 && b1 < 0xA0) return 0;  // overlong
    if (b == 0xED && b1 > 0x9F) return 0;  // surrogate
    return cont(i + 1) && cont(i + 2) ? 3 : 0;
  }
  if (b >= 0xF0 && b <= 0xF4) {
    unsigned char b1 = byte(i + 1);
    if (b == 0xF0 && b1 < 0x90) return 0;
    if (b == 0xF4 && b1 > 0x8F) return 0;
    return cont(i + 1) && cont(i + 2) && cont(i + 3) ? 4 : 0;
  }
  return 0;
}

// Go's JSON decoder turns invalid UTF-8 and unpaired surrogate escapes inside
// strings into U+FFFD where nlohmann rejects them; rewrite them first so both
// accept the same texts. Returns nullopt when nothing needs rewriting.
std::optional<std::string> replaceInvalidStringContent(std::string_view s) {
  std::string out;
  bool rewritten = false;
  bool in_string = false;
  size_t copied = 0;
  auto replace = [&](size_t from, size_t length, std::string_view with) {
    if (!rewritten) out.reserve(s.size() + 8);
    rewritten = true;
    out.append(s.substr(copied, from - copied));
    out.append(with);
    copied = from + length;
  };
  for (size_t i = 0; i < s.size();) {
    char c = s[i];
    if (!in_string) {
      if (c == '"') in_string = true;
      i++;
    } else if (c == '"') {
      in_string = false;
      i++;
    } else if (c == '\\') {
      int unit = escapedUnit(s, i);
      if (unit >= 0xD800 && unit <= 0xDBFF) {
        int low = escapedUnit(s, i + 6);
        if (low >= 0xDC00 && low <= 0xDFFF) {
          i += 12;
        } else {
          replace(i, 6, "\\ufffd");
          i += 6;
        }
      } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
        replace(i, 6, "\\ufffd");
        i += 6;
      } else {
        i += 2;
      }
    } else if (static_cast<unsigned char>(c) >= 0x80) {
      size_t n = utf8Length(s, i);
      if (n == 0) {
        replace(i, 1, "\xEF\xBF\xBD");
        i++;
      } else {
        i += n;
      }
    } else {
      i++;
    }
  }
  if (!rewritten) return std::nullopt;
  out.append(s.substr(copied));
  return out;
}

// Accepts exactly JSON null or a flat array of strings and nulls.
class StringListReader : public nlohmann::json_sax<nlohmann::json> {
 public:
  std::vector<std::string> items;

  bool null() override {
    if (depth_ == 1) items.emplace_back();
    return depth_ <= 1;
  }
  bool boolean(bool) override { return false; }
  bool number_integer(number_integer_t) override { return false; }
  bool number_unsigned(number_unsigned_t) override { return false; }
  bool number_float(number_float_t, const string_t&) override { return false; }
  bool string(string_t& value) override {
    if (depth_ != 1) return false;
    items.push_back(std::move(value));
    return true;
  }
  bool binary(binary_t&) override { return false; }
  bool start_object(std::size_t) override { return false; }
  bool key(string_t&) override { return false; }
  bool end_object() override { return false; }
  bool start_array(std::size_t) override { return ++depth_ == 1; }
  bool end_array() override {
    --depth_;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  int depth_ = 0;
};

}  // namespace

TextSet::TextSet(size_t expected) {
  size_t capacity = 8;
  while (capacity < expected * 2) capacity *= 2;
  texts_.resize(capacity);
}

size_t TextSet::slot(std::string_view text) const {
  const size_t mask = texts_.size() - 1;
  size_t i = std::hash<std::string_view>()(text) & mask;
  while (texts_[i].data() != nullptr && texts_[i] != text) i = (i + 1) & mask;
  return i;
}

bool TextSet::insert(std::string_view text) {
  if (text.data() == nullptr) text = "";
  size_t i = slot(text);
  if (texts_[i].data() != nullptr) return false;
  if ((size_ + 1) * 2 > texts_.size()) {
    // Keep at least half the slots free so that probes stay short.
    TextSet grown(texts_.size());
    for (std::string_view t : texts_) {
      if (t.data() != nullptr) grown.insert(t);
    }
    *this = std::move(grown);
    i = slot(text);
  }
  texts_[i] = text;
  size_++;
  return true;
}

bool TextSet::contains(std::string_view text) const { return texts_[slot(text)].data() != nullptr; }

support::Result<std::vector<std::string>> valueIsListString(const std::string& value) {
  auto failure = [&] {
    return support::Result<std::vector<std::string>>::Error("value " + support::Quote(value) +
                                                            " is not a valid list of strings");
  };
  // nlohmann skips a byte-order mark; JSON proper does not allow one.
  if (value.rfind("\xEF\xBB\xBF", 0) == 0) return failure();
  std::optional<std::string> rewritten = replaceInvalidStringContent(value);
  const std::string& text = rewritten ? *rewritten : value;
  StringListReader reader;
  bool ok = false;
  try {
    ok = nlohmann::json::sax_parse(text, &reader, nlohmann::json::input_format_t::json, true, false);
  } catch (const std::exception&) {
    ok = false;
  }
  if (!ok) return failure();
  return std::move(reader.items);
}

support::Error valueIsType(const std::string& type, const std::string& value) {
  if (type == "string") return std::nullopt;
  if (type == "number") {
    if (parsesAsFloat(value)) return std::nullopt;
    return support::Quote(value) + " is not a number";
  }
  if (type == "bool") {
    static constexpr std::string_view kBools[] = {"1", "t", "T", "TRUE",  "true",  "True",
                                                  "0", "f", "F", "FALSE", "false", "False"};
    for (std::string_view b : kBools) {
      if (value == b) return std::nullopt;
    }
    return support::Quote(value) + " is not a bool";
  }
  if (type == "list(string)") {
    auto list = valueIsListString(value);
    if (!list.ok()) return list.error();
    return std::nullopt;
  }
  return "invalid type " + support::Quote(type);
}

support::Error Validation::errorRendered(const std::string& value) const {
  if (Error.empty()) return std::nullopt;
  const std::string min = std::to_string(Min);
  const std::string max = std::to_string(Max);
  std::string out;
  out.reserve(Error.size());
  std::string_view rest = Error;
  while (!rest.empty()) {
    if (rest.substr(0, 5) == "{min}") {
      out += min;
      rest.remove_prefix(5);
    } else if (rest.substr(0, 5) == "{max}") {
      out += max;
      rest.remove_prefix(5);
    } else if (rest.substr(0, 7) == "{value}") {
      out += value;
      rest.remove_prefix(7);
    } else {
      out += rest.front();
      rest.remove_prefix(1);
    }
  }
  return out;
}

support::Error Validation::Valid(const std::string& type, const std::string& value,
                                 const std::optional<std::string>& previous) const {
  if (type != "number") {
    if (!MinDisabled) return "a min cannot be specified for a " + type + " type";
    if (!MaxDisabled) return "a max cannot be specified for a " + type + " type";
    if (!Monotonic.empty()) {
      return "monotonic validation can only be specified for number types, not " + type + " types";
    }
  }
  if (type != "string" && !Regex.empty()) return "a regex cannot be specified for a " + type + " type";

  if (type == "bool") {
    if (value == "true" || value == "false") return std::nullopt;
    return std::string("boolean value can be either \"true\" or \"false\"");
  }

  if (type == "number") {
    std::optional<int64_t> number = parseInt64(value);
    if (!number) {
      if (auto custom = errorRendered(value)) return custom;
      return "value " + support::Quote(value) + " is not a number";
    }
    if (!MinDisabled && *number < Min) {
      if (auto custom = errorRendered(value)) return custom;
      return "value " + std::to_string(*number) + " is less than the minimum " + std::to_string(Min);
    }
    if (!MaxDisabled && *number > Max) {
      if (auto custom = errorRendered(value)) return custom;
      return "value " + std::to_string(*number) + " is more than the maximum " + std::to_string(Max);
    }
    if (Monotonic.empty()) return std::nullopt;
    if (Monotonic != "increasing" && Monotonic != "decreasing") {
      return "number monotonicity can be either " + support::Quote("increasing") + " or " +
             support::Quote("decreasing");
    }
    // An unreadable previous value never blocks a build.
    std::optional<int64_t> before = previous ? parseInt64(*previous) : std::nullopt;
    if (!before) return std::nullopt;
    if (Monotonic == "increasing" && *number < *before) {
      return "parameter value '" + std::to_string(*number) +
             "' must be equal or greater than previous value: " + std::to_string(*before);
    }
    if (Monotonic == "decreasing" && *number > *before) {
      return "parameter value '" + std::to_string(*number) +
             "' must be equal or lower than previous value: " + std::to_string(*before);
    }
    return std::nullopt;
  }

  if (type == "string") {
    if (Regex.empty()) return std::nullopt;
    // Go's dialect: Perl classes, ^ and $ at the ends of the whole text, dot
    // not matching a newline, leftmost-first. Compiled afresh on each check.
    RE2::Options options;
    options.set_posix_syntax(false);
    options.set_longest_match(false);
    options.set_dot_nl(false);
    options.set_never_nl(false);
    options.set_case_sensitive(true);
    options.set_encoding(RE2::Options::EncodingUTF8);
    options.set_log_errors(false);
    RE2 pattern(Regex, options);
    if (!pattern.ok()) return "compile regex " + support::Quote(Regex) + ": " + pattern.error();
    if (Error.empty()) return std::string("an error must be specified with a regex validation");
    if (!RE2::PartialMatch(value, pattern)) {
      return Error + " (value " + support::Quote(value) + " does not match " + support::Quote(Regex) + ")";
    }
    return std::nullopt;
  }

  if (type == "list(string)") {
    if (valueIsListString(value).ok()) return std::nullopt;
    return "value " + support::Quote(value) + " is not valid list of strings";
  }
  return std::nullopt;
}

std::pair<std::optional<OptionValueSet>, framework::Diagnostics> Parameter::ValidOptions(
    const std::string& option_type) const {
  TextSet names(Option.size());
  OptionValueSet values(Option.size());
  framework::Diagnostics diags;
  for (const provider::Option& option : Option) {
    if (names.contains(option.Name)) {
      return {std::nullopt,
              {framework::ErrorDiagnostic(
                  "Option names must be unique.",
                  "multiple options found with the same name " + support::Quote(option.Name))}};
    }
    if (values.contains(option.Value)) {
      return {std::nullopt,
              {framework::ErrorDiagnostic(
                  "Option values must be unique.",
                  "multiple options found with the same value " + support::Quote(option.Value))}};
    }
    if (auto err = valueIsType(option_type, option.Value)) {
      diags.push_back(framework::ErrorDiagnostic("Option " + support::Quote(option.Name) +
                                                     " with value=" + support::Quote(option.Value) +
                                                     " is not of type " + support::Quote(option_type),
                                                 *err));
      continue;
    }
    values.insert(option.Value);
    names.insert(option.Name);
  }
  if (!diags.empty()) return {std::nullopt, std::move(diags)};
  return {std::move(values), {}};
}

framework::Diagnostics Parameter::validValue(const std::string& value,
                                             const std::optional<std::string>& previous,
                                             const std::string& option_type,
                                             const OptionValueSet& option_values,
                                             const framework::AttributePath& path) const {
  const bool is_default = path == framework::AttributePath::Root("default");
  const std::string label = is_default ? "Default value" : "Value";

  if (!option_values.empty()) {
    if (Type == "list(string)" && option_type == "string") {
      auto items = valueIsListString(value);
      if (!items.ok()) {
        return {framework::ErrorDiagnostic(
            "When using list(string) type, value must be a json encoded list of strings", items.error(),
            path)};
      }
      std::vector<std::string> missing;
      for (const std::string& item : items.value()) {
        if (!option_values.contains(item)) missing.push_back(item);
      }
      if (!missing.empty()) {
        std::string joined;
        for (size_t i = 0; i < missing.size(); i++) joined += (i == 0 ? "" : ", ") + missing[i];
        return {framework::ErrorDiagnostic(label + "s must be a valid option",
                                           label + " " + support::Quote(value) +
                                               " is not a valid option, values " + support::Quote(joined) +
                                               " are missing from the options",
                                           path)};
      }
    } else if (!option_values.contains(value)) {
      std::string hint =
          value.empty() ? ". The value is empty, did you forget to set it with a default or from user input?"
                        : "";
      return {framework::ErrorDiagnostic(
          label + " must be a valid option" + hint,
          "the value " + support::Quote(value) + " must be defined as one of options", path)};
    }
  }

  if (Validation.size() == 1) {
    if (auto err = Validation.front().Valid(Type, value, previous)) {
      std::string lower_label = is_default ? "default value" : "value";
      return {framework::ErrorDiagnostic(
          "Invalid parameter " + lower_label + " according to 'validation' block", *err, path)};
    }
  }
  return {};
}

std::pair<std::string, framework::Diagnostics> Parameter::ValidateInput(
    const std::optional<std::string>& input, const std::optional<std::string>& previous) {
  std::optional<std::string> chosen;
  framework::AttributePath path;
  if (input) {
    chosen = input;
  } else if (Default) {
    chosen = Default;
    path = framework::AttributePath::Root("default");
  }

  FormTypeResolution resolution = ValidateFormType(Type, static_cast<int64_t>(Option.size()), FormType);
  FormType = resolution.form_type;
  if (resolution.error) {
    return {"",
            {framework::ErrorDiagnostic("Invalid form_type for parameter", *resolution.error,
                                        framework::AttributePath::Root("form_type"))}};
  }

  auto [option_values, option_diags] = ValidOptions(resolution.option_type);
  if (framework::HasError(option_diags)) return {"", std::move(option_diags)};

  if (Validation.empty() && !chosen) return {"", {}};

  const std::string value = chosen.value_or("");
  static const OptionValueSet kNoOptions;
  framework::Diagnostics diags =
      validValue(value, previous, resolution.option_type, option_values ? *option_values : kNoOptions, path);
  if (framework::HasError(diags)) return {"", std::move(diags)};

  if (auto err = valueIsType(Type, value)) {
    return {"", {framework::ErrorDiagnostic("Parameter value is not of type " + support::Quote(Type), *err)}};
  }
  return {value, {}};
}

}  // namespace provider
