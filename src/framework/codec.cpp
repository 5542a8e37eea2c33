/*
 * Converts values to and from msgpack, reads stored JSON state, and reshapes values built in code
 * to a schema type. Both readers are event-driven: the parser library calls a visitor, which keeps
 * a stack of open containers, asks the type what belongs at the current place, and delivers each
 * finished value to its parent or, at the top, to the result. A refusal is recorded as text and as
 * a structured fault with its path; the msgpack visitor then stops the parse, while the JSON one
 * lets it run on and skips. Encoding runs one recursive routine twice, to measure and then to
 * write.
 */
#include "framework/codec.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <msgpack.hpp>
#include <new>
#include <nlohmann/json.hpp>
#include <optional>
#include <utility>
#include <vector>

#include "support/goformat.h"

namespace framework {

namespace {

// ---- shared pieces ----

// The place of a fault while walking a value.
using PathStep = AttributePath::Step;

PathStep IndexStep(size_t index) { return {PathStep::Kind::Index, {}, static_cast<int64_t>(index)}; }
PathStep AttributeStep(std::string name) { return {PathStep::Kind::Attribute, std::move(name), 0}; }
PathStep KeyStep(std::string key) { return {PathStep::Kind::Key, std::move(key), 0}; }

// Joins the steps with dots in front of the message: attribute "rules", index 2, attribute "port"
// give "rules.2.port: a number is required". A fault at the root has no steps, and the message
// stands alone.
std::string WithPath(const std::vector<PathStep>& path, const std::string& message) {
  if (path.empty()) return message;
  std::string out;
  for (const PathStep& s : path) {
    if (!out.empty()) out += '.';
    out += s.kind == PathStep::Kind::Index ? std::to_string(s.index) : s.name;
  }
  return out + ": " + message;
}

// Takes the same steps as WithPath but keeps their kinds. In the text an attribute and a map key
// look alike; only the path built here tells them apart.
DecodeFault MakeFault(DecodeFault::Kind kind, const std::vector<PathStep>& steps, std::string reason) {
  DecodeFault f;
  f.kind = kind;
  for (const PathStep& s : steps) {
    switch (s.kind) {
      case PathStep::Kind::Attribute:
        f.path = f.path.Attr(s.name);
        break;
      case PathStep::Kind::Index:
        f.path = f.path.Index(s.index);
        break;
      case PathStep::Kind::Key:
        f.path = f.path.Key(s.name);
        break;
    }
  }
  f.reason = std::move(reason);
  return f;
}

constexpr DecodeFault::Kind kMalformed = DecodeFault::Kind::Malformed;
// Goes with a number that is not whole, does not fit or cannot be read from text. Other refusals
// use kMalformed, which is the default of the Fail methods.
constexpr DecodeFault::Kind kNumber = DecodeFault::Kind::Number;

std::string KindNoun(const Type& t) {
  switch (t.kind()) {
    case Type::Kind::Bool:
      return "a bool";
    case Type::Kind::Number:
      return "a number";
    case Type::Kind::String:
      return "a string";
    case Type::Kind::List:
      return "a list";
    case Type::Kind::Set:
      return "a set";
    case Type::Kind::Map:
      return "a map";
    case Type::Kind::Object:
      return "an object";
    case Type::Kind::Dynamic:
      return "a value of a known type";
  }
  return "a value";
}

std::string Required(const Type& t) { return KindNoun(t) + " is required"; }

const char kNotWhole[] = "a whole number is required";
const char kOutOfRange[] = "the number does not fit a 64-bit integer";

// Reads a decimal number ("5", "-3", "1e3", "2.50e1") that must be a whole
// number within int64. Returns an error text, or nothing with `out` set.
std::optional<std::string> ParseDecimal(std::string_view s, int64_t& out) {
  // The text is reduced to significant digits and a power of ten, and only then judged. "2.50e1"
  // gives digits "250" and exponent -2 + 1 = -1; moving the trailing zero into the exponent leaves
  // "25" and 0, so the result is 25. "1.50" ends as "15" and -1, which is not whole.
  size_t i = 0;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  std::string digits;  // significant digits, without leading zeros
  int64_t exp10 = 0;
  bool any_digit = false;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
    any_digit = true;
    // A leading zero adds nothing to the digits, so that their count later bounds the magnitude.
    // After the point it still lowers the exponent: "0.05" becomes "5" with -2.
    if (digits.empty() && s[i] == '0') continue;
    digits += s[i];
  }
  if (i < s.size() && s[i] == '.') {
    ++i;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
      any_digit = true;
      --exp10;
      if (digits.empty() && s[i] == '0') continue;
      digits += s[i];
    }
  }
  // One digit on either side of the point is enough: "5." and ".5" get past this test, while "",
  // "-" and "." do not.
  if (!any_digit) return "a number is required";
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    bool exp_negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) exp_negative = s[i++] == '-';
    if (i >= s.size()) return "a number is required";
    int64_t e = 0;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
      if (e < 1000000) e = e * 10 + (s[i] - '0');  // saturate: beyond this only zero or an error remain
    }
    exp10 += exp_negative ? -e : e;
  }
  // The whole text must have been used, so "5 " and "0x10" are refused here rather than read as 5
  // and 0.
  if (i != s.size()) return "a number is required";
  while (!digits.empty() && digits.back() == '0') {
    digits.pop_back();
    ++exp10;
  }
  // No significant digit means zero, whatever the sign or exponent: "-0", "0.00" and "0e99" all
  // give 0. This has to come before the exponent tests, which would refuse the last two.
  if (digits.empty()) {
    out = 0;
    return std::nullopt;
  }
  if (exp10 < 0) return kNotWhole;
  // The largest int64 has 19 digits. "1e18" counts 1 + 18 = 19 and goes on; "1e19" counts 20 and
  // stops. The test also keeps the loops below short and their unsigned arithmetic from wrapping,
  // since 19 nines are still below 2^64.
  if (static_cast<int64_t>(digits.size()) + exp10 > 19) return kOutOfRange;
  uint64_t magnitude = 0;  // at most 19 digits: fits
  for (char c : digits) magnitude = magnitude * 10 + static_cast<uint64_t>(c - '0');
  for (int64_t k = 0; k < exp10; ++k) magnitude *= 10;
  constexpr uint64_t kMax = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  // The negative range reaches one further: 9223372036854775808 is accepted with a minus sign and
  // refused without.
  if (magnitude > kMax + (negative ? 1 : 0)) return kOutOfRange;
  // The negation is done unsigned because the magnitude may be 2^63, which has no positive int64
  // to negate. It yields the bit pattern of the smallest int64.
  out = negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
  return std::nullopt;
}

