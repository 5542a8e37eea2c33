/*
 * Reads, writes and generates UUIDs held as 16 raw bytes. ParseUuid picks the textual form by
 * length alone, strips what surrounds the hyphenated form and reads digit pairs through hexByte.
 * NewUuid fills the bytes at random, sets the version and variant bits and returns the text from
 * ToString.
 */
#include "support/uuid.h"

#include <openssl/rand.h>

#include <random>

#include "support/goformat.h"

namespace support {
namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Writes `out` only when both characters are hex digits: 'a' and 'F' give 0xAF.
bool hexByte(char high, char low, uint8_t& out) {
  int h = hexValue(high), l = hexValue(low);
  if (h < 0 || l < 0) return false;
  out = static_cast<uint8_t>(h << 4 | l);
  return true;
}

bool asciiEqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

Result<Uuid> formatError() { return Result<Uuid>::Error("invalid UUID format"); }

}  // namespace

bool Uuid::IsNil() const {
  for (uint8_t b : bytes) {
    if (b != 0) return false;
  }
  return true;
}

std::string Uuid::ToString() const {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (size_t i = 0; i < bytes.size(); ++i) {
    // Hyphens before these bytes split the digits into groups of 8, 4, 4, 4 and 12.
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += kHex[bytes[i] >> 4];
    out += kHex[bytes[i] & 0xF];
  }
  return out;
}

std::string NewUuid() {
  Uuid uuid;
  if (RAND_bytes(uuid.bytes.data(), static_cast<int>(uuid.bytes.size())) != 1) {
    // The OS generator behind random_device is still unpredictable.
    std::random_device device;
    for (auto& b : uuid.bytes) b = static_cast<uint8_t>(device());
  }
  // The third group of the text thus starts with 4, and the fourth with 8, 9, a or b.
  uuid.bytes[6] = static_cast<uint8_t>((uuid.bytes[6] & 0x0F) | 0x40);
  uuid.bytes[8] = static_cast<uint8_t>((uuid.bytes[8] & 0x3F) | 0x80);
  return uuid.ToString();
}

Result<Uuid> ParseUuid(std::string_view text) {
  Uuid uuid;
  switch (text.size()) {
    case 36:
      break;
    case 36 + 9:
      if (!asciiEqualFold(text.substr(0, 9), "urn:uuid:")) {
        return Result<Uuid>::Error("invalid urn prefix: " + Quote(text.substr(0, 9)));
      }
      text.remove_prefix(9);
      break;
    case 36 + 2:
      // Usually braces; the outer characters are not checked.
      text.remove_prefix(1);
      // 37 characters remain; the offsets below end at 35, so the closing one is never read.
      break;
    case 32:
      for (size_t i = 0; i < uuid.bytes.size(); ++i) {
        if (!hexByte(text[2 * i], text[2 * i + 1], uuid.bytes[i])) return formatError();
      }
      return uuid;
    default:
      return Result<Uuid>::Error("invalid UUID length: " + std::to_string(text.size()));
  }
  if (text[8] != '-' || text[13] != '-' || text[18] != '-' || text[23] != '-') return formatError();
  // Start of each digit pair in the hyphenated form, stepping over the hyphens at 8, 13, 18 and
  // 23.
  static constexpr size_t kOffsets[16] = {0, 2, 4, 6, 9, 11, 14, 16, 19, 21, 24, 26, 28, 30, 32, 34};
  for (size_t i = 0; i < uuid.bytes.size(); ++i) {
    if (!hexByte(text[kOffsets[i]], text[kOffsets[i] + 1], uuid.bytes[i])) return formatError();
  }
  return uuid;
}

}  // namespace support
