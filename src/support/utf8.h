// UTF-8 by Go's rules (unicode/utf8): what is a valid sequence, and how text
// that is not valid is made so before it goes where only valid text may go.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace support::utf8 {

inline constexpr char32_t kReplacement = U'\uFFFD';

struct Decoded {
  char32_t rune = kReplacement;
  size_t width = 0;  // bytes read: 0 for empty text, 1 for a byte that starts no valid sequence
};

// The rune at the start of `text`, as utf8.DecodeRuneInString: an invalid or
// cut-off sequence, an overlong form, a surrogate or a value past U+10FFFF
// decodes as {U+FFFD, 1}.
[[nodiscard]] Decoded DecodeRune(std::string_view text);

// Appends the UTF-8 form of `rune`, as utf8.AppendRune: a surrogate or a
// value past U+10FFFF appends U+FFFD.
void AppendRune(std::string& out, char32_t rune);

[[nodiscard]] bool Valid(std::string_view text);

// `text` with each byte that starts no valid sequence replaced by U+FFFD, as
// terraform-plugin-go's ForceValidUTF8 does to diagnostics (one U+FFFD per
// byte, not per run of bad bytes as strings.ToValidUTF8 would).
[[nodiscard]] std::string ForceValid(std::string_view text);

}  // namespace support::utf8
