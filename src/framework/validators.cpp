#include "framework/validators.h"

#include <re2/re2.h>
#include <utf8proc.h>

#include <memory>
#include <utility>

#include "support/goformat.h"

namespace framework {
namespace {

bool isKind(const Value& v, Type::Kind kind) { return v.is_known() && v.type().kind() == kind; }

// The one case a validator cannot judge: a value not known until apply.
// A null reaches here only from code, and fails the type check as Go's nil.
bool undecided(const Value& v) { return v.is_unknown(); }

ValidationResult error(std::string message) {
  ValidationResult result;
  result.errors.push_back(std::move(message));
  return result;
}

// Decodes as Go's range over a string: an invalid byte is U+FFFD of width 1.
int32_t nextRune(std::string_view s, size_t& i) {
  utf8proc_int32_t r = 0;
  auto width = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data() + i),
                                static_cast<utf8proc_ssize_t>(s.size() - i), &r);
  if (width <= 0) {
    ++i;
    return 0xFFFD;
  }
  i += static_cast<size_t>(width);
  return r;
}

// Unicode simple case folding (CaseFolding.txt, statuses C and S).
// utf8proc holds the full folding; where that is several code points the
// simple one is the lower-case mapping, except for U+0130, which has none.
int32_t simpleFold(int32_t r) {
  utf8proc_int32_t folded[4];
  utf8proc_int32_t boundclass = 0;
  auto n = utf8proc_decompose_char(r, folded, 4, UTF8PROC_CASEFOLD, &boundclass);
  if (n == 1) return folded[0];
  if (r == 0x130) return r;
  return utf8proc_tolower(r);
}

// Go's strings.EqualFold.
bool equalFold(std::string_view a, std::string_view b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    int32_t ra = nextRune(a, i), rb = nextRune(b, j);
    if (ra != rb && simpleFold(ra) != simpleFold(rb)) return false;
  }
  return i == a.size() && j == b.size();
}

Value S(std::string s) { return Value::String(std::move(s)); }

std::string upper(std::string s) {
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return s;
}

}  // namespace

Validator StringOneOf(std::vector<std::string> allowed, bool ignore_case) {
  Validator v;
  v.words = allowed.size() == 2 ? "Must be " : "Must be one of ";
  for (size_t i = 0; i < allowed.size(); ++i) {
    if (i > 0) v.words += i + 1 == allowed.size() ? " or " : ", ";
    v.words += "`" + allowed[i] + "`";
    v.accepts.push_back(S(allowed[i]));
  }
  v.words += ignore_case ? " (case-insensitive)." : " (case-sensitive).";
  if (!allowed.empty()) {
    std::string shouted = upper(allowed.front());
    if (ignore_case) {
      v.accepts.push_back(S(shouted));
    } else if (shouted != allowed.front()) {
      v.rejects.push_back(S(shouted));
    }
    v.rejects.push_back(S(allowed.front() + "x"));
  }
  v.check = [allowed = std::move(allowed), ignore_case](const Value& value, const std::string& key) {
    if (undecided(value)) return ValidationResult{};
    if (!isKind(value, Type::Kind::String)) return error("expected type of " + key + " to be string");
    const std::string_view v = value.as_string();
    for (const std::string& candidate : allowed) {
      if (v == candidate || (ignore_case && equalFold(v, candidate))) return ValidationResult{};
    }
    return error("expected " + key + " to be one of " + support::QuoteList(allowed) + ", got " +
                 std::string(v));
  };
  return v;
}

Validator IntRange(int64_t minimum, int64_t maximum) {
  Validator out{
      .words = "Must be between " + std::to_string(minimum) + " and " + std::to_string(maximum) + ".",
      .accepts = {Value::Int(minimum), Value::Int(maximum)},
      .rejects = {}};
  if (minimum > INT64_MIN) out.rejects.push_back(Value::Int(minimum - 1));
  if (maximum < INT64_MAX) out.rejects.push_back(Value::Int(maximum + 1));
  out.check = [minimum, maximum](const Value& value, const std::string& key) {
    if (undecided(value)) return ValidationResult{};
    if (!isKind(value, Type::Kind::Number)) return error("expected type of " + key + " to be integer");
    int64_t v = value.as_int();
    if (v >= minimum && v <= maximum) return ValidationResult{};
    return error("expected " + key + " to be in the range (" + std::to_string(minimum) + " - " +
                 std::to_string(maximum) + "), got " + std::to_string(v));
  };
  return out;
}

Validator IntMinimum(int64_t minimum) {
  Validator out{.words = "Must be " + std::to_string(minimum) + " or more.",
                .accepts = {Value::Int(minimum)},
                .rejects = {}};
  if (minimum > INT64_MIN) out.rejects.push_back(Value::Int(minimum - 1));
  out.check = [minimum](const Value& value, const std::string& key) {
    if (undecided(value)) return ValidationResult{};
    if (!isKind(value, Type::Kind::Number)) return error("expected type of " + key + " to be integer");
    int64_t v = value.as_int();
    if (v >= minimum) return ValidationResult{};
    return error("expected " + key + " to be at least (" + std::to_string(minimum) + "), got " +
                 std::to_string(v));
  };
  return out;
}

