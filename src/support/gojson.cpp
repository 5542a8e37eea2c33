/*
 * Checks JSON text and decodes arrays of strings or of flat string records, with error texts in
 * the style of Go's decoder. Scan runs a byte-level state machine that finds where the first value
 * ends. Both decoders call it first and hand only the accepted stretch to Reader, which walks it
 * without checking syntax again. A value of the wrong type does not stop a decoder: it skips the
 * value, goes on and reports the first such mismatch at the end. AppendString works in the other
 * direction and appends a quoted JSON string to a buffer.
 */
#include "support/gojson.h"

#include <cstdint>
#include <optional>

#include "support/goformat.h"
#include "support/utf8.h"

namespace support::gojson {
namespace {

bool isSpace(unsigned char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool isDigit(unsigned char c) { return c >= '0' && c <= '9'; }
bool isHex(unsigned char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// A byte as the decoder names it in messages: the byte read as a code point,
// quoted in single quotes.
std::string quoteChar(unsigned char c) {
  // Quote escapes for double quotes, the opposite of what is needed here, so the two quote
  // characters are handled by hand.
  if (c == '\'') return "'\\''";
  if (c == '"') return "'\"'";
  std::string rune;
  utf8::AppendRune(rune, c);
  const std::string quoted = Quote(rune);
  // Drops the double quotes that Quote put around the text. Byte 0x0A ends up as '\n', and byte
  // 0xE9, read as U+00E9, as 'é'.
  return "'" + quoted.substr(1, quoted.size() - 2) + "'";
}

// Compared after the push, so 10000 open brackets are accepted and the next one fails.
constexpr size_t kMaxDepth = 10000;
constexpr char kLowerHex[] = "0123456789abcdef";

// The end of the first JSON value of `text` (after leading white space).
// At the end of the text, `eof` tells what was seen: nothing but space, or
// a value not yet complete.
enum class Eof { kNone, kSpace, kIncomplete };
// Returns the index just past the value. The state says what the current byte may be, and the
// stack holds one frame per open bracket. A syntax error leaves `eof` untouched, while running out
// of text sets it, so callers must look at `eof` before using the error.
Result<size_t> scanFirstValue(std::string_view text, Eof& eof) {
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
  // What the innermost open container is reading. EndValue uses it to decide which separator or
  // bracket may follow.
  enum class Frame { ObjectKey, ObjectValue, ArrayValue };
  std::vector<Frame> stack;
  State state = State::BeginValue;

  auto fail = [](unsigned char c, const char* context) {
    return Result<size_t>::Error("invalid character " + quoteChar(c) + " " + context);
  };

  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    // Several states hand the byte on to another state; loop until one takes it.
    for (;;) {
      // Leaving the switch with break also leaves the inner loop, so the byte is consumed. A
      // continue looks at the same byte again in the new state.
      switch (state) {
        case State::BeginValueOrEmpty:
          if (isSpace(c)) break;
          // A closing bracket is accepted here only directly after '['. A comma leads to
          // BeginValue instead, so "[1,]" is an error.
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
            // EndValue accepts '}' only in an ObjectValue frame, so an empty object is presented
            // as if a member had just ended.
            stack.back() = Frame::ObjectValue;
            state = State::EndValue;
            continue;
          }
          state = State::BeginString;
          continue;
        case State::BeginString:
          if (isSpace(c)) break;
          if (c != '"') return fail(c, "looking for beginning of object key string");
          state = State::InString;
          break;
        case State::EndValue:
          // Must come before the space test, so that white space after a top-level scalar is not
          // counted as part of it.
          if (stack.empty()) return i;  // a scalar at the top ends before this byte
          if (isSpace(c)) break;
          switch (stack.back()) {
            // Keys and values both finish in EndValue; the frame on top is what tells a key, which
            // needs a colon, from a value.
            case Frame::ObjectKey:
              if (c != ':') return fail(c, "after object key");
              stack.back() = Frame::ObjectValue;
              state = State::BeginValue;
              break;
            case Frame::ObjectValue:
              if (c == ',') {
                stack.back() = Frame::ObjectKey;
                state = State::BeginString;
              } else if (c == '}') {
                stack.pop_back();
                // The outermost bracket ends the value at once, with no need to see another byte.
                // After an inner bracket the state stays EndValue, now judged by the parent's
                // frame.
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
          if (c == '"') {
            state = State::EndValue;
          } else if (c == '\\') {
            state = State::InStringEsc;
          } else if (c < 0x20) {
            return fail(c, "in string literal");
          } else {
            // Plain bytes in bulk: strings are most of what is read.
            while (i + 1 < text.size()) {
              // Looks one byte ahead and stops with i on the last plain byte, because the outer
              // loop's increment then moves to the byte that needs a decision.
              const unsigned char next = static_cast<unsigned char>(text[i + 1]);
              if (next < 0x20 || next == '"' || next == '\\') break;
              ++i;
            }
          }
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
          // The four states count the hex digits. Surrogate pairing is not checked here but
          // resolved in Reader::string.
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
        case State::One:
          if (isDigit(c)) break;
          // Once the digits end, the rest of the number follows the same rules as after a leading
          // zero.
          state = State::Zero;
          continue;
        case State::Zero:
          // No digit is taken after a leading zero. For "01" the '1' is handed to EndValue, which
          // ends a top-level value at index 1; inside an array it is an error after the element.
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
          // The sign is optional, so any other byte is handed to ESign, which insists on a digit.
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
  // Numbers have no closing mark, so the end of the text may complete them. "12" stops in One and
  // gives 2, while "-", "1." and "1e" stop in states that still need a digit and count as
  // incomplete.
  if (scalar_done) return text.size();
  // Empty text counts as space only; one non-space byte is enough to make it incomplete.
  eof = Eof::kSpace;
  for (char c : text) {
    if (!isSpace(static_cast<unsigned char>(c))) eof = Eof::kIncomplete;
  }
  return Result<size_t>::Error("");
}

// Reads a value whose syntax Scan has already accepted.
class Reader {
 public:
  // The reader keeps a view, so the text must outlive it. Most methods index without bounds checks
  // and rely on Scan having seen every quote and bracket closed.
  explicit Reader(std::string_view text) : s_(text) {}

  // The decoder's name of the kind of value that starts here.
  std::string_view kind() {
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
      // In accepted text only a minus sign or a digit is left at this point.
      default:
        return "number";
    }
  }
  char peek() const { return pos_ < s_.size() ? s_[pos_] : '\0'; }

  // Consumes "[" or "{"; then more() tells whether another element (or, for
  // objects, member) follows, consuming the separator or closing bracket.
  void open() {
    skipSpace();
    ++pos_;
    // One flag serves every nesting level. It is true only between open() and the first more(), so
    // that no comma is skipped before the first element.
    first_ = true;
  }
  bool more() {
    skipSpace();
    if (s_[pos_] == ']' || s_[pos_] == '}') {
      ++pos_;
      // Closing an inner container means its parent is past its first element, so the parent's
      // next more() must skip a comma. This matters for an empty inner container, where the flag
      // would otherwise still be true.
      first_ = false;
      return false;
    }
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
    ++pos_;
    while (s_[pos_] != '"') {
      const unsigned char c = static_cast<unsigned char>(s_[pos_]);
      if (c == '\\') {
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
            if (r >= 0xD800 && r < 0xE000) {
              uint32_t low = 0;
              if (r < 0xDC00 && s_.substr(pos_, 2) == "\\u" && (low = hex4(pos_ + 2)) >= 0xDC00 &&
                  low < 0xE000) {
                r = 0x10000 + ((r - 0xD800) << 10) + (low - 0xDC00);
                pos_ += 6;
              } else {
                // Only the lone surrogate is replaced. An escape after it has not been consumed
                // and is decoded on its own in the next round.
                r = 0xFFFD;
              }
            }
            utf8::AppendRune(out, r);
            break;
          }
          default:
            out += e;
            break;  // '"', '\\', '/'
        }
        continue;
      }
      if (c < 0x80) {
        // Copies a run of plain ASCII in one go. The closing quote is sure to stop the run.
        size_t run = pos_ + 1;
        while (static_cast<unsigned char>(s_[run]) < 0x80 && s_[run] != '"' && s_[run] != '\\') ++run;
        out.append(s_.substr(pos_, run - pos_));
        pos_ = run;
        continue;
      }
      // Past ASCII, a width of one is a byte that starts no valid sequence.
      const size_t n = utf8::DecodeRune(s_.substr(pos_)).width;
      // Each bad byte yields its own U+FFFD, and reading resumes at the next byte.
      if (n == 1) {
        utf8::AppendRune(out, utf8::kReplacement);
      } else {
        out.append(s_.substr(pos_, n));
      }
      pos_ += n;
    }
    ++pos_;
    return out;
  }

  // Passes over one whole value of any kind by counting open brackets instead of recursing, so
  // deep nesting does not use up the call stack.
  void skip() {
    skipSpace();
    size_t depth = 0;
    do {
      const char c = s_[pos_];
      if (c == '"') {
        // Read as a unit so that brackets and commas inside the string are not taken for
        // structure. The continue goes to the loop condition, so a string at depth zero ends the
        // skip.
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
        // The delimiter stays unread; it belongs to the enclosing container and more() expects to
        // find it.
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
  uint32_t hex4(size_t at) const {
    uint32_t r = 0;
    for (size_t i = at; i < at + 4; ++i) {
      const char c = s_[i];
      // Digits sort before letters in ASCII, and setting bit 0x20 folds upper case to lower, so
      // 'F' and 'f' both give 15. The input must already be known to be hex.
      r = r * 16 + static_cast<uint32_t>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
    }
    return r;
  }
  std::string_view s_;
  size_t pos_ = 0;
  bool first_ = false;
};

std::string cannotUnmarshal(std::string_view kind, std::string_view into) {
  return "json: cannot unmarshal " + std::string(kind) + " into " + std::string(into);
}

}  // namespace

// The two modes differ in how they report text that runs out, and in what may follow the value:
// kFirstValue ignores the rest, while otherwise only white space is allowed.
Result<size_t> Scan(std::string_view text, Input input) {
  Eof eof = Eof::kNone;
  Result<size_t> end = scanFirstValue(text, eof);
  if (input == Input::kFirstValue) {
    if (eof == Eof::kSpace) return Result<size_t>::Error("EOF");
    if (eof == Eof::kIncomplete) return Result<size_t>::Error("unexpected EOF");
    return end;
  }
  // Has to come before the test of `end`, which also holds an error when the text ran out but not
  // the message meant for the user.
  if (eof != Eof::kNone) return Result<size_t>::Error("unexpected end of JSON input");
  if (!end.ok()) return end;
  for (size_t i = end.value(); i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (!isSpace(c))
      return Result<size_t>::Error("invalid character " + quoteChar(c) + " after top-level value");
  }
  // Still the index just past the value; trailing white space is checked but not included.
  return end;
}

Result<std::vector<std::string>> DecodeStrings(std::string_view text, Input input) {
  using R = Result<std::vector<std::string>>;
  Result<size_t> end = Scan(text, input);
  if (!end.ok()) return R::Error(end.error());
  Reader in(text.substr(0, end.value()));
  std::vector<std::string> items;
  const std::string_view kind = in.kind();
  // A top-level null gives an empty list, not an error.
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
    if (item != "null" && !mismatch) mismatch = cannotUnmarshal(item, "Go value of type string");
    in.skip();
    // A null element keeps its place as an empty string: ["a",null] gives {"a", ""}.
    items.emplace_back();
  }
  if (mismatch) return R::Error(*mismatch);
  return items;
}

// Each array element becomes one row with a string per entry of `fields`, in that order and not in
// the order of the members in the text. Members that are absent or null leave their string empty.
Result<std::vector<std::vector<std::string>>> DecodeStructs(std::string_view text, Input input,
                                                            std::string_view go_type,
                                                            std::initializer_list<std::string_view> fields) {
  using R = Result<std::vector<std::vector<std::string>>>;
  Result<size_t> end = Scan(text, input);
  if (!end.ok()) return R::Error(end.error());
  Reader in(text.substr(0, end.value()));
  std::vector<std::vector<std::string>> items;
  const std::string_view kind = in.kind();
  if (kind == "null") return items;
  if (kind != "array") return R::Error(cannotUnmarshal(kind, "Go value of type []" + std::string(go_type)));
  // Messages name a field by the struct's name without its package.
  const std::string_view struct_name = go_type.substr(go_type.rfind('.') + 1);
  std::optional<std::string> mismatch;
  in.open();
  while (in.more()) {
    // The row is added before the element is examined, so a null element still yields a row of
    // empty strings. The reference stays valid because the list does not grow again until the next
    // element.
    std::vector<std::string>& item = items.emplace_back(fields.size());
    const std::string_view element = in.kind();
    if (element != "object") {
      if (element != "null" && !mismatch)
        mismatch = cannotUnmarshal(element, "Go value of type " + std::string(go_type));
      in.skip();
      continue;
    }
    in.open();
    while (in.more()) {
      const std::string key = in.key();
      // Stays null for a key not in `fields`; such a member is skipped whatever its type and never
      // causes a mismatch.
      std::string* field = nullptr;
      size_t index = 0;
      for (std::string_view name : fields) {
        if (key == name) field = &item[index];
        ++index;
      }
      const std::string_view member = in.kind();
      // When a key is repeated, a later string replaces the earlier one, while a later null leaves
      // it in place.
      if (field && member == "string") {
        *field = in.string();
        continue;
      }
      if (field && member != "null" && !mismatch) {
        mismatch = cannotUnmarshal(
            member, "Go struct field " + std::string(struct_name) + "." + key + " of type string");
      }
      in.skip();
    }
  }
  if (mismatch) return R::Error(*mismatch);
  return items;
}

// Adds to what `out` already holds. ASCII is escaped byte by byte; everything else is decoded, so
// that broken sequences can be replaced.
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
            out.push_back(kLowerHex[b >> 4]);
            out.push_back(kLowerHex[b & 0xF]);
          } else {
            out.push_back(static_cast<char>(b));
          }
      }
      ++i;
      continue;
    }
    const auto [rune, n] = utf8::DecodeRune(s.substr(i));
    // ASCII was handled above, so a width of one can only mean a broken byte. A genuine U+FFFD is
    // three bytes wide and is copied unchanged.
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

}  // namespace support::gojson
