#include "framework/state_transcode.h"

#include <algorithm>
#include <iterator>
#include <limits>
#include <msgpack.hpp>
#include <nlohmann/json.hpp>
#include <utility>
#include <vector>

#include "framework/decode_fault.h"
#include "framework/json_events.h"
#include "framework/number_text.h"

namespace framework {
namespace {

using Json = nlohmann::json;

struct Sink {
  std::string* out;
  void write(const char* data, size_t n) { out->append(data, n); }
};

constexpr char kNil = '\xc0';
constexpr char kEmptyArray = '\x90';

// The decoder's rules for the values it accepts, each value written as
// EncodeMsgpack writes it; anything else stops the parse, and the caller
// leaves the text to the decoder. Attributes are kept in the order of the
// type, which is the order of the encoded keys; of a key given twice the
// last value counts.
class Transcoder {
 public:
  Transcoder(const Block& block, const Type& type, std::string& out)
      : root_block_(block), root_(type), out_(out) {}

  bool null() {
    return Skipping() || Scalar([](auto& pk) { pk.pack_nil(); });
  }
  bool boolean(bool v) {
    if (Skipping()) return true;
    switch (Expected().kind()) {
      case Type::Kind::Bool:
        return Scalar([v](auto& pk) { v ? pk.pack_true() : pk.pack_false(); });
      case Type::Kind::String:
        return String(v ? "true" : "false");
      default:
        return false;
    }
  }
  bool number_integer(Json::number_integer_t v) { return Skipping() || Integer(v); }
  bool number_unsigned(Json::number_unsigned_t v) {
    if (Skipping()) return true;
    if (Expected().kind() == Type::Kind::String) return String(std::to_string(v));
    if (v > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return false;
    return Integer(static_cast<int64_t>(v));
  }
  bool number_float(Json::number_float_t v, const std::string&) {
    if (Skipping()) return true;
    if (Expected().kind() == Type::Kind::String) return String(Json(v).dump());
    int64_t i = 0;
    return Expected().kind() == Type::Kind::Number && !internal::FloatToInt(v, i) && Integer(i);
  }
  bool string(std::string& v) {
    if (Skipping()) return true;
    switch (Expected().kind()) {
      case Type::Kind::String:
        return String(v);
      case Type::Kind::Bool:
        if (v != "true" && v != "false") return false;
        return boolean(v == "true");
      case Type::Kind::Number: {
        int64_t i = 0;
        return !internal::ParseDecimal(v, i) && Integer(i);
      }
      default:
        return false;
    }
  }
  bool binary(Json::binary_t&) { return Skipping(); }

  bool start_array(std::size_t) {
    if (!Deeper()) return false;
    if (Skipping(+1)) return true;
    if (Expected().kind() != Type::Kind::List) return false;  // a set is left to the decoder
    Frame f;
    f.type = &Expected();
    f.element_block = ElementBlock();
    frames_.push_back(std::move(f));
    return true;
  }
  bool end_array() { return Close(); }

  bool start_object(std::size_t) {
    if (!Deeper()) return false;
    if (Skipping(+1)) return true;
    const Type& t = Expected();
    if (t.kind() != Type::Kind::Object && t.kind() != Type::Kind::Map) return false;
    Frame f;
    f.type = &t;
    f.block = ObjectBlock();
    if (t.kind() == Type::Kind::Object) f.slots.resize(t.attributes().size());
    frames_.push_back(std::move(f));
    return true;
  }
  bool key(std::string& k) {
    if (Skipping()) return true;
    Frame& f = frames_.back();
    if (f.type->kind() == Type::Kind::Map) {
      f.entry = &f.entries.emplace_back(std::move(k), std::string());
      return true;
    }
    auto it = f.type->attributes().find(k);
    if (it == f.type->attributes().end()) {
      skipped_.SkipNext();  // an attribute the schema no longer has
      return true;
    }
    f.slot = static_cast<size_t>(std::distance(f.type->attributes().begin(), it));
    f.value_type = &it->second;
    f.slots[f.slot].clear();
    return true;
  }
  bool end_object() { return Close(); }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

 private:
  struct Frame {
    const Type* type = nullptr;            // list, map or object
    const Block* block = nullptr;          // of an object that is a block's
    const Block* element_block = nullptr;  // of a list that holds a block's objects
    uint32_t count = 0;                    // list elements
    std::string bytes;                     // the elements, encoded
    std::vector<std::string> slots;  // object attributes in the type's order, encoded; empty if unwritten
    size_t slot = 0;
    const Type* value_type = nullptr;                          // of the current attribute
    std::vector<std::pair<std::string, std::string>> entries;  // a map's, as written
    std::pair<std::string, std::string>* entry = nullptr;
  };

  static const NestedBlock* FindBlock(const Block& block, const std::string& name) {
    for (const NestedBlock& b : block.blocks) {
      if (b.name == name) return &b;
    }
    return nullptr;
  }

  template <typename Packer>
  static void PackString(Packer& pk, const std::string& k) {
    pk.pack_str(static_cast<uint32_t>(k.size()));
    pk.pack_str_body(k.data(), static_cast<uint32_t>(k.size()));
  }

  // The decoder refuses text nested deeper than this before it reads it.
  bool Deeper() { return ++depth_ <= kMaxValueDepth; }

  // Whether the event belongs to a value under an attribute the type lacks.
  bool Skipping(int nesting = 0) { return skipped_.Skipping(nesting); }

  const Type& Expected() const {
    if (frames_.empty()) return root_;
    const Frame& f = frames_.back();
    if (f.type->kind() == Type::Kind::List) return f.type->element();
    if (f.type->kind() == Type::Kind::Map) return f.type->element();
    return *f.value_type;
  }

  // The block of the object about to be read, if it is a block's.
  const Block* ObjectBlock() const {
    if (frames_.empty()) return &root_block_;
    const Frame& f = frames_.back();
    return f.type->kind() == Type::Kind::List ? f.element_block : nullptr;
  }

  // The block whose objects the list about to be read holds, if any.
  const NestedBlock* NestedHere() const {
    if (frames_.empty()) return nullptr;
    const Frame& f = frames_.back();
    if (f.type->kind() != Type::Kind::Object || !f.block) return nullptr;
    auto it = f.type->attributes().begin();
    std::advance(it, static_cast<std::ptrdiff_t>(f.slot));
    return FindBlock(*f.block, it->first);
  }
  const Block* ElementBlock() const {
    const NestedBlock* b = NestedHere();
    return b ? &b->block : nullptr;
  }

  // Where the value being read is written.
  std::string& Target() {
    if (frames_.empty()) return out_;
    Frame& f = frames_.back();
    switch (f.type->kind()) {
      case Type::Kind::List:
        ++f.count;
        return f.bytes;
      case Type::Kind::Map:
        return f.entry->second;
      default:
        return f.slots[f.slot];
    }
  }

  // Writes the container just read where its value goes.
  bool Close() {
    --depth_;
    if (Skipping(-1)) return true;
    Frame f = std::move(frames_.back());
    frames_.pop_back();
    std::string& to = Target();
    Sink sink{&to};
    msgpack::packer<Sink> pk(sink);
    if (f.type->kind() == Type::Kind::List) {
      pk.pack_array(f.count);
      to += f.bytes;
      return true;
    }
    if (f.type->kind() == Type::Kind::Map) {
      std::vector<std::pair<std::string, std::string>> entries = internal::LastOfEach(std::move(f.entries));
      pk.pack_map(static_cast<uint32_t>(entries.size()));
      for (const auto& [k, v] : entries) {
        PackString(pk, k);
        to += v;
      }
      return true;
    }
    pk.pack_map(static_cast<uint32_t>(f.slots.size()));
    size_t i = 0;
    for (const auto& [name, type] : f.type->attributes()) {
      PackString(pk, name);
      std::string& slot = f.slots[i++];
      // Finished: a block left null, or never written, is empty.
      if (slot.empty() || slot == std::string_view(&kNil, 1)) {
        to += f.block && FindBlock(*f.block, name) ? kEmptyArray : kNil;
      } else {
        to += slot;
      }
    }
    return true;
  }

  template <typename Write>
  bool Scalar(Write write) {
    Sink sink{&Target()};
    msgpack::packer<Sink> pk(sink);
    write(pk);
    return true;
  }
  bool Integer(int64_t v) {
    const Type::Kind kind = Expected().kind();
    if (kind == Type::Kind::String) return String(std::to_string(v));
    if (kind != Type::Kind::Number) return false;
    return Scalar([v](auto& pk) { pk.pack_int64(v); });
  }
  bool String(const std::string& s) {
    if (Expected().kind() != Type::Kind::String) return false;
    return Scalar([&s](auto& pk) { PackString(pk, s); });
  }

  const Block& root_block_;
  const Type& root_;
  std::string& out_;
  std::vector<Frame> frames_;
  int depth_ = 0;
  internal::SkippedValue skipped_;
};

}  // namespace

std::optional<std::string> TranscodeJsonState(std::string_view json, const Block& block, const Type& type) {
  std::string out;
  Transcoder transcoder(block, type, out);
  if (!internal::ParseJsonEvents(json, &transcoder)) return std::nullopt;
  return out;
}

}  // namespace framework
