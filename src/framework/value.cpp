#include "framework/value.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

#include "support/goformat.h"

namespace framework {

namespace {

const Type& DynamicType() {
  static const Type kDynamic;
  return kDynamic;
}

const std::vector<Value>& EmptyElements() {
  static const std::vector<Value> kEmpty;
  return kEmpty;
}

const Entries& EmptyEntries() {
  static const Entries kEmpty;
  return kEmpty;
}

const std::map<std::string, Type>& EmptyAttributes() {
  static const std::map<std::string, Type> kEmpty;
  return kEmpty;
}

void AppendTypeJson(const Type& t, std::string& out) {
  switch (t.kind()) {
    case Type::Kind::Dynamic:
      out += "\"dynamic\"";
      return;
    case Type::Kind::Bool:
      out += "\"bool\"";
      return;
    case Type::Kind::Number:
      out += "\"number\"";
      return;
    case Type::Kind::String:
      out += "\"string\"";
      return;
    case Type::Kind::List:
    case Type::Kind::Set:
    case Type::Kind::Map:
      out += t.kind() == Type::Kind::List  ? "[\"list\","
             : t.kind() == Type::Kind::Set ? "[\"set\","
                                           : "[\"map\",";
      AppendTypeJson(t.element(), out);
      out += ']';
      return;
    case Type::Kind::Object: {
      out += "[\"object\",{";
      bool first = true;
      for (const auto& [name, type] : t.attributes()) {
        if (!first) out += ',';
        first = false;
        // Attribute names are identifiers; quote them anyway so that the
        // document stays valid JSON whatever a schema declares.
        out += '"';
        for (char c : name) {
          unsigned char u = static_cast<unsigned char>(c);
          if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
          } else if (u < 0x20) {
            static const char kHex[] = "0123456789abcdef";
            out += "\\u00";
            out += kHex[u >> 4];
            out += kHex[u & 0xf];
          } else {
            out += c;
          }
        }
        out += "\":";
        AppendTypeJson(type, out);
      }
      out += "}]";
      return;
    }
  }
}

template <typename T>
int Cmp(const T& a, const T& b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}

}  // namespace

// ---- Type ----

struct alignas(8) Type::Node : Counted {
  Node(Type e, std::map<std::string, Type> a) : element(std::move(e)), attributes(std::move(a)) {}
  Type element;
  std::map<std::string, Type> attributes;
  std::vector<std::string> names;  // of the attributes, in order, side by side for lookups
};

Type Type::Make(Kind kind, Node* node) {
  Type t;
  t.bits_ = reinterpret_cast<uintptr_t>(node) | static_cast<uintptr_t>(kind);
  return t;
}

const Type::Node* Type::node() const { return static_cast<const Node*>(counted()); }

void Type::Destroy(const Counted* node) noexcept { delete static_cast<const Node*>(node); }

Type Type::Bool() { return Make(Kind::Bool, nullptr); }
Type Type::Number() { return Make(Kind::Number, nullptr); }
Type Type::String() { return Make(Kind::String, nullptr); }
Type Type::List(Type element) { return Make(Kind::List, new Node(std::move(element), {})); }
Type Type::Set(Type element) { return Make(Kind::Set, new Node(std::move(element), {})); }
Type Type::Map(Type element) { return Make(Kind::Map, new Node(std::move(element), {})); }

Type Type::Object(std::map<std::string, Type> attributes) {
  Node* node = new Node(Type(), std::move(attributes));
  node->names.reserve(node->attributes.size());
  for (const auto& [name, type] : node->attributes) node->names.push_back(name);
  return Make(Kind::Object, node);
}

const std::string* Type::AttributeNames() const {
  const Node* n = node();
  return n && kind() == Kind::Object && !n->names.empty() ? n->names.data() : nullptr;
}

const Type& Type::element() const {
  const Node* n = node();
  return n && is_collection() ? n->element : DynamicType();
}

const std::map<std::string, Type>& Type::attributes() const {
  const Node* n = node();
  return n && kind() == Kind::Object ? n->attributes : EmptyAttributes();
}

