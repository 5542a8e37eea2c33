// Numbers read from text or floats for a Number attribute, which must be
// whole and fit a signed 64-bit integer. Internal to the decoders and
// Conform; each returns an error text, or nothing with `out` set.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace framework::internal {

inline constexpr char kNotWhole[] = "a whole number is required";
inline constexpr char kOutOfRange[] = "the number does not fit a 64-bit integer";

// Reads a decimal number ("5", "-3", "1e3", "2.50e1") that must be a whole
// number within int64.
std::optional<std::string> ParseDecimal(std::string_view s, int64_t& out);

std::optional<std::string> FloatToInt(double f, int64_t& out);

}  // namespace framework::internal
