/*
 * Encodes in one pass over the bytes: ASCII is handled byte by byte, anything higher is decoded as
 * a whole UTF-8 sequence, and unescaped text is copied unchanged.
 */
#include "plugin/json_text.h"

#include <cstdint>

#include "support/utf8.h"

namespace plugin::json {
namespace {

constexpr char kHex[] = "0123456789abcdef";

}  // namespace

void AppendString(std::string& out, std::string_view s) {
  out.push_back('"');
  for (size_t i = 0; i < s.size();) {
    const unsigned char b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      switch (b) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
          break;
        default:
          if (b < 0x20 || b == '<' || b == '>' || b == '&') {
            out += "\\u00";
            out.push_back(kHex[b >> 4]);
            out.push_back(kHex[b & 0xF]);
          } else {
            out.push_back(static_cast<char>(b));
          }
      }
      ++i;
      continue;
    }
    const auto [rune, n] = support::utf8::DecodeRune(s.substr(i));
    // A valid character beyond ASCII takes at least two bytes, so length 1 here marks an invalid
    // byte. Only that byte is replaced, and decoding resumes at the next one. A properly encoded
    // U+FFFD has three bytes and is copied as it is.
    if (n == 1) {
      out += "\\ufffd";
    } else if (rune == 0x2028 || rune == 0x2029) {
      out += rune == 0x2028 ? "\\u2028" : "\\u2029";
    } else {
      out.append(s.substr(i, n));
    }
    i += n;
  }
  out.push_back('"');
}

std::string Quoted(std::string_view s) {
  std::string out;
  // Room for the text and its two quotes; escapes can still make the string grow.
  out.reserve(s.size() + 2);
  AppendString(out, s);
  return out;
}

}  // namespace plugin::json
