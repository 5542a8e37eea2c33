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

}  // namespace

PlainValidator StringOneOf(std::vector<std::string> allowed, bool ignore_case) {
  return [allowed = std::move(allowed), ignore_case](const Value& value, const std::string& key) {
    if (undecided(value)) return ValidationResult{};
    if (!isKind(value, Type::Kind::String)) return error("expected type of " + key + " to be string");
    const std::string& v = value.as_string();
    for (const std::string& candidate : allowed) {
      if (v == candidate || (ignore_case && equalFold(v, candidate))) return ValidationResult{};
    }
    return error("expected " + key + " to be one of " + support::QuoteList(allowed) + ", got " + v);
  };
}

PlainValidator IntRange(int64_t minimum, int64_t maximum) {
  return [minimum, maximum](const Value& value, const std::string& key) {
    if (undecided(value)) return ValidationResult{};
    if (!isKind(value, Type::Kind::Number)) return error("expected type of " + key + " to be integer");
    int64_t v = value.as_int();
    if (v >= minimum && v <= maximum) return ValidationResult{};
    return error("expected " + key + " to be in the range (" + std::to_string(minimum) + " - " +
                 std::to_string(maximum) + "), got " + std::to_string(v));
  };
}

PlainValidator IntMinimum(int64_t minimum) {
  return [minimum](const Value& value, const std::string& key) {
    if (undecided(value)) return ValidationResult{};
    if (!isKind(value, Type::Kind::Number)) return error("expected type of " + key + " to be integer");
    int64_t v = value.as_int();
    if (v >= minimum) return ValidationResult{};
    return error("expected " + key + " to be at least (" + std::to_string(minimum) + "), got " +
                 std::to_string(v));
  };
}

PlainValidator StringLengthRange(int64_t minimum, int64_t maximum) {
  return [minimum, maximum](const Value& value, const std::string& key) {
    if (undecided(value)) return ValidationResult{};
    if (!isKind(value, Type::Kind::String)) return error("expected type of " + key + " to be string");
    const std::string& v = value.as_string();
    auto length = static_cast<int64_t>(v.size());
    if (length >= minimum && length <= maximum) return ValidationResult{};
    return error("expected length of " + key + " to be in the range (" + std::to_string(minimum) + " - " +
                 std::to_string(maximum) + "), got " + v);
  };
}

PlainValidator StringPattern(std::string pattern, std::string message) {
  RE2::Options options;
  options.set_log_errors(false);
  auto re = std::make_shared<const RE2>(pattern, options);
  return [re, pattern = std::move(pattern), message = std::move(message)](const Value& value,
                                                                          const std::string& key) {
    if (undecided(value)) return ValidationResult{};
    if (!isKind(value, Type::Kind::String)) return error("expected type of " + key + " to be string");
    if (!re->ok()) {
      // A fault of the schema, not of the value; reported rather than crashing.
      return error("invalid regular expression " + support::Quote(pattern) + " for " + key + ": " +
                   re->error());
    }
    const std::string& v = value.as_string();
    if (RE2::PartialMatch(v, *re)) return ValidationResult{};
    if (!message.empty()) return error("invalid value for " + key + " (" + message + ")");
    return error("expected value of " + key + " to match regular expression " + support::Quote(pattern) +
                 ", got " + v);
  };
}

PlainValidator AllOf(std::vector<PlainValidator> validators) {
  return [validators = std::move(validators)](const Value& value, const std::string& key) {
    ValidationResult all;
    for (const PlainValidator& validator : validators) {
      if (!validator) continue;
      ValidationResult r = validator(value, key);
      all.warnings.insert(all.warnings.end(), r.warnings.begin(), r.warnings.end());
      all.errors.insert(all.errors.end(), r.errors.begin(), r.errors.end());
    }
    return all;
  };
}

PlainValidator StringNotEmpty() {
  return [](const Value& value, const std::string& key) {
    if (undecided(value)) return ValidationResult{};
    if (!isKind(value, Type::Kind::String))
      return error("expected type of " + support::Quote(key) + " to be string");
    if (!value.as_string().empty()) return ValidationResult{};
    return error("expected " + support::Quote(key) + " to not be an empty string, got " + value.as_string());
  };
}

PlainValidator StringUuid() {
  return [](const Value& value, const std::string& key) {
    if (undecided(value)) return ValidationResult{};
    if (!isKind(value, Type::Kind::String))
      return error("expected type of " + support::Quote(key) + " to be string");
    const std::string& v = value.as_string();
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
    return error("expected " + support::Quote(key) + " to be a valid UUID, got " + v);
  };
}

}  // namespace framework
