/*
 * Parses duration text into signed nanoseconds. After an optional sign, each pass of the main loop
 * takes one number and its unit, scales it to nanoseconds and adds it to an unsigned total. The
 * sign is applied last, when the total is narrowed to int64_t. Error texts quote the whole input,
 * sign included, so the original view is kept while a second one is consumed.
 */
#include "support/duration.h"

#include <array>
#include <utility>

namespace support {
namespace {

// 2^63, the magnitude of the lowest int64_t. Unsigned arithmetic can hold it, which lets a
// negative duration reach it; positive results are held to one less at the end.
constexpr uint64_t kLimit = uint64_t{1} << 63;

// The time package's own quoting: bytes outside printable ASCII as \x.., so
// the message stays readable whatever the input holds.
std::string timeQuote(std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c >= 0x80 || c < ' ') {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    } else {
      if (c == '"' || c == '\\') out += '\\';
      out += static_cast<char>(c);
    }
  }
  out += '"';
  return out;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

uint64_t unitOf(std::string_view u) {
  static const std::array<std::pair<std::string_view, uint64_t>, 8> kUnits{{
      {"ns", 1},
      {"us", 1000},
      {"\xC2\xB5s", 1000},  // U+00B5 micro sign
      {"\xCE\xBCs", 1000},  // U+03BC Greek small letter mu
      {"ms", 1000000},
      {"s", 1000000000},
      {"m", 60ull * 1000000000},
      {"h", 3600ull * 1000000000},
  }};
  for (const auto& [name, ns] : kUnits) {
    if (name == u) return ns;
  }
  // Zero is no real unit size, so it marks an unknown unit. The caller must test for it before
  // dividing by the unit.
  return 0;
}

}  // namespace

Result<int64_t> ParseDuration(std::string_view text) {
  const std::string_view orig = text;
  auto invalid = [&] { return Result<int64_t>::Error("time: invalid duration " + timeQuote(orig)); };
  std::string_view s = text;
  bool neg = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  // Only a bare zero, signed or not, may omit its unit; "00" goes on to the missing-unit error.
  if (s == "0") return int64_t{0};
  if (s.empty()) return invalid();

  uint64_t total = 0;
  while (!s.empty()) {
    if (!(s[0] == '.' || isDigit(s[0]))) return invalid();

    // Whole part; overflow is an invalid duration.
    uint64_t v = 0;
    size_t i = 0;
    for (; i < s.size() && isDigit(s[i]); ++i) {
      // Testing before the multiplication keeps v * 10 plus a digit within uint64_t, so the exact
      // test after it can be trusted to see the true value.
      if (v > kLimit / 10) return invalid();
      v = v * 10 + static_cast<uint64_t>(s[i] - '0');
      if (v > kLimit) return invalid();
    }
    const bool pre = i > 0;
    s.remove_prefix(i);

    // Fraction; digits past what fits only stop adding precision.
    uint64_t f = 0;
    double scale = 1;
    bool post = false;
    if (!s.empty() && s[0] == '.') {
      s.remove_prefix(1);
      size_t j = 0;
      bool overflow = false;
      for (; j < s.size() && isDigit(s[j]); ++j) {
        if (overflow) continue;
        if (f > (kLimit - 1) / 10) {
          overflow = true;
          continue;
        }
        uint64_t y = f * 10 + static_cast<uint64_t>(s[j] - '0');
        if (y > kLimit) {
          overflow = true;
          continue;
        }
        f = y;
        // Grows only with digits that were kept, so f / scale stays the fraction's value when
        // later digits are dropped.
        scale *= 10;
      }
      post = j > 0;
      s.remove_prefix(j);
    }
    if (!pre && !post) return invalid();

    size_t u = 0;
    while (u < s.size() && !(s[u] == '.' || isDigit(s[u]))) ++u;
    if (u == 0) return Result<int64_t>::Error("time: missing unit in duration " + timeQuote(orig));
    const std::string_view unitText = s.substr(0, u);
    s.remove_prefix(u);
    const uint64_t unit = unitOf(unitText);
    if (unit == 0) {
      return Result<int64_t>::Error("time: unknown unit " + timeQuote(unitText) + " in duration " +
                                    timeQuote(orig));
    }
    if (v > kLimit / unit) return invalid();
    v *= unit;
    if (f > 0) {
      // For "1.5s", v is 1000000000, f is 5 and scale is 10, so this adds 5 * (1000000000 / 10) =
      // 500000000. Anything below a nanosecond is cut off by the cast.
      v += static_cast<uint64_t>(static_cast<double>(f) * (static_cast<double>(unit) / scale));
      if (v > kLimit) return invalid();
    }
    total += v;
    if (total > kLimit) return invalid();
  }
  if (neg) return static_cast<int64_t>(0 - total);  // two's complement: -2^63 fits
  if (total > kLimit - 1) return invalid();
  return static_cast<int64_t>(total);
}

}  // namespace support
