#include "support/strconv.h"

#include <cmath>
#include <cstdlib>
#include <string>

#include "support/goformat.h"

namespace support {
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

}  // namespace

Result<int64_t> Atoi(std::string_view text) {
  auto fail = [&](const char* why) {
    return Result<int64_t>::Error("strconv.Atoi: parsing " + Quote(text) + ": " + why);
  };
  std::string_view digits = text;
  bool neg = false;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
    neg = digits[0] == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return fail("invalid syntax");

  // Like Go: unsigned 64-bit reading, where the first bad digit or the first
  // overflow decides the error, then the signed bounds.
  constexpr uint64_t kMax = ~uint64_t{0};
  uint64_t n = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return fail("invalid syntax");
    if (n >= kMax / 10 + 1) return fail("value out of range");
    const uint64_t next = n * 10 + static_cast<uint64_t>(c - '0');
    if (next < n * 10) return fail("value out of range");
    n = next;
  }
  constexpr uint64_t kCutoff = uint64_t{1} << 63;
  if ((!neg && n >= kCutoff) || (neg && n > kCutoff)) return fail("value out of range");
  return neg ? static_cast<int64_t>(0 - n) : static_cast<int64_t>(n);
}

bool ParsesAsFloat(std::string_view s) {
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
  std::string digits;
  digits.reserve(s.size());
  for (char c : s) {
    if (c != '_') digits.push_back(c);
  }
  char* end = nullptr;
  double v = std::strtod(digits.c_str(), &end);
  return end == digits.c_str() + digits.size() && !std::isinf(v);
}

}  // namespace support