// Accepts a double only if it stands for a whole int64: 5.0 gives 5, 5.5 is refused. NaN is tested
// first because it compares unequal to itself and would otherwise be reported as not whole. `out`
// is written only on success.
std::optional<std::string> FloatToInt(double f, int64_t& out) {
  if (std::isnan(f)) return "a number is required";
  if (std::isinf(f)) return kOutOfRange;
  if (std::trunc(f) != f) return kNotWhole;
  // 2^63 is exactly representable; int64 holds [-2^63, 2^63).
  if (f < -9223372036854775808.0 || f >= 9223372036854775808.0) return kOutOfRange;
  // Converting a double outside the int64 range is undefined behaviour, so the cast must stay
  // behind the range test.
  out = static_cast<int64_t>(f);
  return std::nullopt;
}

// ---- msgpack decoding ----

constexpr int8_t kRefinedUnknownExt = 12;

// Builds the value while msgpack-cxx walks the bytes, so that no
// intermediate tree is built and no claimed length allocates anything
// before its bytes are there.
class Decoder {
 public:
  // `build`: false only checks the bytes, by the same rules, and builds nothing.
  Decoder(const Type& root, bool build) : root_(root), build_(build) { frames_.reserve(8); }

  // Null is accepted for whatever type is expected and takes that type. The key test must come
  // before Expected(), here and in the other visitors: at the first key of a map no value type has
  // been set, and Expected() would follow a null pointer.
  bool visit_nil() {
    if (InKey()) return Fail("a string key is required");
    return Deliver(Value::Null(Expected()));
  }
  bool visit_boolean(bool v) {
    if (InKey()) return Fail("a string key is required");
    const Type& t = Expected();
    if (t.kind() != Type::Kind::Bool) return Fail(Required(t));
    return Deliver(Value::Bool(v));
  }
  bool visit_positive_integer(uint64_t v) {
    if (InKey()) return Fail("a string key is required");
    const Type& t = Expected();
    if (t.kind() != Type::Kind::Number) return Fail(Required(t));
    // Msgpack carries unsigned integers up to 2^64 - 1, so the upper half of that range has to be
    // refused before the cast.
    if (v > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return Fail(kOutOfRange, kNumber);
    return Deliver(Value::Int(static_cast<int64_t>(v)));
  }
  bool visit_negative_integer(int64_t v) {
    if (InKey()) return Fail("a string key is required");
    const Type& t = Expected();
    if (t.kind() != Type::Kind::Number) return Fail(Required(t));
    return Deliver(Value::Int(v));
  }
  bool visit_float32(float v) { return visit_float64(static_cast<double>(v)); }
  bool visit_float64(double v) {
    if (InKey()) return Fail("a string key is required");
    const Type& t = Expected();
    if (t.kind() != Type::Kind::Number) return Fail(Required(t));
    int64_t i = 0;
    if (auto err = FloatToInt(v, i)) return Fail(*err, kNumber);
    return Deliver(Value::Int(i));
  }
  bool visit_str(const char* v, uint32_t size) {
    std::string_view s(v, size);
    if (InKey()) return Key(s);
    const Type& t = Expected();
    // When only checking, the text is not copied; an empty Value stands in, which Deliver throws
    // away or stores as an unused result.
    if (t.kind() == Type::Kind::String) return Deliver(build_ ? Value::String(std::string(s)) : Value());
    // A number may also come as decimal text, under the rules of ParseDecimal: "1e3" is read as
    // 1000.
    if (t.kind() == Type::Kind::Number) {
      int64_t i = 0;
      if (auto err = ParseDecimal(s, i)) return Fail(*err, kNumber);
      return Deliver(Value::Int(i));
    }
    return Fail(Required(t));
  }
  // Some encoders write strings as bin; read them alike.
  bool visit_bin(const char* v, uint32_t size) { return visit_str(v, size); }
  bool visit_ext(const char* v, uint32_t size) {
    if (InKey()) return Fail("a string key is required");
    // `size` counts the type byte in front of the payload.
    int8_t ext_type = size > 0 ? static_cast<int8_t>(v[0]) : 0;
    uint32_t payload = size > 0 ? size - 1 : 0;
    // A payload of at most one byte means unknown whatever its type code: the encoder's own form
    // arrives with `size` 2 and payload 1. A longer payload must carry the refined code, and its
    // content is dropped, leaving a plain unknown of the expected type.
    if (payload > 1 && ext_type != kRefinedUnknownExt) return Fail("unsupported extension type");
    return Deliver(Value::Unknown(Expected()));
  }

  bool start_array(uint32_t n) {
    if (InKey()) return Fail("a string key is required");
    const Type& t = Expected();
    if (t.kind() != Type::Kind::List && t.kind() != Type::Kind::Set) return Fail(Required(t));
    // Bounds the stack of open containers before another is pushed. Encode recurses once per
    // level, so the limit also bounds its recursion when a decoded value is written again.
    if (frames_.size() >= static_cast<size_t>(kMaxValueDepth)) return Fail("the value is nested too deeply");
    Frame f;
    f.type = &t;
    // A claimed length is not trusted with memory before its bytes arrive.
    f.elements.reserve(std::min<size_t>(n, 16));
    frames_.push_back(std::move(f));
    return true;
  }
  bool start_array_item() { return true; }
  bool end_array_item() {
    // Counted here rather than taken from the number of stored elements, because a checking run
    // stores none and Fail still needs the position for its path.
    ++frames_.back().index;
    return true;
  }
  bool end_array() {
    // The frame is taken off the stack before the finished list is delivered, so that Deliver
    // finds the parent on top. With the frame still there, the list would be added to itself.
    Frame f = std::move(frames_.back());
    frames_.pop_back();
    if (!build_) return Deliver(Value());
    const Type& element = f.type->element();
    if (f.type->kind() == Type::Kind::Set) return Deliver(Value::Set(element, std::move(f.elements)));
    return Deliver(Value::List(element, std::move(f.elements)));
  }

  bool start_map(uint32_t n) {
    if (InKey()) return Fail("a string key is required");
    const Type& t = Expected();
    if (t.kind() != Type::Kind::Map && t.kind() != Type::Kind::Object) return Fail(Required(t));
    // Together with the refusal of unsupported names in Key and of duplicates in end_map, an equal
    // count means that each attribute of the type is given exactly once. No separate search for
    // missing attributes is needed.
    if (t.kind() == Type::Kind::Object && n != t.attributes().size()) {
      return Fail("an object with " + std::to_string(t.attributes().size()) + " attributes is required (" +
                  std::to_string(n) + " given)");
    }
    if (frames_.size() >= static_cast<size_t>(kMaxValueDepth)) return Fail("the value is nested too deeply");
    Frame f;
    f.type = &t;
    f.next_attribute = t.attributes().begin();
    // An object's count was checked against its type; a map's claim is not trusted.
    if (build_) {
      f.entries.reserve(t.kind() == Type::Kind::Object ? n : std::min<size_t>(n, 16));
    } else {
      // A buffer for each depth, kept from map to map: checking allocates nothing per map.
      if (key_buffers_.size() <= frames_.size()) key_buffers_.resize(frames_.size() + 1);
      key_buffers_[frames_.size()].clear();
    }
    frames_.push_back(std::move(f));
    return true;
  }
  bool start_map_key() {
    frames_.back().in_key = true;
    return true;
  }
  bool end_map_key() {
    frames_.back().in_key = false;
    return true;
  }
  bool start_map_value() { return true; }
  bool end_map_value() { return true; }
  bool end_map() {
    Frame& top = frames_.back();
    if (!build_) {
      // Keys in increasing order, as Terraform writes them, hold no duplicate.
      std::vector<std::string_view>& keys = key_buffers_[frames_.size() - 1];
      // Looks for a neighbour pair that does not strictly increase, and sorts only if there is
      // one. Keys a, c, b trip on c and b, are sorted, show no equal neighbours and pass; a, b, a
      // sorts to a, a, b and is refused.
      if (std::adjacent_find(keys.begin(), keys.end(), std::greater_equal<>()) != keys.end()) {
        std::sort(keys.begin(), keys.end());
        auto twice = std::adjacent_find(keys.begin(), keys.end());
        if (twice != keys.end()) return Duplicate(*twice);
      }
      frames_.pop_back();
      return Deliver(Value());
    }
    Entries entries;
    std::string duplicate;
    // The frame must still be on the stack here, since Duplicate marks it and Fail reads the path
    // from it.
    if (!Entries::FromPairs(std::move(top.entries), entries, duplicate)) return Duplicate(duplicate);
    // Refers to a node of the root type, not to the frame, so it stays valid after the pop on the
    // next line.
    const Type& type = *top.type;
    frames_.pop_back();
    if (type.kind() == Type::Kind::Object) return Deliver(Value::ObjectEntries(type, std::move(entries)));
    return Deliver(Value::MapEntries(type.element(), std::move(entries)));
  }

  void parse_error(size_t, size_t) {
    // A text that Fail has already set says more than this one and is kept; the same holds for
    // input that ends early.
    if (error_.empty()) error_ = "malformed msgpack data";
  }
  void insufficient_bytes(size_t, size_t) {
    if (error_.empty()) error_ = "msgpack data ends too early";
  }
  bool referenced() const { return false; }
  void set_referenced(bool) {}

  // True once a complete value has reached the top. Parse requires it in addition to the library's
  // own success.
  bool done() const { return done_; }
  const std::string& error() const { return error_; }
  // Set when a visitor refused a value; parse errors leave it empty.
  const std::optional<DecodeFault>& fault() const { return fault_; }
  Value& result() { return result_; }

 private:
  // One open container. Lists and sets use `elements` and `index`, maps and objects the other
  // fields; a checking run leaves `elements` and `entries` empty. The pointers and the iterator
  // lead into the root type, which must therefore outlive the decoder.
  struct Frame {
    const Type* type = nullptr;  // list, set, map or object
    std::vector<Value> elements;
    std::vector<Entries::value_type> entries;  // sorted and checked for duplicates at the end
    size_t index = 0;
    bool in_key = false;
    std::string_view key;              // into the input, which outlives the decoding
    const Type* value_type = nullptr;  // of the current entry
    const std::string* attribute_name = nullptr;
    std::map<std::string, Type>::const_iterator next_attribute;
  };

  bool InKey() const { return !frames_.empty() && frames_.back().in_key; }

  // The type that the next value must have: the root type at the top, the element type inside a
  // list or set, and otherwise what Key stored for the current entry. It must not be called while
  // a key is being read.
  const Type& Expected() const {
    if (frames_.empty()) return root_;
    const Frame& f = frames_.back();
    if (f.type->kind() == Type::Kind::List || f.type->kind() == Type::Kind::Set) return f.type->element();
    return *f.value_type;
  }

  bool Key(std::string_view k) {
    Frame& f = frames_.back();
    f.key = k;
    if (f.type->kind() == Type::Kind::Object) {
      // Terraform writes attributes sorted, as the type keeps them: try the
      // next one in order before searching.
      const auto& attrs = f.type->attributes();
      auto it = f.next_attribute;
      if (it == attrs.end() || it->first != k) {
        // Reached when the keys are out of order or unknown; only then is a string built for the
        // search. With attributes a, b, c and a first key b, the guess a misses, b is found here,
        // and the guess moves on to c.
        it = attrs.find(std::string(k));
        if (it == attrs.end()) return Fail("unsupported attribute " + support::Quote(k));
      }
      f.next_attribute = std::next(it);
      // Pointers to the name and type stay good while the entry's value is decoded, because nodes
      // of a std::map do not move.
      f.attribute_name = &it->first;
      f.value_type = &it->second;
    } else {
      f.value_type = &f.type->element();
    }
    return true;
  }

  // Hands a finished value to the container on top of the stack, or makes it the result if none is
  // open. Containers reach this through their end events, so a nested value travels up one level
  // at a time.
  bool Deliver(Value v) {
    if (frames_.empty()) {
      result_ = std::move(v);
      done_ = true;
      return true;
    }
    Frame& f = frames_.back();
    bool in_sequence = f.type->kind() == Type::Kind::List || f.type->kind() == Type::Kind::Set;
    if (!build_) {
      if (!in_sequence) {
        // The value is dropped but its key is kept, as end_map needs the keys to find duplicates.
        // The buffer holds views of the type's names or of the input, not copies.
        key_buffers_[frames_.size() - 1].push_back(f.type->kind() == Type::Kind::Object ? *f.attribute_name
                                                                                        : f.key);
      }
      return true;
    }
    if (in_sequence) {
      f.elements.push_back(std::move(v));
      return true;
    }
    if (f.type->kind() == Type::Kind::Object) {
      f.entries.emplace_back(*f.attribute_name, std::move(v));
    } else {
      f.entries.emplace_back(std::string(f.key), std::move(v));
    }
    return true;
  }

  bool Duplicate(std::string_view key) {
    Frame& top = frames_.back();
    top.in_key = true;  // the fault is the object's, not the entry's
    return Fail((top.type->kind() == Type::Kind::Object ? "duplicate attribute " : "duplicate key ") +
                support::Quote(key));
  }

  // Builds the path from the open frames, outermost first, then returns false, which makes
  // msgpack-cxx stop. A wrong value under "tags" in the third element of a list is reported as
  // "2.tags: a string is required".
  bool Fail(const std::string& message, DecodeFault::Kind kind = kMalformed) {
    std::vector<PathStep> path;
    for (const Frame& f : frames_) {
      if (f.type->kind() == Type::Kind::List || f.type->kind() == Type::Kind::Set) {
        path.push_back(IndexStep(f.index));
      } else if (!f.in_key) {
        path.push_back(f.type->kind() == Type::Kind::Object ? AttributeStep(std::string(f.key))
                                                            : KeyStep(std::string(f.key)));
      }
    }
    // A fault in a key belongs to the map or object that holds it.
    error_ = WithPath(path, message);
    fault_ = MakeFault(kind, path, message);
    return false;
  }

  const Type& root_;
  bool build_;
  std::vector<Frame> frames_;
  std::vector<std::vector<std::string_view>>
      key_buffers_;  // the keys of the map at each depth, when checking
  Value result_;
  bool done_ = false;
  std::string error_;
  std::optional<DecodeFault> fault_;
};

// ---- msgpack encoding ----

struct StringSink {
  std::string* out;
  void write(const char* data, size_t n) { out->append(data, n); }
};

// Has the same write interface as StringSink but only adds up the sizes, so Encode can run against
// it to learn the exact length of the output.
struct CountingSink {
  size_t size = 0;
  void write(const char*, size_t n) { size += n; }
};

template <typename Sink>
void Encode(const Value& v, msgpack::packer<Sink>& pk) {
  // Null and unknown are handled ahead of the switch because a value of any kind can be either,
  // and then has no content to pack.
  if (v.is_null()) {
    pk.pack_nil();
    return;
  }
  if (v.is_unknown()) {
    static const char kZero = 0;
    // Writes an extension of type 0 with a single zero byte, d4 00 00 on the wire. Decoder's
    // visit_ext reads this back as an unknown value.
    pk.pack_ext(1, 0);
    pk.pack_ext_body(&kZero, 1);
    return;
  }
  switch (v.type().kind()) {
    case Type::Kind::Bool:
      if (v.as_bool()) {
        pk.pack_true();
      } else {
        pk.pack_false();
      }
      return;
    case Type::Kind::Number:
      // The packer picks the shortest form that holds the number, so 5 takes one byte, and a value
      // that is not negative is read back as a positive integer.
      pk.pack_int64(v.as_int());
      return;
    case Type::Kind::String: {
      const std::string& s = v.as_string();
      pk.pack_str(static_cast<uint32_t>(s.size()));
      pk.pack_str_body(s.data(), static_cast<uint32_t>(s.size()));
      return;
    }
    case Type::Kind::List:
    case Type::Kind::Set:
      pk.pack_array(static_cast<uint32_t>(v.elements().size()));
      for (const Value& e : v.elements()) Encode(e, pk);
      return;
    case Type::Kind::Map:
    case Type::Kind::Object:
      pk.pack_map(static_cast<uint32_t>(v.entries().size()));
      for (const auto& [k, e] : v.entries()) {
        pk.pack_str(static_cast<uint32_t>(k.size()));
        pk.pack_str_body(k.data(), static_cast<uint32_t>(k.size()));
        Encode(e, pk);
      }
      return;
    case Type::Kind::Dynamic:
      pk.pack_nil();
      return;
  }
}

// ---- JSON state ----

// Nesting depth of a JSON text, counted before parsing so that hostile
// input cannot make the parser or the decoder recurse without bound.
bool JsonDepthWithin(std::string_view json, int limit) {
  // Counts brackets outside strings without matching their kinds: "[[],[]]" never goes beyond 2,
  // while "[[[" fails a limit of 2 at the third. A stray closing bracket can lower the count below
  // zero, but the parser refuses the text at that bracket.
  int depth = 0;
  bool in_string = false;
  for (size_t i = 0; i < json.size(); ++i) {
    char c = json[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return false;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return true;
}

using Json = nlohmann::json;

// ---- walks of a source tree by a schema type ----

// What reading stored JSON and conforming a value built in code share: the
// collections of the type are built from the source's by the same steps,
// and the place being read is kept for the error text. `Reader::Run`
// converts one source node to a value of a type.
template <typename Reader>
class TypedWalk {
 public:
  const std::string& error() const { return error_; }
  const DecodeFault& fault() const { return fault_; }

 protected:
  // The source below `step`, read as a value of `t`.
  template <typename Source>
  std::optional<Value> Under(PathStep step, const Source& source, const Type& t) {
    path_.push_back(std::move(step));
    // The derived class is known at compile time, so no virtual call is needed; Reader must itself
    // derive from TypedWalk<Reader>. Run comes back here through the collection methods, which is
    // how the walk descends.
    std::optional<Value> v = static_cast<Reader*>(this)->Run(source, t);
    // After a failure the step stays on the path, and the empty result is passed up to the top. A
    // walker whose run has failed must therefore not be used for another; Conform makes a new one
    // for each call.
    if (v) path_.pop_back();
    return v;
  }

  // A list or set of `t` from `count` elements; `at(i)` gives element i.
  template <typename At>
  std::optional<Value> Sequence(const Type& t, size_t count, At at) {
    std::vector<Value> elements;
    elements.reserve(count);
    for (size_t i = 0; i < count; ++i) {
      std::optional<Value> e = Under(IndexStep(i), at(i), t.element());
      if (!e) return std::nullopt;
      elements.push_back(std::move(*e));
    }
    if (t.kind() == Type::Kind::Set) return Value::Set(t.element(), std::move(elements));
    return Value::List(t.element(), std::move(elements));
  }

  // A map of `t` from (key, source) pairs.
  template <typename Pairs>
  std::optional<Value> Entries(const Type& t, const Pairs& pairs) {
    // The sources are sorted maps: the pairs come in order, each key once.
    std::vector<framework::Entries::value_type> entries;
    entries.reserve(pairs.size());
    for (const auto& [key, source] : pairs) {
      std::optional<Value> e = Under(KeyStep(key), source, t.element());
      if (!e) return std::nullopt;
      entries.emplace_back(key, std::move(*e));
    }
    return Value::MapEntries(t.element(), Sorted(std::move(entries)));
  }

  // An object of `t`; `find(name)` gives the source of an attribute, or
  // null when there is none, and the attribute is null.
  template <typename Find>
  std::optional<Value> Attributes(const Type& t, Find find) {
    std::vector<framework::Entries::value_type> attrs;
    attrs.reserve(t.attributes().size());
    // The loop follows the type's attributes, not the source's, so an extra name in the source
    // goes unnoticed here. A reader that wants to refuse such names has to look for them before
    // the call, as Conformer does.
    for (const auto& [name, type] : t.attributes()) {
      const auto* source = find(name);
      if (!source) {
        attrs.emplace_back(name, Value::Null(type));
        continue;
      }
      std::optional<Value> a = Under(AttributeStep(name), *source, type);
      if (!a) return std::nullopt;
      attrs.emplace_back(name, std::move(*a));
    }
    return Value::ObjectEntries(t, Sorted(std::move(attrs)));
  }

  // The type is written with its namespace because the method called Entries hides the plain name
  // inside this class.
  static framework::Entries Sorted(std::vector<framework::Entries::value_type> pairs) {
    framework::Entries out;
    std::string duplicate;
    framework::Entries::FromPairs(std::move(pairs), out, duplicate);  // keys of a sorted map: never twice
    return out;
  }

  // The path is turned into text and fault at once, while it still points at the offending place.
  // The empty return value is what each caller tests for and passes on.
  std::optional<Value> Fail(const std::string& message, DecodeFault::Kind kind = kMalformed) {
    error_ = WithPath(path_, message);
    fault_ = MakeFault(kind, path_, message);
    return std::nullopt;
  }

 private:
  std::vector<PathStep> path_;
  std::string error_;
  DecodeFault fault_;
};

// Builds the value while nlohmann's parser reads the text, so that a large
// state is never held as a document as well. Attributes the type no longer
// has are skipped; missing ones are null. After the first fault the rest of
// the text is still parsed, because malformed JSON is reported before any
// fault of a value.
const char kUndeclared[] = "values of undeclared type are not supported";

// The handlers return true even for a refused value, so that the parser goes on; only a syntax
// error returns false. Handlers for values, keys and container ends must ask Skipping() first and
// exactly once per event, because the call itself moves the skip state along.
class JsonStateDecoder {
 public:
  explicit JsonStateDecoder(const Type& root) : root_(root) { frames_.reserve(8); }

  bool null() {
    if (Skipping()) return true;
    return Deliver(Value::Null(Expected()));
  }
  bool boolean(bool v) {
    if (Skipping()) return true;
    const Type& t = Expected();
    if (t.kind() == Type::Kind::Dynamic) return Fail(kUndeclared);
    if (t.kind() == Type::Kind::Bool) return Deliver(Value::Bool(v));
    // Bools and numbers are turned into text where the type wants a string, so true is read as
    // "true". The string handler below does the reverse for bools and numbers held as text.
    if (t.kind() == Type::Kind::String) return Deliver(Value::String(v ? "true" : "false"));
    return Fail(Required(t));
  }
  bool number_integer(Json::number_integer_t v) {
    if (Skipping()) return true;
    const Type& t = Expected();
    if (t.kind() == Type::Kind::Dynamic) return Fail(kUndeclared);
    // The parser sends integers without a minus sign to number_unsigned, so what arrives here from
    // text is negative and already fits; only the other handler needs a range test.
    if (t.kind() == Type::Kind::Number) return Deliver(Value::Int(v));
    if (t.kind() == Type::Kind::String) return Deliver(Value::String(std::to_string(v)));
    return Fail(Required(t));
  }
  bool number_unsigned(Json::number_unsigned_t v) {
    if (Skipping()) return true;
    const Type& t = Expected();
    if (t.kind() == Type::Kind::Dynamic) return Fail(kUndeclared);
    if (t.kind() == Type::Kind::String) return Deliver(Value::String(std::to_string(v)));
    if (t.kind() != Type::Kind::Number) return Fail(Required(t));
    if (v > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return Fail(kOutOfRange, kNumber);
    return Deliver(Value::Int(static_cast<int64_t>(v)));
  }
  bool number_float(Json::number_float_t v, const std::string&) {
    if (Skipping()) return true;
    const Type& t = Expected();
    if (t.kind() == Type::Kind::Dynamic) return Fail(kUndeclared);
    // The text is made from the double, not copied from the source: 1.50 becomes "1.5" and 1e2
    // becomes "100.0".
    if (t.kind() == Type::Kind::String) return Deliver(Value::String(Json(v).dump()));
    if (t.kind() != Type::Kind::Number) return Fail(Required(t));
    int64_t i = 0;
    // An integer too large for 64 bits also arrives as a float, so 18446744073709551616 is refused
    // here as out of range.
    if (auto err = FloatToInt(v, i)) return Fail(*err, kNumber);
    return Deliver(Value::Int(i));
  }
  bool string(std::string& v) {
    if (Skipping()) return true;
    const Type& t = Expected();
    switch (t.kind()) {
      case Type::Kind::String:
        return Deliver(Value::String(std::move(v)));
      case Type::Kind::Bool:
        if (v == "true" || v == "false") return Deliver(Value::Bool(v == "true"));
        return Fail(Required(t));
      case Type::Kind::Number: {
        int64_t i = 0;
        if (auto err = ParseDecimal(v, i)) return Fail(*err, kNumber);
        return Deliver(Value::Int(i));
      }
      case Type::Kind::Dynamic:
        return Fail(kUndeclared);
      default:
        return Fail(Required(t));
    }
  }
  // Reading JSON text never produces this event; the parser's handler interface requires the
  // method all the same.
  bool binary(Json::binary_t&) { return Skipping() || Fail(Required(Expected())); }

  bool start_array(std::size_t) { return Open(Type::Kind::List, Type::Kind::Set); }
  bool end_array() {
    if (Skipping(-1)) return true;
    Frame f = std::move(frames_.back());
    frames_.pop_back();
    const Type& element = f.type->element();
    if (f.type->kind() == Type::Kind::Set) return Deliver(Value::Set(element, std::move(f.elements)));
    return Deliver(Value::List(element, std::move(f.elements)));
  }

  bool start_object(std::size_t) { return Open(Type::Kind::Map, Type::Kind::Object); }
  bool key(std::string& k) {
    if (Skipping()) return true;
    Frame& f = frames_.back();
    if (f.type->kind() == Type::Kind::Object) {
      auto it = f.type->attributes().find(k);
      if (it == f.type->attributes().end()) {
        // The next event is the start of this attribute's value, and Skipping() uses the flag to
        // drop it. The frame's key and value type are left as they were.
        skip_next_ = true;  // an attribute the schema no longer has
        return true;
      }
      f.value_type = &it->second;
    } else {
      f.value_type = &f.type->element();
    }
    f.key = std::move(k);
    return true;
  }
  bool end_object() {
    if (Skipping(-1)) return true;
    Frame f = std::move(frames_.back());
    frames_.pop_back();
    // Unlike the msgpack decoder, which refuses a repeated key, this one settles it in favour of
    // the last value.
    Entries entries = LastOfEach(std::move(f.entries));
    if (f.type->kind() == Type::Kind::Object)
      return Deliver(Value::ObjectEntries(*f.type, std::move(entries)));
    return Deliver(Value::MapEntries(f.type->element(), std::move(entries)));
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

  const std::optional<DecodeFault>& fault() const { return fault_; }
  const std::string& error() const { return error_; }
  Value& result() { return result_; }

 private:
  // One open container. It needs no index, since this decoder stores each element and their number
  // gives the position. The key is an owned string because the parser's own text is valid only
  // during the event.
  struct Frame {
    const Type* type = nullptr;  // list, set, map or object
    std::vector<Value> elements;
    std::vector<Entries::value_type> entries;
    std::string key;
    const Type* value_type = nullptr;  // of the current entry
  };

  // Starts a container where the type expects one of two kinds.
  bool Open(Type::Kind one, Type::Kind other) {
    if (Skipping(+1)) return true;
    const Type& t = Expected();
    if (t.kind() == Type::Kind::Dynamic) return Fail(kUndeclared);
    if (t.kind() != one && t.kind() != other) return Fail(Required(t));
    Frame f;
    f.type = &t;
    // The reservation follows the schema, not the input, so the text cannot inflate it.
    if (t.kind() == Type::Kind::Object) f.entries.reserve(t.attributes().size());
    frames_.push_back(std::move(f));
    return true;
  }

  // Whether the event belongs to a value that is not read: one under an
  // attribute the type lacks, or anything after a fault. `nesting` is +1 for
  // the start of a container and -1 for its end.
  bool Skipping(int nesting = 0) {
    // For "old": {"a": [1]} under a dropped attribute, the key sets the flag, the object start
    // sets the depth to 1, the array start raises it to 2, and the two ends bring it back to 0.
    // The next key is then read normally. A scalar just clears the flag.
    if (skip_next_) {
      skip_next_ = false;
      skip_depth_ = nesting > 0 ? 1 : 0;
      return true;
    }
    if (skip_depth_ > 0) {
      skip_depth_ += nesting;
      return true;
    }
    // After a fault the stack is no longer touched, so the remaining start and end events need not
    // match it.
    return fault_.has_value();
  }

  const Type& Expected() const {
    if (frames_.empty()) return root_;
    const Frame& f = frames_.back();
    if (f.type->kind() == Type::Kind::List || f.type->kind() == Type::Kind::Set) return f.type->element();
    return *f.value_type;
  }

  bool Deliver(Value v) {
    if (frames_.empty()) {
      result_ = std::move(v);
      return true;
    }
    Frame& f = frames_.back();
    if (f.type->kind() == Type::Kind::List || f.type->kind() == Type::Kind::Set) {
      f.elements.push_back(std::move(v));
    } else {
      // The key is moved out only now that its value is complete. Until then Fail can still use it
      // to name the place being read, however deep the value goes.
      f.entries.emplace_back(std::move(f.key), std::move(v));
    }
    return true;
  }

  // Sorted by key; of a key given twice the last value counts, as when
  // the text is read as a document.
  static Entries LastOfEach(std::vector<Entries::value_type> pairs) {
    auto by_key = [](const Entries::value_type& a, const Entries::value_type& b) {
      return a.first < b.first;
    };
    // The sort must be stable: equal keys then keep the order of the text, and the loop below lets
    // the later one overwrite. {"a":1,"b":2,"a":3} ends as a = 3, b = 2. Input that is already
    // sorted skips the sort.
    if (!std::is_sorted(pairs.begin(), pairs.end(), by_key))
      std::stable_sort(pairs.begin(), pairs.end(), by_key);
    std::vector<Entries::value_type> unique;
    for (auto& p : pairs) {
      if (!unique.empty() && unique.back().first == p.first) {
        unique.back().second = std::move(p.second);
      } else {
        unique.push_back(std::move(p));
      }
    }
    Entries out;
    std::string duplicate;
    // The result can be ignored, as the loop above has left each key once.
    Entries::FromPairs(std::move(unique), out, duplicate);
    return out;
  }

  // Records the fault and reads on, skipping the rest.
  bool Fail(const std::string& message, DecodeFault::Kind kind = kMalformed) {
    std::vector<PathStep> path;
    for (const Frame& f : frames_) {
      if (f.type->kind() == Type::Kind::List || f.type->kind() == Type::Kind::Set) {
        // The number of finished elements is the index of the one being read.
        path.push_back(IndexStep(f.elements.size()));
      } else {
        path.push_back(f.type->kind() == Type::Kind::Object ? AttributeStep(f.key) : KeyStep(f.key));
      }
    }
    error_ = WithPath(path, message);
    fault_ = MakeFault(kind, path, message);
    // Returning true keeps the parser going; from now on the recorded fault makes Skipping()
    // swallow the events, so a second fault cannot replace the first.
    return true;
  }

  const Type& root_;
  std::vector<Frame> frames_;
  Value result_;
  bool skip_next_ = false;
  int skip_depth_ = 0;
  std::string error_;
  std::optional<DecodeFault> fault_;
};

// ---- conforming ----

class Conformer : public TypedWalk<Conformer> {
 public:
  // Converts one node, with the quick answers first. A dynamic target takes the value with its own
  // type, null and unknown only change their type, and a value that already has the right type is
  // returned whole, without walking what is below it.
  std::optional<Value> Run(const Value& v, const Type& t) {
    if (t.kind() == Type::Kind::Dynamic) return v;
    if (v.is_null()) return Value::Null(t);
    if (v.is_unknown()) return Value::Unknown(t);
    if (v.type() == t) return v;
    Type::Kind from = v.type().kind();
    switch (t.kind()) {
      case Type::Kind::Bool:
        if (from == Type::Kind::Bool) return v;
        if (from == Type::Kind::String && (v.as_string() == "true" || v.as_string() == "false")) {
          return Value::Bool(v.as_string() == "true");
        }
        return Fail(Required(t));
      case Type::Kind::Number:
        if (from == Type::Kind::Number) return v;
        if (from == Type::Kind::String) {
          int64_t i = 0;
          if (auto err = ParseDecimal(v.as_string(), i)) return Fail(*err);
          return Value::Int(i);
        }
        return Fail(Required(t));
      case Type::Kind::String:
        if (from == Type::Kind::String) return v;
        if (from == Type::Kind::Number) return Value::String(std::to_string(v.as_int()));
        if (from == Type::Kind::Bool) return Value::String(v.as_bool() ? "true" : "false");
        return Fail(Required(t));
      case Type::Kind::List:
      case Type::Kind::Set: {
        if (from != Type::Kind::List && from != Type::Kind::Set) return Fail(Required(t));
        const std::vector<Value>& elements = v.elements();
        // The return type is spelled out so that the lambda gives a reference to the element; a
        // deduced one would copy each Value. Lists and sets convert into each other here.
        return Sequence(t, elements.size(), [&elements](size_t i) -> const Value& { return elements[i]; });
      }
      case Type::Kind::Map:
        if (from != Type::Kind::Map && from != Type::Kind::Object) return Fail(Required(t));
        return Entries(t, v.entries());
      case Type::Kind::Object: {
        if (from != Type::Kind::Object && from != Type::Kind::Map) return Fail(Required(t));
        for (const auto& [k, e] : v.entries()) {
          // An extra name is an error for a value built in code, whereas the JSON reader skips it.
          // No step has been added yet, so the path names the object itself.
          if (!t.attributes().count(k)) return Fail("unsupported attribute " + support::Quote(k));
        }
        return Attributes(t, [&v](const std::string& name) { return v.get(name); });
      }
      case Type::Kind::Dynamic:
        return v;
    }
    return Fail(Required(t));
  }
};

}  // namespace

namespace {

// The caller may pass no place for the structured fault; the error text is returned either way.
support::Result<Value> Failed(DecodeFault fault_found, DecodeFault* fault, std::string error) {
  if (fault) *fault = std::move(fault_found);
  return support::Result<Value>::Error(std::move(error));
}

// A fault at the top, of the bytes rather than of a value.
support::Result<Value> Failed(DecodeFault* fault, const std::string& error) {
  return Failed(MakeFault(kMalformed, {}, error), fault, error);
}

// A refused value has a fault with a path. Without one the trouble lies in the bytes, and the
// fault is made for the top, with a general text if the parser left none.
support::Result<Value> DecoderFailed(const Decoder& decoder, DecodeFault* fault) {
  if (decoder.fault()) return Failed(*decoder.fault(), fault, decoder.error());
  return Failed(fault, decoder.error().empty() ? "malformed msgpack data" : decoder.error());
}

}  // namespace

support::Result<Value> DecodeMsgpack(std::string_view bytes, const Type& type) {
  return DecodeMsgpack(bytes, type, nullptr);
}

namespace {

// Shared by decoding and checking, so both accept the same bytes and give the same errors. With
// `build` false, success carries no usable value.
support::Result<Value> Parse(std::string_view bytes, const Type& type, bool build, DecodeFault* fault) {
  if (bytes.empty()) return Failed(fault, "no msgpack data");
  Decoder decoder(type, build);
  size_t off = 0;
  bool parsed = false;
  try {
    parsed = msgpack::parse(bytes.data(), bytes.size(), off, decoder);
  } catch (const std::bad_alloc&) {
    return Failed(fault, "msgpack data too large");
  } catch (const std::exception&) {
    return DecoderFailed(decoder, fault);
  }
  if (!parsed || !decoder.done()) return DecoderFailed(decoder, fault);
  // The parser stops after one value and leaves in `off` how far it got. For the bytes c0 c0 that
  // is 1 of 2, so the second nil is refused as surplus.
  if (off != bytes.size()) return Failed(fault, "unexpected data after the msgpack value");
  return std::move(decoder.result());
}

}  // namespace

support::Result<Value> DecodeMsgpack(std::string_view bytes, const Type& type, DecodeFault* fault) {
  return Parse(bytes, type, true, fault);
}

support::Error CheckMsgpack(std::string_view bytes, const Type& type, DecodeFault* fault) {
  support::Result<Value> r = Parse(bytes, type, false, fault);
  if (r.ok()) return std::nullopt;
  return r.error();
}

std::string EncodeMsgpack(const Value& v) {
  // Measured first: a large state grown by doubling would need up to three
  // times its size while the last copy is made.
  CountingSink counter;
  msgpack::packer<CountingSink> measure(counter);
  Encode(v, measure);
  std::string out;
  out.reserve(counter.size);
  StringSink sink{&out};
  msgpack::packer<StringSink> pk(sink);
  // Both passes pack the same value by the same code, so the measured size is exact and the
  // appends do not have to grow the string.
  Encode(v, pk);
  return out;
}

support::Result<Value> DecodeJsonState(std::string_view json, const Type& type) {
  return DecodeJsonState(json, type, nullptr);
}

support::Result<Value> DecodeJsonState(std::string_view json, const Type& type, DecodeFault* fault) {
  // JsonStateDecoder has no depth limit of its own, so this test is what bounds its stack. It
  // counts brackets in skipped attributes as well.
  if (!JsonDepthWithin(json, kMaxValueDepth)) return Failed(fault, "the value is nested too deeply");
  JsonStateDecoder decoder(type);
  bool parsed = false;
  try {
    parsed = Json::sax_parse(json.begin(), json.end(), &decoder);
  } catch (const std::exception&) {
    parsed = false;
  }
  // Tested before the decoder's fault, so broken JSON is reported as such even when a wrong value
  // came earlier in the text. By default sax_parse also requires that nothing follows the
  // document.
  if (!parsed) return Failed(fault, "malformed JSON state");
  if (decoder.fault()) return Failed(*decoder.fault(), fault, decoder.error());
  return std::move(decoder.result());
}

support::Result<Value> Conform(const Value& v, const Type& type) {
  Conformer c;
  auto out = c.Run(v, type);
  // Only the text is passed on; the structured fault that the walker holds is dropped with it.
  if (!out) return support::Result<Value>::Error(c.error());
  return std::move(*out);
}

}  // namespace framework
