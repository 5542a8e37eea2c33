/*
 * Reads whole numbers from decimal text or doubles into int64 without rounding them. Text is held
 * as significant digits plus a power of ten and never passes through floating point. Both
 * functions write `out` only on success.
 */
#include "framework/number_text.h"

#include <cmath>
#include <limits>

namespace framework::internal {

std::optional<std::string> ParseDecimal(std::string_view s, int64_t& out) {
  size_t i = 0;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  std::string digits;  // significant digits, without leading zeros
  // The value is digits * 10^exp10. "2.50e1" collects "250" with -2, the exponent makes it -1, and
  // stripping the zero leaves "25" with 0.
  int64_t exp10 = 0;
  bool any_digit = false;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
    any_digit = true;
    if (digits.empty() && s[i] == '0') continue;
    digits += s[i];
  }
  if (i < s.size() && s[i] == '.') {
    ++i;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
      any_digit = true;
      --exp10;
      if (digits.empty() && s[i] == '0') continue;
      digits += s[i];
    }
  }
  if (!any_digit) return "a number is required";
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    bool exp_negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) exp_negative = s[i++] == '-';
    if (i >= s.size()) return "a number is required";
    int64_t e = 0;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
      if (e < 1000000) e = e * 10 + (s[i] - '0');  // saturate: beyond this only zero or an error remain
    }
    exp10 += exp_negative ? -e : e;
  }
  if (i != s.size()) return "a number is required";
  // Must precede the sign test below: "1.0" is "10" with -1 here, and would be refused as not
  // whole.
  while (!digits.empty() && digits.back() == '0') {
    digits.pop_back();
    ++exp10;
  }
  // Zero is zero under any exponent, so "0e-5" is accepted.
  if (digits.empty()) {
    out = 0;
    return std::nullopt;
  }
  if (exp10 < 0) return kNotWhole;
  // The sum is the digit count of the result, so it also bounds the multiplying loop below.
  if (static_cast<int64_t>(digits.size()) + exp10 > 19) return kOutOfRange;
  uint64_t magnitude = 0;  // at most 19 digits: fits
  for (char c : digits) magnitude = magnitude * 10 + static_cast<uint64_t>(c - '0');
  for (int64_t k = 0; k < exp10; ++k) magnitude *= 10;
  constexpr uint64_t kMax = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  if (magnitude > kMax + (negative ? 1 : 0)) return kOutOfRange;
  // Negated while unsigned, since 2^63, the magnitude of the lowest int64, has no positive int64.
  out = negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
  return std::nullopt;
}

// The final cast is undefined for values outside int64, so every test comes before it.
std::optional<std::string> FloatToInt(double f, int64_t& out) {
  if (std::isnan(f)) return "a number is required";
  if (std::isinf(f)) return kOutOfRange;
  if (std::trunc(f) != f) return kNotWhole;
  // 2^63 is exactly representable; int64 holds [-2^63, 2^63).
  if (f < -9223372036854775808.0 || f >= 9223372036854775808.0) return kOutOfRange;
  out = static_cast<int64_t>(f);
  return std::nullopt;
}

}  // namespace framework::internal
