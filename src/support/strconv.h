// Go's strconv.Atoi on a 64-bit host: the decimal reader whose error texts
// appear inside cron and schedule messages.
#pragma once

#include <cstdint>
#include <string_view>

#include "support/result.h"

namespace support {

// An optional sign and decimal digits, nothing else. Errors:
// "strconv.Atoi: parsing %q: invalid syntax" and
// "strconv.Atoi: parsing %q: value out of range".
Result<int64_t> Atoi(std::string_view text);

}  // namespace support
