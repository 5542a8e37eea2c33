// Terraform's value model: every value has a type and is null, unknown or
// known. Numbers are signed 64-bit integers: the provider declares no other.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace framework {

class Type {
 public:
  // In this order: the kinds from String on hold their contents apart.
  enum class Kind { Dynamic, Bool, Number, String, List, Set, Map, Object };

  Type() = default;  // Dynamic: "any type", only for values built by code before they are conformed
  static Type Bool();
  static Type Number();
  static Type String();
  static Type List(Type element);
  static Type Set(Type element);
  static Type Map(Type element);
  static Type Object(std::map<std::string, Type> attributes);

  Kind kind() const { return static_cast<Kind>(bits_ & kKindBits); }
  bool is_primitive() const {
    return kind() == Kind::Bool || kind() == Kind::Number || kind() == Kind::String;
  }
  bool is_collection() const { return kind() == Kind::List || kind() == Kind::Set || kind() == Kind::Map; }
  // Element type of a list, set or map.
  const Type& element() const;
  // Attribute types of an object.
  const std::map<std::string, Type>& attributes() const;
  // The place of an attribute among the object's, in their order; the
  // count of attributes when it has none of the name.
  size_t attribute_index(std::string_view name) const;

  // Compact JSON type constraint as Terraform reads it: "string", ["list","string"], ...
  std::string ToJson() const;

  bool operator==(const Type& other) const;
  bool operator!=(const Type& other) const { return !(*this == other); }

  Type(const Type& other) noexcept : bits_(other.bits_) { Retain(); }
  Type(Type&& other) noexcept : bits_(other.bits_) { other.bits_ = 0; }
  // `other` may live inside this type's node: it is read before the node
  // may go.
  Type& operator=(const Type& other) noexcept {
    const uintptr_t bits = other.bits_;
    other.Retain();
    Release();
    bits_ = bits;
    return *this;
  }
  Type& operator=(Type&& other) noexcept {
    const uintptr_t bits = other.bits_;
    other.bits_ = 0;
    Release();
    bits_ = bits;
    return *this;
  }
  ~Type() { Release(); }

 private:
  friend class Entries;
  struct Counted {
    mutable std::atomic<uint32_t> refs{1};
  };
  struct Node;  // element or attributes, shared between copies; a Counted first
  static Type Make(Kind kind, Node* node);
  const Counted* counted() const { return reinterpret_cast<const Counted*>(bits_ & ~kKindBits); }
  void Retain() const noexcept {
    if (const Counted* c = counted()) c->refs.fetch_add(1, std::memory_order_relaxed);
  }
  void Release() noexcept {
    const Counted* c = counted();
    if (c && c->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) Destroy(c);
    bits_ = 0;
  }
  static void Destroy(const Counted* node) noexcept;
  // An object's attribute names in order, from the node.
  const std::string* AttributeNames() const;
  const Node* node() const;
  // The kind in the low bits of the node's address: a value holds its type,
  // and a large state holds millions of values. Primitives have no node.
  static constexpr uintptr_t kKindBits = 7;
  uintptr_t bits_ = 0;
};

class Entries;

class Value {
  // An object's or a map's entries are a payload themselves, refs first.
  friend class Entries;

 public:
  Value() noexcept {}  // null of Dynamic type; user-provided, so that a const one can be default-initialized

  static Value Null(Type type);
  static Value Unknown(Type type);
  static Value Bool(bool v);
  static Value Int(int64_t v);
  static Value String(std::string v);
  static Value List(Type element, std::vector<Value> elements);
  static Value Set(Type element, std::vector<Value> elements);  // duplicates merged
  static Value Map(Type element, std::map<std::string, Value> entries);
  // The object type follows from the attribute values.
  static Value Object(std::map<std::string, Value> attributes);
  static Value Object(Type object_type, std::map<std::string, Value> attributes);
  // The same from entries already built, as decoders make them.
  static Value MapEntries(Type element, Entries entries);
  static Value ObjectEntries(Type object_type, Entries attributes);
  // An object from one value for each attribute, in the order of the type's.
  // The values are moved out; the vector keeps its room for the caller.
  static Value ObjectValues(Type object_type, std::vector<Value>&& values);

  const Type& type() const { return type_; }
  bool is_null() const { return state_ == State::Null; }
  bool is_unknown() const { return state_ == State::Unknown; }
  bool is_known() const { return state_ == State::Known; }  // neither null nor unknown
  bool is_wholly_known() const;                             // no unknown anywhere inside

  // Accessors of known values; calling one on the wrong kind or state returns
  // the zero value of the accessor's type.
  bool as_bool() const;
  int64_t as_int() const;
  // A view into the value's own contents: valid while the value lives and
  // is neither moved nor changed.
  std::string_view as_string() const;
  const std::vector<Value>& elements() const;  // list, set
  const Entries& entries() const;              // map, object

