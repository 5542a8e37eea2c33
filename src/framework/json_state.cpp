#include "framework/json_state.h"

#include <algorithm>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <utility>
#include <vector>

#include "framework/json_events.h"
#include "framework/number_text.h"
#include "framework/typed_walk.h"

namespace framework {

namespace {

using namespace internal;

// Nesting depth of a JSON text, counted before parsing so that hostile
// input cannot make the parser or the decoder recurse without bound.
bool JsonDepthWithin(std::string_view json, int limit) {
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

// Builds the value while nlohmann's parser reads the text, so that a large
// state is never held as a document as well. Attributes the type no longer
// has are skipped; missing ones are null. After the first fault the rest of
// the text is still parsed, because malformed JSON is reported before any
// fault of a value.
const char kUndeclared[] = "values of undeclared type are not supported";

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
    if (t.kind() == Type::Kind::String) return Deliver(Value::String(v ? "true" : "false"));
    return Fail(Required(t));
  }
  bool number_integer(Json::number_integer_t v) {
    if (Skipping()) return true;
    const Type& t = Expected();
    if (t.kind() == Type::Kind::Dynamic) return Fail(kUndeclared);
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
    if (t.kind() == Type::Kind::String) return Deliver(Value::String(Json(v).dump()));
    if (t.kind() != Type::Kind::Number) return Fail(Required(t));
    int64_t i = 0;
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
        skipped_.SkipNext();  // an attribute the schema no longer has
        return true;
      }
      f.value_type = &it->second;
      f.attribute_index = f.type->attribute_index(k);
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
    if (f.type->kind() == Type::Kind::Object)
      return Deliver(Value::ObjectValues(*f.type, std::move(f.values)));
    return Deliver(Value::MapEntries(f.type->element(), LastOfEach(std::move(f.entries))));
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

  const std::optional<DecodeFault>& fault() const { return fault_; }
  const std::string& error() const { return error_; }
  Value& result() { return result_; }

 private:
  struct Frame {
    const Type* type = nullptr;  // list, set, map or object
    std::vector<Value> elements;
    std::vector<Entries::value_type> entries;  // of a map
    // An object's values by the place of their attribute: null until given,
    // the last given kept.
    std::vector<Value> values;
    size_t attribute_index = 0;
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
    if (t.kind() == Type::Kind::Object) {
      f.values.reserve(t.attributes().size());
      for (const auto& [name, type] : t.attributes()) f.values.push_back(Value::Null(type));
    }
    frames_.push_back(std::move(f));
    return true;
  }

  // Whether the event belongs to a value that is not read: one under an
  // attribute the type lacks, or anything after a fault. `nesting` is +1 for
  // the start of a container and -1 for its end.
  bool Skipping(int nesting = 0) { return skipped_.Skipping(nesting) || fault_.has_value(); }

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
    } else if (f.type->kind() == Type::Kind::Object) {
      f.values[f.attribute_index] = std::move(v);
    } else {
      f.entries.emplace_back(std::move(f.key), std::move(v));
    }
    return true;
  }

  static Entries LastOfEach(std::vector<Entries::value_type> pairs) {
    Entries out;
    std::string duplicate;
    Entries::FromPairs(internal::LastOfEach(std::move(pairs)), out, duplicate);
    return out;
  }

  // Records the fault and reads on, skipping the rest.
  bool Fail(const std::string& message, DecodeFault::Kind kind = kMalformed) {
    AttributePath path;
    for (const Frame& f : frames_) {
      if (f.type->kind() == Type::Kind::List || f.type->kind() == Type::Kind::Set) {
        path.Push(IndexStep(f.elements.size()));
      } else {
        path.Push(f.type->kind() == Type::Kind::Object ? AttributeStep(f.key) : KeyStep(f.key));
      }
    }
    error_ = WithPath(path, message);
    fault_ = MakeFault(kind, std::move(path), message);
    return true;
  }

  const Type& root_;
  std::vector<Frame> frames_;
  Value result_;
  internal::SkippedValue skipped_;
  std::string error_;
  std::optional<DecodeFault> fault_;
};

}  // namespace

support::Result<Value> DecodeJsonState(std::string_view json, const Type& type) {
  return DecodeJsonState(json, type, nullptr);
}

support::Result<Value> DecodeJsonState(std::string_view json, const Type& type, DecodeFault* fault) {
  if (!JsonDepthWithin(json, kMaxValueDepth)) return Failed(fault, "the value is nested too deeply");
  JsonStateDecoder decoder(type);
  if (!internal::ParseJsonEvents(json, &decoder)) return Failed(fault, "malformed JSON state");
  if (decoder.fault()) return Failed(*decoder.fault(), fault, decoder.error());
  return std::move(decoder.result());
}

}  // namespace framework
