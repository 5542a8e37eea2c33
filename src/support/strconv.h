// Go's strconv readers on a 64-bit host, where their syntax or their error
// texts show through: Atoi's texts appear inside cron and schedule messages,
// and a number parameter accepts exactly what ParseFloat reads.
#pragma once

#include <cstdint>
#include <string_view>

#include "support/result.h"

namespace support {

// An optional sign and decimal digits, nothing else. Errors:
// "strconv.Atoi: parsing %q: invalid syntax" and
// "strconv.Atoi: parsing %q: value out of range".
Result<int64_t> Atoi(std::string_view text);

// Whether strconv.ParseFloat(text, 64) succeeds: Go's float literal syntax
// (decimal, or hexadecimal with a mandatory p exponent, underscores only
// between digits), Inf, Infinity and NaN in any case, and only values that
// do not overflow a double. Underflow to zero succeeds, as in Go.
bool ParsesAsFloat(std::string_view text);

}  // namespace support
