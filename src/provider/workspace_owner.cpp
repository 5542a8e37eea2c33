// quern_workspace_owner: the user who owns the workspace being built.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/resource.h"
#include "provider/context_attributes.h"
#include "provider/definitions.h"
#include "provider/helpers/env.h"
#include "provider/provider.h"
#include "support/goformat.h"
#include "support/uuid.h"

namespace provider {
namespace {

using framework::Type;
using framework::Value;

// The provisioner writes groups and roles with Go's encoding/json and the
// platform reads them back with a stream decoder; these functions decode the
// same way: only the first value counts, its syntax is checked in full before
// anything is decoded, and failures read as that decoder words them.
namespace json {

// JSON allows just these four white space bytes. The standard isspace would also let vertical tab
// and form feed through and depends on the locale.
bool isSpace(unsigned char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool isDigit(unsigned char c) { return c >= '0' && c <= '9'; }
bool isHex(unsigned char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Appends a code point as UTF-8 in one to four bytes. It checks no range itself: the callers pass
// either a single byte, U+FFFD, or an escape whose surrogates have already been combined or
// replaced.
void appendRune(std::string& out, uint32_t r) {
  if (r < 0x80) {
    out += static_cast<char>(r);
  } else if (r < 0x800) {
    out += static_cast<char>(0xC0 | (r >> 6));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else if (r < 0x10000) {
    // U+FFFD takes this branch and becomes EF BF BD: the top four bits go into the first byte,
    // then six bits into each of the next two.
    out += static_cast<char>(0xE0 | (r >> 12));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (r >> 18));
    out += static_cast<char>(0x80 | ((r >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  }
}

// A byte as the decoder names it in messages: the byte read as a code point,
// quoted in single quotes.
std::string quoteChar(unsigned char c) {
  // The two quote characters are handled by hand because support::Quote writes for double quotes,
  // whereas here the single quote needs the backslash and the double quote does not.
  if (c == '\'') return "'\\''";
  if (c == '"') return "'\"'";
  std::string rune;
  appendRune(rune, c);
  const std::string quoted = support::Quote(rune);
  // Swaps the surrounding double quotes for single ones and keeps whatever escaping lies between
  // them. The byte 0xE9 was encoded above as the code point U+00E9, so one byte never reaches the
  // message as broken UTF-8.
  return "'" + quoted.substr(1, quoted.size() - 2) + "'";
}

// Compared after the new bracket is pushed, so 10000 nested brackets are accepted and the next one
// fails.
constexpr size_t kMaxDepth = 10000;

// Finds the end of the first JSON value of `text` (after leading white
// space), or fails with "EOF", "unexpected EOF" or a syntax message.
support::Result<size_t> scanFirstValue(std::string_view text) {
  // What the scan expects of the next byte. Names ending in partial text tell how much has been
  // matched: EscU12 has seen two of the four hex digits, Fal the first three letters of "false".
  // Zero means the integer part is complete, One that more digits may follow.
  enum class State {
    BeginValue,
    BeginValueOrEmpty,
    BeginStringOrEmpty,
    BeginString,
    EndValue,
    InString,
    InStringEsc,
    EscU,
    EscU1,
    EscU12,
    EscU123,
    Neg,
    Zero,
    One,
    Dot,
    Dot0,
    E,
    ESign,
    E0,
    T,
    Tr,
    Tru,
    F,
    Fa,
    Fal,
    Fals,
    N,
    Nu,
    Nul,
  };
  // One entry for each open bracket, telling what its last finished item was: an object key that
  // needs a colon, an object value, or an array element. EndValue relies on it, because a closing
  // quote alone does not show whether a key or a value has ended.
  enum class Frame { ObjectKey, ObjectValue, ArrayValue };
  // Nesting is kept here rather than in recursive calls, so deep input does not use up the call
  // stack.
  std::vector<Frame> stack;
  State state = State::BeginValue;

  auto fail = [](unsigned char c, const char* context) {
    return support::Result<size_t>::Error("invalid character " + quoteChar(c) + " " + context);
  };

  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    // Several states hand the byte on to another state; loop until one takes it.
    for (;;) {
      // Inside this switch "continue" offers the same byte to the new state, while "break" reaches
      // the break after the switch and moves on to the next byte. Mixing them up would either lose
      // a byte or read one twice.
      switch (state) {
        case State::BeginValueOrEmpty:
          if (isSpace(c)) break;
          // A closing bracket is accepted only directly after the opening one. After a comma the
          // state is BeginValue, which refuses it, so "[]" passes and "[1,]" fails.
          if (c == ']') {
            state = State::EndValue;
            continue;
          }
          state = State::BeginValue;
          continue;
        case State::BeginValue:
          if (isSpace(c)) break;
          switch (c) {
            case '{':
            case '[':
              // The frame goes on the stack before the contents are looked at, so the closing
              // bracket finds it even when the container is empty.
              stack.push_back(c == '{' ? Frame::ObjectKey : Frame::ArrayValue);
              if (stack.size() > kMaxDepth) return fail(c, "exceeded max depth");
              state = c == '{' ? State::BeginStringOrEmpty : State::BeginValueOrEmpty;
              break;
            case '"':
              state = State::InString;
              break;
            case '-':
              state = State::Neg;
              break;
            case '0':
              state = State::Zero;
              break;
            case 't':
              state = State::T;
              break;
            case 'f':
              state = State::F;
              break;
            case 'n':
              state = State::N;
              break;
            default:
              if (c >= '1' && c <= '9') {
                state = State::One;
                break;
              }
              return fail(c, "looking for beginning of value");
          }
          break;
        case State::BeginStringOrEmpty:
          if (isSpace(c)) break;
          if (c == '}') {
            // An empty object is treated as if a member had just ended; with the frame still at
            // ObjectKey, EndValue would demand a colon and refuse the brace.
            stack.back() = Frame::ObjectValue;
            state = State::EndValue;
            continue;
          }
          state = State::BeginString;
          continue;
        case State::BeginString:
          if (isSpace(c)) break;
          // After a comma only a key may follow, so '{"a":1,}' fails on the closing brace.
          if (c != '"') return fail(c, "looking for beginning of object key string");
          state = State::InString;
          break;
        case State::EndValue:
          if (stack.empty()) return i;  // a scalar at the top ends before this byte
          if (isSpace(c)) break;
          switch (stack.back()) {
            case Frame::ObjectKey:
              if (c != ':') return fail(c, "after object key");
              // The same frame changes role as the member proceeds, from key to value here and
              // back to key at the next comma, so an object occupies one stack entry however many
              // members it has.
              stack.back() = Frame::ObjectValue;
              state = State::BeginValue;
              break;
            case Frame::ObjectValue:
              if (c == ',') {
                stack.back() = Frame::ObjectKey;
                state = State::BeginString;
              } else if (c == '}') {
                stack.pop_back();
                // The outermost bracket has closed, so the value ends just after it and the rest
                // is not looked at: '["a"] x' returns 5.
                if (stack.empty()) return i + 1;
              } else {
                return fail(c, "after object key:value pair");
              }
              break;
            case Frame::ArrayValue:
              if (c == ',') {
                state = State::BeginValue;
              } else if (c == ']') {
                stack.pop_back();
                if (stack.empty()) return i + 1;
              } else {
                return fail(c, "after array element");
              }
              break;
          }
          break;
        case State::InString:
          // The closing quote leads to EndValue for keys and values alike. Raw control bytes below
          // 0x20 are refused, whereas bytes from 0x80 up pass unchecked, since Reader::string
          // replaces broken UTF-8 later.
          if (c == '"')
            state = State::EndValue;
          else if (c == '\\')
            state = State::InStringEsc;
          else if (c < 0x20)
            return fail(c, "in string literal");
          break;
        case State::InStringEsc:
          switch (c) {
            case 'b':
            case 'f':
            case 'n':
            case 'r':
            case 't':
            case '\\':
            case '/':
            case '"':
              state = State::InString;
              break;
            case 'u':
              state = State::EscU;
              break;
            default:
              return fail(c, "in string escape code");
          }
          break;
        case State::EscU:
        case State::EscU1:
        case State::EscU12:
        case State::EscU123:
          // Requires four hex digits in a row, which is what lets Reader::hex4 read them without
          // checks of its own.
          if (!isHex(c)) return fail(c, "in \\u hexadecimal character escape");
          state = state == State::EscU     ? State::EscU1
                  : state == State::EscU1  ? State::EscU12
                  : state == State::EscU12 ? State::EscU123
                                           : State::InString;
          break;
        case State::Neg:
          if (c == '0')
            state = State::Zero;
          else if (c >= '1' && c <= '9')
            state = State::One;
          else
            return fail(c, "in numeric literal");
          break;
        // A number that starts with 1 to 9 takes digits here, then hands the first other byte to
        // Zero, which deals with the fraction and exponent for both cases.
        case State::One:
          if (isDigit(c)) break;
          state = State::Zero;
          continue;
        // No digit is taken after a leading zero. In "[01]" the 1 is handed to EndValue and fails
        // as a character after an array element.
        case State::Zero:
          if (c == '.')
            state = State::Dot;
          else if (c == 'e' || c == 'E')
            state = State::E;
          else {
            state = State::EndValue;
            continue;
          }
          break;
        case State::Dot:
          // At least one digit must follow the point: "[1.]" fails here, and a text that stops at
          // "1." ends as an unexpected EOF.
          if (!isDigit(c)) return fail(c, "after decimal point in numeric literal");
          state = State::Dot0;
          break;
        case State::Dot0:
          if (isDigit(c)) break;
          if (c == 'e' || c == 'E') {
            state = State::E;
            break;
          }
          state = State::EndValue;
          continue;
        case State::E:
          if (c == '+' || c == '-') {
            state = State::ESign;
            break;
          }
          // The sign is optional, so a byte that is none goes to ESign, which insists on the first
          // exponent digit.
          state = State::ESign;
          continue;
        case State::ESign:
          if (!isDigit(c)) return fail(c, "in exponent of numeric literal");
          state = State::E0;
          break;
        case State::E0:
          if (isDigit(c)) break;
          state = State::EndValue;
          continue;
        case State::T:
          // The literals are matched letter by letter, so that the message can name the letter
          // that was expected.
          if (c != 'r') return fail(c, "in literal true (expecting 'r')");
          state = State::Tr;
          break;
        case State::Tr:
          if (c != 'u') return fail(c, "in literal true (expecting 'u')");
          state = State::Tru;
          break;
        case State::Tru:
          if (c != 'e') return fail(c, "in literal true (expecting 'e')");
          state = State::EndValue;
          break;
        case State::F:
          if (c != 'a') return fail(c, "in literal false (expecting 'a')");
          state = State::Fa;
          break;
        case State::Fa:
          if (c != 'l') return fail(c, "in literal false (expecting 'l')");
          state = State::Fal;
          break;
        case State::Fal:
          if (c != 's') return fail(c, "in literal false (expecting 's')");
          state = State::Fals;
          break;
        case State::Fals:
          if (c != 'e') return fail(c, "in literal false (expecting 'e')");
          state = State::EndValue;
          break;
        case State::N:
          if (c != 'u') return fail(c, "in literal null (expecting 'u')");
          state = State::Nu;
          break;
        case State::Nu:
          if (c != 'l') return fail(c, "in literal null (expecting 'l')");
          state = State::Nul;
          break;
        case State::Nul:
          if (c != 'l') return fail(c, "in literal null (expecting 'l')");
          state = State::EndValue;
          break;
      }
      break;
    }
  }
  // End of text: a top-level scalar may end here.
  const bool scalar_done =
      stack.empty() && (state == State::EndValue || state == State::Zero || state == State::One ||
                        state == State::Dot0 || state == State::E0);
  if (scalar_done) return text.size();
  // Tells text that breaks off from text with nothing in it: '["a"' gives "unexpected EOF", while
  // empty or blank text gives "EOF".
  for (char c : text) {
    if (!isSpace(static_cast<unsigned char>(c))) return support::Result<size_t>::Error("unexpected EOF");
  }
  return support::Result<size_t>::Error("EOF");
}

// Reads a value whose syntax scanFirstValue has already accepted.
class Reader {
 public:
  // Keeps a view, so the text has to outlive the reader. Both decoders pass only the part that
  // scanFirstValue accepted; most methods index it without bounds checks and depend on that.
  explicit Reader(std::string_view text) : s_(text) {}

  // The decoder's name of the kind of value that starts here.
  std::string_view kind() {
    // Decides by the first byte alone and consumes only the white space before it, so the value
    // can still be read or skipped afterwards. The default is a number because the scan has let no
    // other starting byte through.
    skipSpace();
    switch (peek()) {
      case '{':
        return "object";
      case '[':
        return "array";
      case '"':
        return "string";
      case 't':
      case 'f':
        return "bool";
      case 'n':
        return "null";
      default:
        return "number";
    }
  }
  bool isNull() { return kind() == "null"; }
  // Gives a zero byte at the end of the text instead of reading past it.
  char peek() const { return pos_ < s_.size() ? s_[pos_] : '\0'; }

  // Consumes "[" or "{"; then more() tells whether another element (or, for
  // objects, member) follows, consuming the separator or closing bracket.
  void open() {
    skipSpace();
    ++pos_;
    first_ = true;
  }
  // Meant as a loop condition: between two calls the caller has to consume exactly one element or
  // member with string(), skip() or a nested loop, because the next call expects a separator or
  // closing bracket.
  bool more() {
    skipSpace();
    if (s_[pos_] == ']' || s_[pos_] == '}') {
      ++pos_;
      // One flag serves all nesting levels. In "[{},{}]" the inner open() sets it, and unless it
      // were cleared on closing, the outer loop would take the comma for the start of an element.
      first_ = false;
      return false;
    }
    // The separator is passed over unread, since the scan has already checked that it is a comma.
    if (!first_) ++pos_;  // ','
    first_ = false;
    skipSpace();
    return true;
  }
  // Object member name, with the colon after it consumed.
  std::string key() {
    std::string k = string();
    skipSpace();
    ++pos_;  // ':'
    return k;
  }

  // A string's text: escapes resolved, broken UTF-8 and lone surrogates
  // replaced by U+FFFD.
  std::string string() {
    skipSpace();
    std::string out;
    // Steps over the opening quote. The loop needs no end test, because the scan has seen the
    // closing quote.
    ++pos_;
    while (s_[pos_] != '"') {
      const unsigned char c = static_cast<unsigned char>(s_[pos_]);
      if (c == '\\') {
        // An escape takes at least two bytes. Moving past both here means an escaped quote cannot
        // end the loop.
        const char e = s_[pos_ + 1];
        pos_ += 2;
        switch (e) {
          case 'b':
            out += '\b';
            break;
          case 'f':
            out += '\f';
            break;
          case 'n':
            out += '\n';
            break;
          case 'r':
            out += '\r';
            break;
          case 't':
            out += '\t';
            break;
          case 'u': {
            uint32_t r = hex4(pos_);
            pos_ += 4;
            // Surrogates have no UTF-8 form of their own. A high one is combined with a low one
            // that directly follows as another escape; in all other cases the result is U+FFFD.
            if (r >= 0xD800 && r < 0xE000) {
              uint32_t low = 0;
              // The order of the tests matters: the four digits are read only once the two bytes
              // before them are known to start a Unicode escape.
              if (r < 0xDC00 && s_.substr(pos_, 2) == "\\u" && (low = hex4(pos_ + 2)) >= 0xDC00 &&
                  low < 0xE000) {
                // Ten bits come from each half: D83D and DE00 give 0x10000 + 0xF400 + 0x200 =
                // 0x1F600. The extra six bytes are the second escape, from its backslash to its
                // last digit.
                r = 0x10000 + ((r - 0xD800) << 10) + (low - 0xDC00);
                pos_ += 6;
              } else {
                // Only the first escape has been consumed, so what follows is decoded by itself:
                // D83D followed by an escaped 0041 gives U+FFFD and then "A".
                r = 0xFFFD;
              }
            }
            appendRune(out, r);
            break;
          }
          default:
            out += e;
            break;  // '"', '\\', '/'
        }
        continue;
      }
      const size_t n = validRuneLength(pos_);
      if (n == 0) {
        // Advances a single byte, so each byte of a broken sequence gets its own replacement: E2
        // 82 followed by the closing quote yields U+FFFD twice.
        appendRune(out, 0xFFFD);
        ++pos_;
      } else {
        out.append(s_.substr(pos_, n));
        pos_ += n;
      }
    }
    ++pos_;
    return out;
  }

  // Moves past one whole value by counting open brackets, without recursion. For '{"a":[1,2]}' the
  // depth goes 1, 2, 1, 0 and the position ends just after the last brace.
  void skip() {
    skipSpace();
    size_t depth = 0;
    do {
      const char c = s_[pos_];
      // Strings are consumed whole so that brackets and commas inside them are not counted. At
      // depth 0 the "continue" reaches the loop condition and ends the skip, as the string was the
      // entire value.
      if (c == '"') {
        string();
        continue;
      }
      if (c == '{' || c == '[')
        ++depth;
      else if (c == '}' || c == ']')
        --depth;
      else if (c == ',' || c == ':' || isSpace(static_cast<unsigned char>(c))) {
      } else {
        // A number or literal: up to the next delimiter.
        while (pos_ < s_.size() && std::string_view(",]} \t\r\n").find(s_[pos_]) == std::string_view::npos)
          ++pos_;
        // Outside all brackets the number or literal was the value itself; the delimiter after it
        // is left for more() to read.
        if (depth == 0) return;
        continue;
      }
      ++pos_;
    } while (depth > 0);
  }

 private:
  void skipSpace() {
    while (pos_ < s_.size() && isSpace(static_cast<unsigned char>(s_[pos_]))) ++pos_;
  }
  // Reads exactly four digits that the scan has checked. Setting bit 0x20 turns a capital letter
  // into a small one, so "00E9" and "00e9" both give 14 * 16 + 9 = 233.
  uint32_t hex4(size_t at) const {
    uint32_t r = 0;
    for (size_t i = at; i < at + 4; ++i) {
      const char c = s_[i];
      r = r * 16 + static_cast<uint32_t>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
    }
    return r;
  }
  // Length of the well-formed UTF-8 sequence at `at`, 0 when there is none.
  size_t validRuneLength(size_t at) const {
    // Positions past the end read as 0, which is no continuation byte, so a sequence cut off by
    // the end of the text counts as broken.
    auto byte = [&](size_t i) -> unsigned { return i < s_.size() ? static_cast<unsigned char>(s_[i]) : 0; };
    const unsigned b0 = byte(at);
    if (b0 < 0x80) return 1;
    auto cont = [&](size_t i, unsigned lo = 0x80, unsigned hi = 0xBF) {
      return byte(i) >= lo && byte(i) <= hi;
    };
    // C0 and C1 are left out because they could only encode code points that fit in one byte.
    if (b0 >= 0xC2 && b0 <= 0xDF) return cont(at + 1) ? 2 : 0;
    if (b0 >= 0xE0 && b0 <= 0xEF) {
      // The second byte has a narrower range in two cases: after E0 a value below A0 would be an
      // overlong form, and after ED a value above 9F would encode a surrogate.
      const unsigned lo = b0 == 0xE0 ? 0xA0 : 0x80, hi = b0 == 0xED ? 0x9F : 0xBF;
      return cont(at + 1, lo, hi) && cont(at + 2) ? 3 : 0;
    }
    if (b0 >= 0xF0 && b0 <= 0xF4) {
      // After F0 a second byte below 90 would be overlong, and after F4 one above 8F would go
      // beyond U+10FFFF.
      const unsigned lo = b0 == 0xF0 ? 0x90 : 0x80, hi = b0 == 0xF4 ? 0x8F : 0xBF;
      return cont(at + 1, lo, hi) && cont(at + 2) && cont(at + 3) ? 4 : 0;
    }
    // Left here are continuation bytes without a lead byte, C0, C1 and F5 to FF.
    return 0;
  }

  std::string_view s_;
  size_t pos_ = 0;
  // True from open() until the following call of more(), which then has no comma to pass over.
  bool first_ = false;
};

std::string cannotUnmarshal(std::string_view kind, std::string_view into) {
  return "json: cannot unmarshal " + std::string(kind) + " into " + std::string(into);
}

// A JSON array of strings; null gives no strings.
support::Result<std::vector<std::string>> decodeStrings(std::string_view text) {
  using R = support::Result<std::vector<std::string>>;
  // The syntax check comes first and covers the whole value, so a syntax error later in the text
  // takes precedence over a type mismatch nearer its start.
  support::Result<size_t> end = scanFirstValue(text);
  if (!end.ok()) return R::Error(end.error());
  Reader in(text.substr(0, end.value()));
  std::vector<std::string> items;
  const std::string_view kind = in.kind();
  if (kind == "null") return items;
  if (kind != "array") return R::Error(cannotUnmarshal(kind, "Go value of type []string"));
  // Like the decoder, keep going after a mismatch and report the first one.
  std::optional<std::string> mismatch;
  in.open();
  while (in.more()) {
    const std::string_view item = in.kind();
    if (item == "string") {
      items.push_back(in.string());
      continue;
    }
    // A null element is no mismatch. It becomes an empty string below, so '["a",null]' gives two
    // items, the second one empty.
    if (item != "null" && !mismatch) mismatch = cannotUnmarshal(item, "Go value of type string");
    // The element has to be consumed even though its value is not used, or the next more() would
    // start in the middle of it.
    in.skip();
    items.emplace_back();
  }
  // The items gathered so far are given up: one element of the wrong type fails the whole list.
  if (mismatch) return R::Error(*mismatch);
  return items;
}

// One decoded array element. A member that is absent or null in the text leaves its string empty.
struct Role {
  std::string name;
  std::string org_id;
};

// A JSON array of objects with the string members "name" and "org_id"; null
// gives no roles, other members are ignored.
support::Result<std::vector<Role>> decodeRoles(std::string_view text) {
  using R = support::Result<std::vector<Role>>;
  support::Result<size_t> end = scanFirstValue(text);
  if (!end.ok()) return R::Error(end.error());
  Reader in(text.substr(0, end.value()));
  std::vector<Role> roles;
  const std::string_view kind = in.kind();
  if (kind == "null") return roles;
  if (kind != "array") return R::Error(cannotUnmarshal(kind, "Go value of type []provider.Role"));
  std::optional<std::string> mismatch;
  in.open();
  while (in.more()) {
    // Added before the element is inspected, so a null element still yields a role with two empty
    // strings. The reference holds through the iteration because the vector grows only at the
    // start of the next one.
    Role& role = roles.emplace_back();
    const std::string_view item = in.kind();
    if (item != "object") {
      if (item != "null" && !mismatch) mismatch = cannotUnmarshal(item, "Go value of type provider.Role");
      in.skip();
      continue;
    }
    in.open();
    while (in.more()) {
      const std::string key = in.key();
      // Names are compared exactly, and a null pointer marks a member that is ignored whatever its
      // type. When a known name occurs twice with string values, the later one overwrites the
      // earlier.
      std::string* field = key == "name" ? &role.name : key == "org_id" ? &role.org_id : nullptr;
      const std::string_view member = in.kind();
      if (field && member == "string") {
        *field = in.string();
        continue;
      }
      // A null member leaves the field as it was, as the decoder does.
      if (field && member != "null" && !mismatch) {
        // Names the member in the message: '[{"name":5}]' gives "json: cannot unmarshal number
        // into Go struct field Role.name of type string". Decoding goes on, but later mismatches
        // are not recorded.
        mismatch = cannotUnmarshal(member, "Go struct field Role." + key + " of type string");
      }
      // Reached by ignored members, nulls and mismatches; strings of known members were consumed
      // above and have already continued.
      in.skip();
    }
  }
  if (mismatch) return R::Error(*mismatch);
  return roles;
}

}  // namespace json

const Type& roleType() {
  // Built on the first call and kept for the life of the program, so the returned reference stays
  // valid. The schema and the values both use it, which keeps their types equal.
  static const Type type = Type::Object({{"name", Type::String()}, {"org_id", Type::String()}});
  return type;
}

// Gathers the owner's fields from the environment and stores them in one call at the end. Groups
// and roles are the only inputs that are decoded, and so the only ones that can fail the read
// before storeRead.
framework::Diagnostics readWorkspaceOwner(framework::ResourceData& data, const framework::Meta&) {
  Fields fields;
  const std::string id = envOrDefault("QUERN_WORKSPACE_OWNER_ID", support::NewUuid());
  fields.emplace_back("name", Value::String(envOrDefault("QUERN_WORKSPACE_OWNER", "default")));
  fields.emplace_back("full_name", Value::String(envOrDefault("QUERN_WORKSPACE_OWNER_NAME", "default")));
  fields.emplace_back("email",
                      Value::String(envOrDefault("QUERN_WORKSPACE_OWNER_EMAIL", "default@example.com")));
  fields.emplace_back("ssh_public_key",
                      Value::String(helpers::OptionalEnv("QUERN_WORKSPACE_OWNER_SSH_PUBLIC_KEY")));
  fields.emplace_back("ssh_private_key",
                      Value::String(helpers::OptionalEnv("QUERN_WORKSPACE_OWNER_SSH_PRIVATE_KEY")));

  std::vector<Value> groups;
  // Without the variable the list stays empty, which is no error; when it is present, its text has
  // to decode.
  if (std::optional<std::string> raw = helpers::LookupEnv("QUERN_WORKSPACE_OWNER_GROUPS")) {
    support::Result<std::vector<std::string>> decoded = json::decodeStrings(*raw);
    if (!decoded.ok()) return errorAsDiagnostics("invalid user groups: " + decoded.error());
    for (std::string& g : decoded.value()) groups.push_back(Value::String(std::move(g)));
  }
  // Added even when there are no groups; the element type is passed separately because an empty
  // list has no element to take it from.
  fields.emplace_back("groups", Value::List(Type::String(), std::move(groups)));

  fields.emplace_back("session_token",
                      Value::String(helpers::OptionalEnv("QUERN_WORKSPACE_OWNER_SESSION_TOKEN")));
  fields.emplace_back("oidc_access_token",
                      Value::String(helpers::OptionalEnv("QUERN_WORKSPACE_OWNER_OIDC_ACCESS_TOKEN")));
  // Unlike the other text fields, this one is left out altogether when it is empty instead of
  // being added as an empty string.
  if (std::string login_type = helpers::OptionalEnv("QUERN_WORKSPACE_OWNER_LOGIN_TYPE");
      !login_type.empty()) {
    fields.emplace_back("login_type", Value::String(std::move(login_type)));
  }

  std::vector<Value> roles;
  if (std::optional<std::string> raw = helpers::LookupEnv("QUERN_WORKSPACE_OWNER_RBAC_ROLES")) {
    support::Result<std::vector<json::Role>> decoded = json::decodeRoles(*raw);
    if (!decoded.ok()) return errorAsDiagnostics("invalid user rbac roles: " + decoded.error());
    for (json::Role& r : decoded.value()) {
      // The two strings are moved out of the decoded role, which is not used again after this.
      roles.push_back(Value::Object(roleType(), {{"name", Value::String(std::move(r.name))},
                                                 {"org_id", Value::String(std::move(r.org_id))}}));
    }
  }
  fields.emplace_back("rbac_roles", Value::List(roleType(), std::move(roles)));

  return storeRead(data, fields, id);
}

}  // namespace

framework::DataSource workspaceOwnerDataSource() {
  framework::DataSource ds;
  ds.schema.version = 0;
  ds.schema.block.description = "Use this data source to fetch information about the workspace owner.";
  // Names and types have to match what readWorkspaceOwner adds. The private key and the two tokens
  // are the attributes marked sensitive; a new attribute that carries a credential needs the same
  // mark.
  ds.schema.block.attributes = {
      {.name = "name",
       .type = Type::String(),
       .presence = framework::Presence::Computed,
       .description = "The username of the user."},
      {.name = "full_name",
       .type = Type::String(),
       .presence = framework::Presence::Computed,
       .description = "The user's display name."},
      {.name = "email",
       .type = Type::String(),
       .presence = framework::Presence::Computed,
       .description = "The email address of the user."},
      {.name = "ssh_public_key",
       .type = Type::String(),
       .presence = framework::Presence::Computed,
       .description = "The user's generated SSH public key."},
      {.name = "ssh_private_key",
       .type = Type::String(),
       .presence = framework::Presence::Computed,
       .sensitive = true,
       .description = "The user's generated SSH private key."},
      {.name = "groups",
       .type = Type::List(Type::String()),
       .presence = framework::Presence::Computed,
       .description = "The groups of which the user is a member."},
      {.name = "session_token",
       .type = Type::String(),
       .presence = framework::Presence::Computed,
       .sensitive = true,
       .description = "Session token for authenticating with a Quern deployment. It is regenerated every "
                      "time a workspace is started."},
      {.name = "oidc_access_token",
       .type = Type::String(),
       .presence = framework::Presence::Computed,
       .sensitive = true,
       .description = "A valid OpenID Connect access token of the workspace owner. This is only available if "
                      "the workspace owner authenticated with OpenID Connect. If a valid token cannot be "
                      "obtained, this value will be an empty string."},
      {.name = "login_type",
       .type = Type::String(),
       .presence = framework::Presence::Computed,
       .description = "The type of login the user has."},
      // A computed list of objects: the protocol has no computed blocks.
      {.name = "rbac_roles",
       .type = Type::List(roleType()),
       .presence = framework::Presence::Computed,
       .description = "The RBAC roles of which the user is assigned: each with \"name\" and \"org_id\"."},
  };
  ds.read = readWorkspaceOwner;
  return ds;
}

}  // namespace provider
