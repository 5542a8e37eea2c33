// UUIDs: random version 4 generation, canonical text and the reader that
// accepts the four textual forms (canonical, braced, urn:uuid:, 32 digits).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "support/result.h"

namespace support {

struct Uuid {
  std::array<uint8_t, 16> bytes{};
  bool IsNil() const;
  std::string ToString() const;  // canonical lower-case 36 characters
};

// A fresh random version 4 UUID in canonical lower-case text.
std::string NewUuid();

// Errors: "invalid UUID length: %d", "invalid urn prefix: %q", "invalid UUID format".
Result<Uuid> ParseUuid(std::string_view text);

}  // namespace support
