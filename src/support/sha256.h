// SHA-256 digests as lower-case hex: the form in which names of environment
// variables carry a hashed identifier.
#pragma once

#include <string>
#include <string_view>

namespace support {

// The 64 hex digits of the digest of `data`.
std::string Sha256Hex(std::string_view data);

}  // namespace support