size_t Type::attribute_index(std::string_view name) const {
  const Node* n = node();
  if (!n || kind() != Kind::Object) return 0;
  auto it = std::lower_bound(n->names.begin(), n->names.end(), name,
                             [](const std::string& a, std::string_view b) { return a < b; });
  return it != n->names.end() && *it == name ? static_cast<size_t>(it - n->names.begin()) : n->names.size();
}

std::string Type::ToJson() const {
  std::string out;
  AppendTypeJson(*this, out);
  return out;
}

bool Type::operator==(const Type& other) const {
  if (kind() != other.kind()) return false;
  switch (kind()) {
    case Kind::List:
    case Kind::Set:
    case Kind::Map:
      return bits_ == other.bits_ || element() == other.element();
    case Kind::Object:
      return bits_ == other.bits_ || attributes() == other.attributes();
    default:
      return true;
  }
}

// ---- Value ----

static_assert(sizeof(Value) == 24, "a value stays three words: large states hold millions");

template <typename Contents>
struct Value::Holder : Payload {
  explicit Holder(Contents c) : contents(std::move(c)) {}
  Contents contents;
};

template <typename Contents>
Value::Payload* Value::Hold(Contents contents) {
  return new Holder<Contents>(std::move(contents));
}

static_assert(sizeof(Entries) == 24,
              "an object's block header stays three words: large states hold millions");

namespace {

size_t RoomFor(size_t n, bool with_keys) {
  return n * (sizeof(Value) + (with_keys ? sizeof(std::string) : 0));
}

}  // namespace

Value::Payload* Value::EntriesBlock(size_t n, bool with_keys, Entries*& entries, Value*& storage) {
  void* raw = ::operator new(sizeof(Entries) + RoomFor(n, with_keys));
  entries = new (raw) Entries();
  storage = reinterpret_cast<Value*>(entries + 1);
  return entries;
}

// Entries go into one block with their values: one allocation per object.
template <>
Value::Payload* Value::Hold<Entries>(Entries contents) {
  Entries* entries = nullptr;
  Value* storage = nullptr;
  Payload* block = EntriesBlock(contents.size(), contents.has_keys(), entries, storage);
  contents.MoveInto(entries, storage);
  return block;
}

Value::Payload* Value::CopiedEntries(const Entries& from) {
  Entries* entries = nullptr;
  Value* storage = nullptr;
  const size_t n = from.size();
  Payload* block = EntriesBlock(n, from.has_keys(), entries, storage);
  for (size_t i = 0; i < n; ++i) new (storage + i) Value(from.values()[i]);
  if (from.has_keys()) {
    auto* keys = reinterpret_cast<std::string*>(storage + n);
    for (size_t i = 0; i < n; ++i) new (keys + i) std::string(from.stored_keys()[i]);
  }
  entries->size_ = from.size_;
  entries->set_storage(storage, true, from.has_keys());
  entries->object_ = from.object_;
  return block;
}

template <typename Contents>
const Contents& Value::Held() const {
  if constexpr (std::is_same_v<Contents, Entries>) {
    return *static_cast<const Entries*>(payload());
  } else {
    return static_cast<const Holder<Contents>*>(payload())->contents;
  }
}

namespace {

bool HoldsElements(const Type& t) { return t.kind() == Type::Kind::List || t.kind() == Type::Kind::Set; }
bool HoldsEntries(const Type& t) { return t.kind() == Type::Kind::Map || t.kind() == Type::Kind::Object; }

}  // namespace

void Value::Destroy() noexcept {
  if (type_.kind() == Type::Kind::String) {
    delete static_cast<Holder<std::string>*>(payload());
  } else if (HoldsElements(type_)) {
    delete static_cast<Holder<std::vector<Value>>*>(payload());
  } else {
    auto* block = static_cast<Entries*>(payload());
    block->~Entries();
    ::operator delete(block);
  }
}

Value Value::Null(Type type) {
  Value v;
  v.type_ = std::move(type);
  return v;
}

