#include "support/atoi.h"

#include <string>

#include "support/goformat.h"

namespace support {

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

}  // namespace support
