/*
 * Renders strings and string lists in Go's %q and %v styles. Quote walks the text one UTF-8
 * sequence at a time and passes each decoded code point, with its original bytes, to
 * appendEscapedRune, which copies or escapes it. The two list functions share one bracketing
 * helper and differ only in how an item is rendered.
 */
#include "support/goformat.h"

#include <utf8proc.h>

#include <cstdint>

namespace support {
namespace {

constexpr char kLowerHex[] = "0123456789abcdef";

// Go's unicode.IsPrint: letters, marks, numbers, punctuation, symbols and
// the ASCII space; every other space, control, format, surrogate,
// private-use or unassigned code point is escaped.
bool isPrint(int32_t r) {
  // utf8proc puts the ASCII space in a separator category, outside the range tested below, so it
  // needs its own case.
  if (r == ' ') return true;
  auto category = utf8proc_category(r);
  // Relies on utf8proc numbering its categories in order from uppercase letter to other symbol,
  // with unassigned before them and separators and controls after.
  return category >= UTF8PROC_CATEGORY_LU && category <= UTF8PROC_CATEGORY_SO;
}

void appendHex(std::string& out, uint32_t value, int digits) {
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += kLowerHex[(value >> shift) & 0xF];
}

void appendEscapedRune(std::string& out, int32_t r, std::string_view encoded) {
  // Both characters are printable, so this test has to come before isPrint or they would be copied
  // bare.
  if (r == '"' || r == '\\') {
    out += '\\';
    out += static_cast<char>(r);
    return;
  }
  if (isPrint(r)) {
    out += encoded;
    return;
  }
  switch (r) {
    case '\a':
      out += "\\a";
      return;
    case '\b':
      out += "\\b";
      return;
    case '\f':
      out += "\\f";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\t':
      out += "\\t";
      return;
    case '\v':
      out += "\\v";
      return;
    default:
      break;
  }
  if (r < ' ' || r == 0x7F) {
    out += "\\x";
    appendHex(out, static_cast<uint32_t>(r), 2);
  } else if (r < 0x10000) {
    out += "\\u";
    appendHex(out, static_cast<uint32_t>(r), 4);
  } else {
    out += "\\U";
    appendHex(out, static_cast<uint32_t>(r), 8);
  }
}

template <typename Format>
std::string joinBracketed(const std::vector<std::string>& items, Format format) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ' ';
    out += format(items[i]);
  }
  out += ']';
  return out;
}

}  // namespace

std::string Quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out += '"';
  const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(s.data());
  size_t i = 0;
  while (i < s.size()) {
    utf8proc_int32_t r = 0;
    utf8proc_ssize_t width = utf8proc_iterate(bytes + i, static_cast<utf8proc_ssize_t>(s.size() - i), &r);
    if (width <= 0) {
      // Like Go, each byte of an invalid sequence is escaped on its own.
      out += "\\x";
      appendHex(out, bytes[i], 2);
      ++i;
      continue;
    }
    appendEscapedRune(out, r, s.substr(i, static_cast<size_t>(width)));
    i += static_cast<size_t>(width);
  }
  out += '"';
  return out;
}

std::string QuoteList(const std::vector<std::string>& items) {
  return joinBracketed(items, [](const std::string& item) { return Quote(item); });
}

std::string FormatList(const std::vector<std::string>& items) {
  // Items are not escaped, so {"a b"} and {"a", "b"} both give [a b].
  return joinBracketed(items, [](const std::string& item) { return item; });
}

}  // namespace support
