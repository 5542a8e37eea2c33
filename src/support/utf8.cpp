/*
 * Converts between UTF-8 bytes and single runes, and checks or repairs whole texts on top of that.
 * ValidPrefix walks a text with DecodeRune up to the first bad byte; Valid asks whether that walk
 * reached the end, and ForceValid copies the prefix and repairs the rest. The loops end because
 * DecodeRune gives a width of at least 1 for text that is not empty.
 */
#include "support/utf8.h"

#include <cstdint>

namespace support::utf8 {

Decoded DecodeRune(std::string_view text) {
  if (text.empty()) return {kReplacement, 0};
  const auto byte = [&](size_t i) { return static_cast<uint8_t>(text[i]); };
  const uint8_t b0 = byte(0);
  if (b0 < 0x80) return {b0, 1};
  constexpr Decoded kInvalid{kReplacement, 1};
  size_t width;
  char32_t rune;
  // The second byte's range excludes overlong forms, surrogates and values
  // past U+10FFFF; later bytes are plain continuation bytes.
  uint8_t low = 0x80, high = 0xBF;
  // C0 and C1 could only start overlong forms, and 80 to BF are continuation bytes, so none of
  // them may lead.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    width = 2;
    rune = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    width = 3;
    rune = b0 & 0x0F;
    if (b0 == 0xE0) low = 0xA0;
    if (b0 == 0xED) high = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    width = 4;
    rune = b0 & 0x07;
    if (b0 == 0xF0) low = 0x90;
    if (b0 == 0xF4) high = 0x8F;
  } else {
    return kInvalid;
  }
  if (text.size() < width) return kInvalid;
  for (size_t i = 1; i < width; ++i) {
    const uint8_t b = byte(i);
    if (b < (i == 1 ? low : 0x80) || b > (i == 1 ? high : 0xBF)) return kInvalid;
    // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
    rune = (rune << 6) | (b & 0x3F);
  }
  return {rune, width};
}

void AppendRune(std::string& out, char32_t rune) {
  if ((rune >= 0xD800 && rune <= 0xDFFF) || rune > 0x10FFFF) rune = kReplacement;
  const auto put = [&](char32_t bits) { out.push_back(static_cast<char>(bits)); };
  if (rune < 0x80) {
    put(rune);
  } else if (rune < 0x800) {
    put(0xC0 | (rune >> 6));
    put(0x80 | (rune & 0x3F));
  } else if (rune < 0x10000) {
    put(0xE0 | (rune >> 12));
    put(0x80 | ((rune >> 6) & 0x3F));
    put(0x80 | (rune & 0x3F));
  } else {
    put(0xF0 | (rune >> 18));
    put(0x80 | ((rune >> 12) & 0x3F));
    put(0x80 | ((rune >> 6) & 0x3F));
    put(0x80 | (rune & 0x3F));
  }
}

namespace {

// Bytes of the valid prefix of `text`.
size_t ValidPrefix(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    if (static_cast<uint8_t>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    const Decoded d = DecodeRune(text.substr(i));
    // The width tells a failed decode from a U+FFFD written in the text, which is valid and three
    // bytes wide.
    if (d.rune == kReplacement && d.width == 1) break;
    i += d.width;
  }
  return i;
}

}  // namespace

bool Valid(std::string_view text) { return ValidPrefix(text) == text.size(); }

std::string ForceValid(std::string_view text) {
  size_t i = ValidPrefix(text);
  std::string out(text.substr(0, i));
  if (i == text.size()) return out;
  // A replaced byte grows from one byte to three, so the spare room covers four replacements
  // before the string may have to grow.
  out.reserve(text.size() + 9);
  while (i < text.size()) {
    const Decoded d = DecodeRune(text.substr(i));
    if (d.width == 1 && d.rune == kReplacement) {
      AppendRune(out, kReplacement);
    } else {
      out.append(text, i, d.width);
    }
    i += d.width;
  }
  return out;
}

}  // namespace support::utf8
