// Go's duration syntax ("1h30m", "1.5s", "-300ms"), as "@every" reads it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "support/result.h"

namespace support {

// Nanoseconds of a text in Go's time.ParseDuration syntax: an optional sign,
// then one or more decimal numbers with optional fraction, each with a unit
// (ns, us, µs, μs, ms, s, m, h). The error texts are Go's:
// "time: invalid duration \"x\"", "time: missing unit in duration \"x\"",
// "time: unknown unit \"u\" in duration \"x\"".
Result<int64_t> ParseDuration(std::string_view text);

}  // namespace support