  // Object attribute or map entry by name, nullptr when absent or not known.
  const Value* get(std::string_view name) const;

  // Replace an object attribute or a map entry (a map gains one it lacks),
  // or a list element. The contents are changed in place when this value
  // alone holds them, else copied first: other values never see the change.
  // False, with nothing changed, when the value is no known object, map or
  // list, or has no such attribute or element. The type stays as it is: the
  // member given must have the member's type.
  [[nodiscard]] bool Replace(std::string_view name, Value member);
  [[nodiscard]] bool Replace(size_t index, Value member);

  // Exact equality: type, state and content.
  bool operator==(const Value& other) const;
  bool operator!=(const Value& other) const { return !(*this == other); }

  // Whether both hold the very same contents (a copy, not an equal value):
  // the cheap test that a transformation left a collection as it was.
  bool SharesContents(const Value& other) const {
    return HasPayload() && other.HasPayload() && payload() == other.payload();
  }

  Value(const Value& other) noexcept
      : type_(other.type_), state_(other.state_), wholly_known_(other.wholly_known_), small_(other.small_) {
    std::memcpy(data_, other.data_, sizeof data_);
    if (other.HasPayload()) payload()->refs.fetch_add(1, std::memory_order_relaxed);
  }
  Value(Value&& other) noexcept
      : type_(std::move(other.type_)),
        state_(other.state_),
        wholly_known_(other.wholly_known_),
        small_(other.small_) {
    std::memcpy(data_, other.data_, sizeof data_);
    other.Reset();
  }
  // `other` may live inside this value's contents: it is taken whole
  // before they may go.
  Value& operator=(const Value& other) noexcept {
    Value copy(other);
    return *this = std::move(copy);
  }
  Value& operator=(Value&& other) noexcept {
    if (this == &other) return *this;
    Value taken(std::move(other));
    Release();
    type_ = std::move(taken.type_);
    state_ = taken.state_;
    wholly_known_ = taken.wholly_known_;
    small_ = taken.small_;
    std::memcpy(data_, taken.data_, sizeof data_);
    taken.Reset();
    return *this;
  }
  ~Value() { Release(); }

 private:
  enum class State : uint8_t { Null, Unknown, Known };
  struct Payload {
    std::atomic<uint32_t> refs{1};
  };
  template <typename Contents>
  struct Holder;
  template <typename Contents>
  static Payload* Hold(Contents contents);
  // A block for entries with room for `n` values after them, and for `n`
  // keys after those when `with_keys`.
  static Payload* EntriesBlock(size_t n, bool with_keys, Entries*& entries, Value*& storage);
  // A block of its own holding a copy of the entries.
  static Payload* CopiedEntries(const Entries& from);
  template <typename Contents>
  const Contents& Held() const;
  template <typename Contents>
  Contents& Unshared();
  // A known long string, list, set, map or object.
  bool HasPayload() const {
    return state_ == State::Known && type_.kind() >= Type::Kind::String && small_ == 0 &&
           payload() != nullptr;
  }
  int64_t word() const {
    int64_t w;
    std::memcpy(&w, data_ + kWordAt, sizeof w);
    return w;
  }
  void set_word(int64_t w) { std::memcpy(data_ + kWordAt, &w, sizeof w); }
  Payload* payload() const { return reinterpret_cast<Payload*>(static_cast<uintptr_t>(word())); }
  void set_payload(Payload* p) { set_word(static_cast<int64_t>(reinterpret_cast<uintptr_t>(p))); }
  void Release() noexcept {
    if (HasPayload() && payload()->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) Destroy();
    set_word(0);
  }
  void Destroy() noexcept;  // of the contents, when the last owner lets them go
  // A moved-from value is a null of the dynamic type, holding nothing.
  void Reset() {
    state_ = State::Null;
    wholly_known_ = true;
    small_ = 0;
    set_word(0);
  }

  // The text of a string this short is kept in the value itself: most
  // strings of a state are short, and each would otherwise take a block.
  static constexpr size_t kInlineText = 13;
  // Where the word (a number or the payload) starts in `data_`: at the
  // value's last eight bytes, aligned.
  static constexpr size_t kWordAt = 5;

  Type type_;
  State state_ = State::Null;
  bool wholly_known_ = true;  // kept at construction so plans need not walk values
  // A bool's value; a string's length + 1 when `data_` holds its text, 0
  // when a payload does.
  uint8_t small_ = 0;
  // By the kind of the type: the number or the payload in the word at
  // `kWordAt`, or a short string's text in all of it. One word plus the
  // padding keeps a value small, as large states hold millions of them.
  // Contents are shared between copies and changed only through Replace,
  // when not shared.
  char data_[kInlineText] = {};
};
// The entries of a map or an object, sorted by key: a map's lookups, kept
// in one array because a large state holds millions of small objects. An
// object's keys are its type's attribute names, not stored again. A value
// keeps its entries in one block with the array after them, and the keys
// a map stores after that: the entries are the block's 24-byte header,
// the payload's count of owners among them.
class Entries : Value::Payload {
 public:
  using value_type = std::pair<std::string, Value>;
  // An entry as iteration gives it: the key and the value where they live.
  using reference = std::pair<const std::string&, const Value&>;