Value Value::Unknown(Type type) {
  Value v;
  v.type_ = std::move(type);
  v.state_ = State::Unknown;
  v.wholly_known_ = false;
  return v;
}

Value Value::Bool(bool b) {
  Value v;
  v.type_ = Type::Bool();
  v.state_ = State::Known;
  v.small_ = b ? 1 : 0;
  return v;
}

Value Value::Int(int64_t i) {
  Value v;
  v.type_ = Type::Number();
  v.state_ = State::Known;
  v.set_word(i);
  return v;
}

Value Value::String(std::string s) {
  Value v;
  v.type_ = Type::String();
  if (s.size() <= kInlineText) {
    std::memcpy(v.data_, s.data(), s.size());
    v.small_ = static_cast<uint8_t>(s.size() + 1);
  } else {
    v.set_payload(Hold(std::move(s)));
  }
  v.state_ = State::Known;
  return v;
}

Value Value::List(Type element, std::vector<Value> elements) {
  Value v;
  v.type_ = Type::List(std::move(element));
  for (const Value& e : elements) v.wholly_known_ = v.wholly_known_ && e.wholly_known_;
  v.set_payload(Hold(std::move(elements)));
  v.state_ = State::Known;
  return v;
}

Value Value::Set(Type element, std::vector<Value> elements) {
  Value v;
  v.type_ = Type::Set(std::move(element));
  std::sort(elements.begin(), elements.end(),
            [](const Value& a, const Value& b) { return Compare(a, b) < 0; });
  // Like Terraform, only elements that are wholly known can be the same
  // element; each unknown one stays distinct.
  auto last = std::unique(elements.begin(), elements.end(), [](const Value& a, const Value& b) {
    return a.wholly_known_ && b.wholly_known_ && Compare(a, b) == 0;
  });
  elements.erase(last, elements.end());
  for (const Value& e : elements) v.wholly_known_ = v.wholly_known_ && e.wholly_known_;
  v.set_payload(Hold(std::move(elements)));
  v.state_ = State::Known;
  return v;
}

Value Value::Map(Type element, std::map<std::string, Value> entries) {
  return MapEntries(std::move(element), Entries(std::move(entries)));
}

Value Value::MapEntries(Type element, Entries entries) {
  entries.StoreKeys();
  Value v;
  v.type_ = Type::Map(std::move(element));
  for (const Value* e = entries.values_begin(); e != entries.values_end(); ++e) {
    v.wholly_known_ = v.wholly_known_ && e->wholly_known_;
  }
  v.set_payload(Hold(std::move(entries)));
  v.state_ = State::Known;
  return v;
}

Value Value::Object(std::map<std::string, Value> attributes) {
  std::map<std::string, Type> types;
  for (const auto& [name, a] : attributes) types.emplace_hint(types.end(), name, a.type());
  return ObjectEntries(Type::Object(std::move(types)), Entries(std::move(attributes)));
}

Value Value::Object(Type object_type, std::map<std::string, Value> attributes) {
  // Attributes left out are null, so that the value matches its type.
  const auto& types = object_type.attributes();
  if (attributes.size() != types.size()) {
    for (const auto& [name, type] : types) attributes.try_emplace(name, Null(type));
  }
  return ObjectEntries(std::move(object_type), Entries(std::move(attributes)));
}

Value Value::ObjectEntries(Type object_type, Entries attributes) {
  // Both are sorted alike, so a complete object is confirmed in one pass,
  // or at once when the entries have the type's names already.
  if (!attributes.NamesOf(object_type)) {
    std::map<std::string, Value> filled = attributes;
    for (const auto& [name, type] : object_type.attributes()) filled.try_emplace(name, Null(type));
    attributes = Entries(std::move(filled));
  }
  // Keys the type lacks stay stored.
  if (attributes.NamesOf(object_type)) attributes.AdoptNames(object_type);
  Value v;
  v.type_ = std::move(object_type);
  for (const Value* e = attributes.values_begin(); e != attributes.values_end(); ++e) {
    v.wholly_known_ = v.wholly_known_ && e->wholly_known_;
  }
  v.set_payload(Hold(std::move(attributes)));
  v.state_ = State::Known;
  return v;
}