Validator StringLengthRange(int64_t minimum, int64_t maximum) {
  Validator out;
  // Samples are built only for lengths that make sense to hold in memory.
  auto text = [](int64_t n) { return S(std::string(static_cast<size_t>(n), 'a')); };
  constexpr int64_t kLongestSample = 1 << 16;
  if (minimum <= 0) {
    out.words = "At most " + std::to_string(maximum) + " bytes of UTF-8 text.";
    out.accepts.push_back(S(""));
  } else {
    out.words =
        "Between " + std::to_string(minimum) + " and " + std::to_string(maximum) + " bytes of UTF-8 text.";
    if (minimum <= kLongestSample) out.accepts.push_back(text(minimum));
    if (minimum - 1 <= kLongestSample) out.rejects.push_back(text(minimum - 1));
  }
  if (maximum >= 0 && maximum < kLongestSample) {
    out.accepts.push_back(text(maximum));
    out.rejects.push_back(text(maximum + 1));
  }
  out.check = [minimum, maximum](const Value& value, const std::string& key) {
    if (undecided(value)) return ValidationResult{};
    if (!isKind(value, Type::Kind::String)) return error("expected type of " + key + " to be string");
    const std::string_view v = value.as_string();
    auto length = static_cast<int64_t>(v.size());
    if (length >= minimum && length <= maximum) return ValidationResult{};
    return error("expected length of " + key + " to be in the range (" + std::to_string(minimum) + " - " +
                 std::to_string(maximum) + "), got " + std::string(v));
  };
  return out;
}

Validator StringPattern(std::string pattern, std::string message) {
  RE2::Options options;
  options.set_log_errors(false);
  auto re = std::make_shared<const RE2>(pattern, options);
  Validator out{.words = "Must match `" + pattern + "`."};
  out.check = [re, pattern = std::move(pattern), message = std::move(message)](const Value& value,
                                                                               const std::string& key) {
    if (undecided(value)) return ValidationResult{};
    if (!isKind(value, Type::Kind::String)) return error("expected type of " + key + " to be string");
    if (!re->ok()) {
      // A fault of the schema, not of the value; reported rather than crashing.
      return error("invalid regular expression " + support::Quote(pattern) + " for " + key + ": " +
                   re->error());
    }
    const std::string_view v = value.as_string();
    if (RE2::PartialMatch(v, *re)) return ValidationResult{};
    if (!message.empty()) return error("invalid value for " + key + " (" + message + ")");
    return error("expected value of " + key + " to match regular expression " + support::Quote(pattern) +
                 ", got " + std::string(v));
  };
  return out;
}

Validator AllOf(std::vector<Validator> validators) {
  Validator out;
  std::vector<PlainValidator> checks;
  for (Validator& v : validators) {
    if (!v.check) continue;
    if (!v.words.empty()) out.words += (out.words.empty() ? "" : " ") + v.words;
    out.accepts.insert(out.accepts.end(), v.accepts.begin(), v.accepts.end());
    out.rejects.insert(out.rejects.end(), v.rejects.begin(), v.rejects.end());
    checks.push_back(std::move(v.check));
  }
  out.check = [checks = std::move(checks)](const Value& value, const std::string& key) {
    ValidationResult all;
    for (const PlainValidator& check : checks) {
      ValidationResult r = check(value, key);
      all.warnings.insert(all.warnings.end(), r.warnings.begin(), r.warnings.end());
      all.errors.insert(all.errors.end(), r.errors.begin(), r.errors.end());
    }
    return all;
  };
  return out;
}

Validator StringNotEmpty() {
  Validator out{.words = "Must not be empty.", .accepts = {S("x")}, .rejects = {S("")}};
  out.check = [](const Value& value, const std::string& key) {
    if (undecided(value)) return ValidationResult{};
    if (!isKind(value, Type::Kind::String))
      return error("expected type of " + support::Quote(key) + " to be string");
    if (!value.as_string().empty()) return ValidationResult{};
    return error("expected " + support::Quote(key) + " to not be an empty string, got " +
                 std::string(value.as_string()));
  };
  return out;
}

Validator StringUuid() {
  Validator out{
      .words =
          "Must be a UUID in its 36-character form: hexadecimal digits of either case, with hyphens after "
          "the 8th, 12th, 16th and 20th digit.",
      .accepts = {S("5f0c2a4e-9b1d-4c3e-8a7f-2d6b1e0c9a34"), S("5F0C2A4E-9B1D-4C3E-8A7F-2D6B1E0C9A34")},
      .rejects = {S("5f0c2a4e9b1d4c3e8a7f2d6b1e0c9a34"), S("{5f0c2a4e-9b1d-4c3e-8a7f-2d6b1e0c9a34}"), S("")}};
  out.check = [](const Value& value, const std::string& key) {
    if (undecided(value)) return ValidationResult{};
    if (!isKind(value, Type::Kind::String))
      return error("expected type of " + support::Quote(key) + " to be string");
    const std::string_view v = value.as_string();
    bool valid = v.size() == 36;
    for (size_t i = 0; valid && i < v.size(); ++i) {
      char c = v[i];
      if (i == 8 || i == 13 || i == 18 || i == 23) {
        valid = c == '-';
      } else {
        valid = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
      }
    }
    if (valid) return ValidationResult{};
    return error("expected " + support::Quote(key) + " to be a valid UUID, got " + std::string(v));
  };
  return out;
}

Validator Described(Validator validator, std::string words, std::vector<Value> accepts,
                    std::vector<Value> rejects) {
  validator.words = std::move(words);
  if (!accepts.empty()) validator.accepts = std::move(accepts);
  if (!rejects.empty()) validator.rejects = std::move(rejects);
  return validator;
}

}  // namespace framework