  class const_iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = Entries::value_type;
    using difference_type = std::ptrdiff_t;
    using reference = Entries::reference;
    struct pointer {
      reference entry;
      const reference* operator->() const { return &entry; }
    };

    const_iterator() = default;
    reference operator*() const { return {owner_->key(index_), owner_->values()[index_]}; }
    pointer operator->() const { return {**this}; }
    const_iterator& operator++() {
      ++index_;
      return *this;
    }
    const_iterator operator++(int) {
      const_iterator before = *this;
      ++index_;
      return before;
    }
    bool operator==(const const_iterator& other) const { return index_ == other.index_; }
    bool operator!=(const const_iterator& other) const { return index_ != other.index_; }

   private:
    friend class Entries;
    const_iterator(const Entries* owner, size_t index) : owner_(owner), index_(index) {}
    const Entries* owner_ = nullptr;
    size_t index_ = 0;
  };

  Entries() noexcept {}
  explicit Entries(std::map<std::string, Value> entries);
  // From pairs in any order. False when a key comes twice, with `duplicate`
  // set to it and `out` left as it was.
  static bool FromPairs(std::vector<value_type> pairs, Entries& out, std::string& duplicate);

  Entries(const Entries& other);
  Entries(Entries&& other) noexcept;
  Entries& operator=(const Entries& other);
  Entries& operator=(Entries&& other) noexcept;
  ~Entries() { Clear(); }

  const_iterator begin() const { return {this, 0}; }
  const_iterator end() const { return {this, size_}; }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const_iterator find(std::string_view key) const;
  size_t count(std::string_view key) const { return find(key) != end(); }
  // The value of the entry at `index` in key order (below size()): an
  // object's attribute at its type's attribute_index.
  const Value& value_at(size_t index) const { return values()[index]; }

  // A copy to edit, for code that builds a changed value from it.
  operator std::map<std::string, Value>() const;  // NOLINT(google-explicit-constructor)

 private:
  friend class Value;
  // Room for `n` values and, for a map, `n` keys after them.
  void Allocate(size_t n, bool with_keys);
  void Clear() noexcept;
  // Moved into `place`, the values and any keys into the room for them
  // from `storage` on.
  void MoveInto(Entries* place, Value* storage) noexcept;
  // Flags in the low bits of `storage_`, which values' alignment leaves free.
  static constexpr uintptr_t kInBlock = 1;   // the room lies right after this, in the value's block
  static constexpr uintptr_t kWithKeys = 2;  // keys stored after the values
  static constexpr uintptr_t kFlags = kInBlock | kWithKeys;
  Value* values() const { return reinterpret_cast<Value*>(storage_ & ~kFlags); }
  bool has_keys() const { return (storage_ & kWithKeys) != 0; }
  bool in_block() const { return (storage_ & kInBlock) != 0; }
  std::string* stored_keys() const {
    return has_keys() ? reinterpret_cast<std::string*>(values() + size_) : nullptr;
  }
  void set_storage(Value* values, bool in_block, bool with_keys) {
    storage_ = reinterpret_cast<uintptr_t>(values) | (in_block ? kInBlock : 0) | (with_keys ? kWithKeys : 0);
  }
  const std::string* keys() const { return has_keys() ? stored_keys() : object_.AttributeNames(); }
  const std::string& key(size_t i) const { return keys()[i]; }
  Value* values_begin() const { return values(); }
  Value* values_end() const { return values() + size_; }
  size_t Find(std::string_view key) const;  // the index of the key, or size()
  // Whether the keys are the object type's attribute names, in order.
  bool NamesOf(const Type& object_type) const;
  // Keys from now on the type's names, which NamesOf confirmed.
  void AdoptNames(const Type& object_type);
  void StoreKeys();  // an object's keys stored, as a map keeps them

  uint32_t size_ = 0;
  Type object_;            // an object's type, whose attribute names its keys are
  uintptr_t storage_ = 0;  // the values, then any keys, with the flags above
};

// Total order of values (state, then content) that gives sets their
// canonical element order: <0, 0 or >0.
int Compare(const Value& a, const Value& b);

// Go's name of the type of a value as the old plugin SDK hands it to
// provider code (string, int, bool, []interface {}, map[string]interface {},
// <nil> for null): the text of %T in guard messages.
std::string GoTypeName(const Value& v);
// Go's %#v rendering of such a value, for guard messages.
std::string GoSyntax(const Value& v);

}  // namespace framework