Value Value::ObjectValues(Type object_type, std::vector<Value>&& values) {
  if (values.size() != object_type.attributes().size()) {
    // Not one for each: paired with the names it has, the rest null.
    std::map<std::string, Value> given;
    size_t i = 0;
    for (const auto& [name, type] : object_type.attributes()) {
      if (i < values.size()) given.emplace_hint(given.end(), name, std::move(values[i++]));
    }
    return Object(std::move(object_type), std::move(given));
  }
  // One for each attribute, in the type's order: moved straight into the block.
  Value v;
  Entries* entries = nullptr;
  Value* storage = nullptr;
  v.set_payload(EntriesBlock(values.size(), false, entries, storage));
  for (size_t i = 0; i < values.size(); ++i) {
    v.wholly_known_ = v.wholly_known_ && values[i].wholly_known_;
    new (storage + i) Value(std::move(values[i]));
  }
  entries->size_ = static_cast<uint32_t>(values.size());
  entries->set_storage(storage, true, false);
  entries->object_ = object_type;
  v.type_ = std::move(object_type);
  v.state_ = State::Known;
  return v;
}

bool Value::is_wholly_known() const { return wholly_known_; }

bool Value::as_bool() const {
  return state_ == State::Known && type_.kind() == Type::Kind::Bool && small_ != 0;
}

int64_t Value::as_int() const {
  return state_ == State::Known && type_.kind() == Type::Kind::Number ? word() : 0;
}

std::string_view Value::as_string() const {
  if (state_ != State::Known || type_.kind() != Type::Kind::String) return {};
  if (small_ != 0) return {data_, static_cast<size_t>(small_ - 1)};
  return payload() ? std::string_view(Held<std::string>()) : std::string_view();
}

const std::vector<Value>& Value::elements() const {
  return HoldsElements(type_) && HasPayload() ? Held<std::vector<Value>>() : EmptyElements();
}

const Entries& Value::entries() const {
  return HoldsEntries(type_) && HasPayload() ? Held<Entries>() : EmptyEntries();
}

const Value* Value::get(std::string_view name) const {
  if (!HoldsEntries(type_) || !HasPayload()) return nullptr;
  const Entries& entries = Held<Entries>();
  auto it = entries.find(name);
  return it == entries.end() ? nullptr : &it->second;
}

// The contents to change: copied first unless this value is their only owner.
template <typename Contents>
Contents& Value::Unshared() {
  if (payload()->refs.load(std::memory_order_acquire) != 1) {
    Payload* copy = nullptr;
    if constexpr (std::is_same_v<Contents, Entries>) {
      copy = CopiedEntries(Held<Entries>());
    } else {
      copy = Hold(Held<Contents>());
    }
    Release();
    set_payload(copy);
  }
  if constexpr (std::is_same_v<Contents, Entries>) {
    return *static_cast<Entries*>(payload());
  } else {
    return static_cast<Holder<Contents>*>(payload())->contents;
  }
}

bool Value::Replace(std::string_view name, Value member) {
  if (!HoldsEntries(type_) || !HasPayload()) return false;
  const Entries& current = Held<Entries>();
  size_t at = current.Find(name);
  bool present = at != current.size();
  if (!present && type_.kind() == Type::Kind::Object) return false;
  bool was_known = !present || current.values()[at].wholly_known_;
  bool now_known = member.wholly_known_;
  const Entries* entries = &current;
  if (present) {
    Entries& unshared = Unshared<Entries>();
    unshared.values()[at] = std::move(member);
    entries = &unshared;
  } else {
    // A map gains an entry, in order among its stored keys: built again,
    // one larger.
    const size_t n = current.size();
    const std::string* keys = current.stored_keys();
    at = static_cast<size_t>(std::lower_bound(keys, keys + n, name) - keys);
    Entries grown;
    grown.Allocate(n + 1, true);
    std::string* grown_keys = grown.stored_keys();
    Value* grown_values = grown.values();
    for (size_t i = 0; i < n; ++i) {
      const size_t to = i < at ? i : i + 1;
      grown_keys[to] = keys[i];
      grown_values[to] = current.values()[i];
    }
    grown_keys[at] = std::string(name);
    grown_values[at] = std::move(member);
    Payload* block = Hold(std::move(grown));
    Release();
    set_payload(block);
    entries = &Held<Entries>();
  }
  if (!now_known) {
    wholly_known_ = false;
  } else if (!was_known) {
    wholly_known_ = std::all_of(entries->values_begin(), entries->values_end(),
                                [](const Value& e) { return e.wholly_known_; });
  }
  return true;
}

