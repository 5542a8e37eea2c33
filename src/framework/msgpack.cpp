#include "framework/msgpack.h"

#include <algorithm>
#include <functional>
#include <limits>
#include <msgpack.hpp>
#include <new>
#include <optional>
#include <utility>
#include <vector>

#include "framework/number_text.h"
#include "framework/typed_walk.h"
#include "support/goformat.h"

namespace framework {

namespace {

using namespace internal;

// ---- msgpack decoding ----

constexpr int8_t kRefinedUnknownExt = 12;

// Builds the value while msgpack-cxx walks the bytes, so that no
// intermediate tree is built and no claimed length allocates anything
// before its bytes are there.
class Decoder {
 public:
  // `build`: false only checks the bytes, by the same rules, and builds nothing.
  Decoder(const Type& root, bool build, size_t input_size)
      : root_(root), build_(build), unclaimed_(input_size) {
    frames_.reserve(8);
  }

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
    if (t.kind() == Type::Kind::String) return Deliver(build_ ? Value::String(std::string(s)) : Value());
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
    int8_t ext_type = size > 0 ? static_cast<int8_t>(v[0]) : int8_t{0};
    uint32_t payload = size > 0 ? size - 1 : 0;
    if (payload > 1 && ext_type != kRefinedUnknownExt) return Fail("unsupported extension type");
    return Deliver(Value::Unknown(Expected()));
  }

  bool start_array(uint32_t n) {
    if (InKey()) return Fail("a string key is required");
    const Type& t = Expected();
    if (t.kind() != Type::Kind::List && t.kind() != Type::Kind::Set) return Fail(Required(t));
    if (frames_.size() >= static_cast<size_t>(kMaxValueDepth)) return Fail("the value is nested too deeply");
    Frame f;
    f.type = &t;
    if (build_) f.elements.reserve(Claim(f, n, MinEncodedSize(t.element())));
    frames_.push_back(std::move(f));
    return true;
  }
  bool start_array_item() { return true; }
  bool end_array_item() {
    ++frames_.back().index;
    return true;
  }
  bool end_array() {
    Frame f = std::move(frames_.back());
    frames_.pop_back();
    unclaimed_ += f.claimed;
    if (!build_) return Deliver(Value());
    const Type& element = f.type->element();
    if (f.type->kind() == Type::Kind::Set) return Deliver(Value::Set(element, std::move(f.elements)));
    return Deliver(Value::List(element, std::move(f.elements)));
  }

  bool start_map(uint32_t n) {
    if (InKey()) return Fail("a string key is required");
    const Type& t = Expected();
    if (t.kind() != Type::Kind::Map && t.kind() != Type::Kind::Object) return Fail(Required(t));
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
      if (t.kind() == Type::Kind::Object) {
        // A vector kept from object to object: one allocation per object, its block.
        if (!spare_values_.empty()) {
          f.values = std::move(spare_values_.back());
          spare_values_.pop_back();
        }
        f.values.resize(n);
      } else {
        // A key and a value: two bytes at least.
        f.entries.reserve(Claim(f, n, 2));
      }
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
      if (std::adjacent_find(keys.begin(), keys.end(), std::greater_equal<>()) != keys.end()) {
        std::sort(keys.begin(), keys.end());
        auto twice = std::adjacent_find(keys.begin(), keys.end());
        if (twice != keys.end()) return Duplicate(*twice);
      }
      frames_.pop_back();
      return Deliver(Value());
    }
    const Type& type = *top.type;
    if (type.kind() == Type::Kind::Object) {
      if (top.duplicate) return Duplicate(*top.duplicate);
      std::vector<Value> values = std::move(top.values);
      frames_.pop_back();
      Value object = Value::ObjectValues(type, std::move(values));
      values.clear();
      spare_values_.push_back(std::move(values));
      return Deliver(std::move(object));
    }
    unclaimed_ += top.claimed;
    Entries entries;
    std::string duplicate;
    if (!Entries::FromPairs(std::move(top.entries), entries, duplicate)) return Duplicate(duplicate);
    frames_.pop_back();
    return Deliver(Value::MapEntries(type.element(), std::move(entries)));
  }

  void parse_error(size_t, size_t) {
    if (error_.empty()) error_ = "malformed msgpack data";
  }
  void insufficient_bytes(size_t, size_t) {
    if (error_.empty()) error_ = "msgpack data ends too early";
  }
  bool referenced() const { return false; }
  void set_referenced(bool) {}

  bool done() const { return done_; }
  const std::string& error() const { return error_; }
  // Set when a visitor refused a value; parse errors leave it empty.
  const std::optional<DecodeFault>& fault() const { return fault_; }
  Value& result() { return result_; }