bool Value::Replace(size_t index, Value member) {
  if (type_.kind() != Type::Kind::List || !HasPayload()) return false;
  const std::vector<Value>& current = Held<std::vector<Value>>();
  if (index >= current.size()) return false;
  bool was_known = current[index].wholly_known_;
  bool now_known = member.wholly_known_;
  std::vector<Value>& elements = Unshared<std::vector<Value>>();
  elements[index] = std::move(member);
  if (!now_known) {
    wholly_known_ = false;
  } else if (!was_known) {
    wholly_known_ =
        std::all_of(elements.begin(), elements.end(), [](const Value& e) { return e.wholly_known_; });
  }
  return true;
}

bool Value::operator==(const Value& other) const {
  if (state_ != other.state_) return false;
  if (type_ != other.type_) return false;
  return state_ != State::Known || Compare(*this, other) == 0;
}

int Compare(const Value& a, const Value& b) {
  // Null before unknown before known.
  auto rank = [](const Value& v) { return v.is_null() ? 0 : v.is_unknown() ? 1 : 2; };
  if (int c = Cmp(rank(a), rank(b))) return c;
  if (int c = Cmp(static_cast<int>(a.type().kind()), static_cast<int>(b.type().kind()))) return c;
  if (!a.is_known()) return 0;
  switch (a.type().kind()) {
    case Type::Kind::Bool:
      return Cmp(a.as_bool(), b.as_bool());
    case Type::Kind::Number:
      return Cmp(a.as_int(), b.as_int());
    case Type::Kind::String: {
      int c = a.as_string().compare(b.as_string());
      return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    case Type::Kind::List:
    case Type::Kind::Set: {
      const auto& x = a.elements();
      const auto& y = b.elements();
      if (&x == &y) return 0;
      size_t n = std::min(x.size(), y.size());
      for (size_t i = 0; i < n; ++i) {
        if (int c = Compare(x[i], y[i])) return c;
      }
      return Cmp(x.size(), y.size());
    }
    case Type::Kind::Map:
    case Type::Kind::Object: {
      const auto& x = a.entries();
      const auto& y = b.entries();
      if (&x == &y) return 0;
      auto i = x.begin();
      auto j = y.begin();
      for (; i != x.end() && j != y.end(); ++i, ++j) {
        int c = i->first.compare(j->first);
        if (c != 0) return c < 0 ? -1 : 1;
        if (int d = Compare(i->second, j->second)) return d;
      }
      return Cmp(x.size(), y.size());
    }
    case Type::Kind::Dynamic:
      return 0;
  }
  return 0;
}

// ---- Entries ----

void Entries::Allocate(size_t n, bool with_keys) {
  Clear();
  if (n == 0) return;
  auto* values = static_cast<Value*>(::operator new(RoomFor(n, with_keys)));
  for (size_t i = 0; i < n; ++i) new (values + i) Value();
  if (with_keys) {
    auto* keys = reinterpret_cast<std::string*>(values + n);
    for (size_t i = 0; i < n; ++i) new (keys + i) std::string();
  }
  size_ = static_cast<uint32_t>(n);
  set_storage(values, false, with_keys);
}

void Entries::Clear() noexcept {
  Value* values = this->values();
  if (std::string* keys = stored_keys()) {
    for (size_t i = 0; i < size_; ++i) keys[i].~basic_string();
  }
  for (size_t i = 0; i < size_; ++i) values[i].~Value();
  // In a block, the block's owner frees the room.
  if (!in_block()) ::operator delete(values);
  storage_ = 0;
  size_ = 0;
  object_ = Type();
}

void Entries::MoveInto(Entries* place, Value* storage) noexcept {
  const size_t n = size_;
  for (size_t i = 0; i < n; ++i) new (storage + i) Value(std::move(values()[i]));
  if (std::string* keys = stored_keys()) {
    auto* to = reinterpret_cast<std::string*>(storage + n);
    for (size_t i = 0; i < n; ++i) new (to + i) std::string(std::move(keys[i]));
  }
  place->object_ = std::move(object_);
  place->size_ = size_;
  place->set_storage(storage, true, has_keys());
  Clear();
}

Entries::Entries(const Entries& other) : Value::Payload() {
  Allocate(other.size_, other.has_keys());
  Value* values = this->values();
  for (size_t i = 0; i < size_; ++i) values[i] = other.values()[i];
  if (std::string* keys = stored_keys()) {
    for (size_t i = 0; i < size_; ++i) keys[i] = other.stored_keys()[i];
  }
  object_ = other.object_;
}

Entries::Entries(Entries&& other) noexcept : Value::Payload() { *this = std::move(other); }

Entries& Entries::operator=(const Entries& other) {
  if (this != &other) *this = Entries(other);
  return *this;
}

Entries& Entries::operator=(Entries&& other) noexcept {
  if (this == &other) return *this;
  Clear();
  if (other.in_block()) {
    // The room belongs to the other's block: the values and keys are moved
    // out of it.
    Allocate(other.size_, other.has_keys());
    for (size_t i = 0; i < size_; ++i) values()[i] = std::move(other.values()[i]);
    if (std::string* keys = stored_keys()) {
      for (size_t i = 0; i < size_; ++i) keys[i] = std::move(other.stored_keys()[i]);
    }
    object_ = std::move(other.object_);
    other.Clear();
  } else {
    storage_ = other.storage_;
    size_ = other.size_;
    object_ = std::move(other.object_);
    other.storage_ = 0;
    other.size_ = 0;
  }
  return *this;
}

Entries::Entries(std::map<std::string, Value> entries) {
  Allocate(entries.size(), true);
  std::string* keys = stored_keys();
  Value* values = this->values();
  size_t i = 0;
  while (!entries.empty()) {
    auto node = entries.extract(entries.begin());
    keys[i] = std::move(node.key());
    values[i] = std::move(node.mapped());
    ++i;
  }
}

bool Entries::FromPairs(std::vector<value_type> pairs, Entries& out, std::string& duplicate) {
  auto by_key = [](const value_type& a, const value_type& b) { return a.first < b.first; };
  if (!std::is_sorted(pairs.begin(), pairs.end(), by_key))
    std::stable_sort(pairs.begin(), pairs.end(), by_key);
  auto twice = std::adjacent_find(pairs.begin(), pairs.end(), [](const value_type& a, const value_type& b) {
    return a.first == b.first;
  });
  if (twice != pairs.end()) {
    duplicate = twice->first;
    return false;
  }
  Entries built;
  built.Allocate(pairs.size(), true);
  std::string* keys = built.stored_keys();
  Value* values = built.values();
  for (size_t i = 0; i < pairs.size(); ++i) {
    keys[i] = std::move(pairs[i].first);
    values[i] = std::move(pairs[i].second);
  }
  out = std::move(built);
  return true;
}

size_t Entries::Find(std::string_view key) const {
  const size_t n = size_;
  if (n == 0) return 0;
  const std::string* keys = this->keys();
  // Block elements have a handful of attributes: a scan that compares
  // lengths first beats a search of string comparisons.
  if (n <= 8) {
    for (size_t i = 0; i < n; ++i) {
      const std::string& k = keys[i];
      if (k.size() == key.size() && std::string_view(k) == key) return i;
    }
    return n;
  }
  size_t lo = 0, hi = n;
  while (lo < hi) {
    size_t mid = lo + (hi - lo) / 2;
    if (std::string_view(keys[mid]) < key) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return lo < n && keys[lo] == key ? lo : n;
}

Entries::const_iterator Entries::find(std::string_view key) const { return {this, Find(key)}; }

bool Entries::NamesOf(const Type& object_type) const {
  if (!has_keys() && size_ != 0 && object_.AttributeNames() == object_type.AttributeNames()) return true;
  const auto& types = object_type.attributes();
  if (types.size() != size_) return false;
  size_t i = 0;
  for (const auto& [name, type] : types) {
    if (key(i++) != name) return false;
  }
  return true;
}

void Entries::AdoptNames(const Type& object_type) {
  object_ = object_type;
  // The keys' room stays, unused, until the values' goes.
  if (std::string* keys = stored_keys()) {
    for (size_t i = 0; i < size_; ++i) keys[i].~basic_string();
    storage_ &= ~kWithKeys;
  }
}

void Entries::StoreKeys() {
  if (has_keys() || size_ == 0) {
    object_ = Type();
    return;
  }
  // Never in a block: the entries a value is built from are its own.
  const std::string* names = object_.AttributeNames();
  Entries keyed;
  keyed.Allocate(size_, true);
  for (size_t i = 0; i < size_; ++i) {
    keyed.values()[i] = std::move(values()[i]);
    keyed.stored_keys()[i] = names[i];
  }
  *this = std::move(keyed);
}

Entries::operator std::map<std::string, Value>() const {
  std::map<std::string, Value> out;
  for (size_t i = 0; i < size_; ++i) out.emplace_hint(out.end(), key(i), values()[i]);
  return out;
}

// ---- Go renderings ----

namespace {

// The old plugin SDK hands unknown values to provider code as the zero
// value of their Go type; null ones as nil.
void AppendGoSyntax(const Value& v, bool nested, std::string& out) {
  Type::Kind kind = v.type().kind();
  if (v.is_null() || (v.is_unknown() && kind == Type::Kind::Dynamic)) {
    out += nested ? "interface {}(nil)" : "<nil>";
    return;
  }
  switch (kind) {
    case Type::Kind::Bool:
      out += v.as_bool() ? "true" : "false";
      return;
    case Type::Kind::Number:
      out += std::to_string(v.as_int());
      return;
    case Type::Kind::String:
      out += support::Quote(v.as_string());
      return;
    case Type::Kind::List:
    case Type::Kind::Set: {
      out += "[]interface {}{";
      bool first = true;
      for (const Value& e : v.elements()) {
        if (!first) out += ", ";
        first = false;
        AppendGoSyntax(e, true, out);
      }
      out += '}';
      return;
    }
    case Type::Kind::Map:
    case Type::Kind::Object: {
      out += "map[string]interface {}{";
      bool first = true;
      for (const auto& [k, e] : v.entries()) {
        if (!first) out += ", ";
        first = false;
        out += support::Quote(k);
        out += ':';
        AppendGoSyntax(e, true, out);
      }
      out += '}';
      return;
    }
    case Type::Kind::Dynamic:
      out += nested ? "interface {}(nil)" : "<nil>";
      return;
  }
}

}  // namespace

std::string GoTypeName(const Value& v) {
  if (v.is_null()) return "<nil>";
  switch (v.type().kind()) {
    case Type::Kind::Bool:
      return "bool";
    case Type::Kind::Number:
      return "int";
    case Type::Kind::String:
      return "string";
    case Type::Kind::List:
    case Type::Kind::Set:
      return "[]interface {}";
    case Type::Kind::Map:
    case Type::Kind::Object:
      return "map[string]interface {}";
    case Type::Kind::Dynamic:
      return "<nil>";
  }
  return "<nil>";
}

std::string GoSyntax(const Value& v) {
  std::string out;
  AppendGoSyntax(v, false, out);
  return out;
}

}  // namespace framework