 private:
  struct Frame {
    const Type* type = nullptr;  // list, set, map or object
    std::vector<Value> elements;
    std::vector<Entries::value_type> entries;  // of a map: sorted and checked for duplicates at the end
    // An object's values by the place of their attribute in the type. Keys
    // that come in the type's order cannot repeat; once one comes out of
    // order, the attributes seen are marked, and the least key that came
    // twice is reported at the end, as for a map.
    std::vector<Value> values;
    size_t attribute_index = 0;
    size_t next_index = 0;
    std::vector<bool> seen;
    std::optional<std::string> duplicate;
    size_t index = 0;
    size_t claimed = 0;  // bytes of the input, for the members reserved
    bool in_key = false;
    std::string_view key;              // into the input, which outlives the decoding
    const Type* value_type = nullptr;  // of the current entry
    const std::string* attribute_name = nullptr;
    std::map<std::string, Type>::const_iterator next_attribute;
  };

  // The members to reserve for a collection that claims `n` of them, each
  // at least `min_size` bytes long. The length is exact in any message
  // that decodes, and room for it all at once saves growing by copies; but
  // a claim is not trusted beyond the input: the collections still open
  // together reserve no more members than the input's bytes could hold.
  size_t Claim(Frame& f, uint32_t n, size_t min_size) {
    const size_t members = std::min<size_t>(n, unclaimed_ / min_size);
    f.claimed = members * min_size;
    unclaimed_ -= f.claimed;
    return members;
  }

  // The fewest bytes that encode a value of the type: an object's keys are
  // its attribute names, each value at least a nil.
  static size_t MinEncodedSize(const Type& t) {
    if (t.kind() != Type::Kind::Object) return 1;
    size_t size = 1;
    for (const auto& [name, type] : t.attributes()) size += 1 + name.size() + 1;
    return size;
  }

  bool InKey() const { return !frames_.empty() && frames_.back().in_key; }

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
      size_t index = f.next_index;
      if (it == attrs.end() || it->first != k) {
        it = attrs.find(std::string(k));
        if (it == attrs.end()) return Fail("unsupported attribute " + support::Quote(k));
        index = f.type->attribute_index(k);
        if (build_ && f.seen.empty()) {
          f.seen.assign(attrs.size(), false);
          std::fill_n(f.seen.begin(), static_cast<std::ptrdiff_t>(f.next_index), true);
        }
      }
      if (!f.seen.empty()) {
        if (f.seen[index] && (!f.duplicate || k < *f.duplicate)) f.duplicate = std::string(k);
        f.seen[index] = true;
      }
      f.attribute_index = index;
      f.next_index = index + 1;
      f.next_attribute = std::next(it);
      f.attribute_name = &it->first;
      f.value_type = &it->second;
    } else {
      f.value_type = &f.type->element();
    }
    return true;
  }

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
      f.values[f.attribute_index] = std::move(v);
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

  bool Fail(const std::string& message, DecodeFault::Kind kind = kMalformed) {
    AttributePath path;
    for (const Frame& f : frames_) {
      if (f.type->kind() == Type::Kind::List || f.type->kind() == Type::Kind::Set) {
        path.Push(IndexStep(f.index));
      } else if (!f.in_key) {
        path.Push(f.type->kind() == Type::Kind::Object ? AttributeStep(std::string(f.key))
                                                       : KeyStep(std::string(f.key)));
      }
    }
    // A fault in a key belongs to the map or object that holds it.
    error_ = WithPath(path, message);
    fault_ = MakeFault(kind, std::move(path), message);
    return false;
  }

  const Type& root_;
  bool build_;
  size_t unclaimed_;                              // bytes of the input no open collection has claimed
  std::vector<std::vector<Value>> spare_values_;  // emptied, with their room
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

struct CountingSink {
  size_t size = 0;
  void write(const char*, size_t n) { size += n; }
};

template <typename Sink>
void Encode(const Value& v, msgpack::packer<Sink>& pk) {
  if (v.is_null()) {
    pk.pack_nil();
    return;
  }
  if (v.is_unknown()) {
    static const char kZero = 0;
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
      pk.pack_int64(v.as_int());
      return;
    case Type::Kind::String: {
      const std::string_view s = v.as_string();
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

support::Result<Value> DecoderFailed(const Decoder& decoder, DecodeFault* fault) {
  if (decoder.fault()) return Failed(*decoder.fault(), fault, decoder.error());
  return Failed(fault, decoder.error().empty() ? "malformed msgpack data" : decoder.error());
}

}  // namespace

support::Result<Value> DecodeMsgpack(std::string_view bytes, const Type& type) {
  return DecodeMsgpack(bytes, type, nullptr);
}

namespace {

support::Result<Value> Parse(std::string_view bytes, const Type& type, bool build, DecodeFault* fault) {
  if (bytes.empty()) return Failed(fault, "no msgpack data");
  Decoder decoder(type, build, bytes.size());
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
  Encode(v, pk);
  return out;
}

}  // namespace framework
