/*
 * Fills objects by their block schema: defaults for null attributes, empty collections for null
 * blocks, nulls for unknowns. Three of the passes are pairs of callbacks given to MapObject, which
 * visits the members of one object; the block callback uses MapElements to recurse into elements.
 * An empty optional from a callback means no change, so untouched values are handed back as they
 * are and SameValue can recognise them cheaply. ConfigureRecord and Finished chain the passes in a
 * fixed order, while FillObject builds a complete object from a partial one and can fail.
 */
#include <algorithm>
#include <utility>

#include "framework/conform.h"
#include "framework/lifecycle.h"

namespace framework {
namespace {

Type CollectionType(const NestedBlock& b, Type element) {
  return b.nesting == NestedBlock::Nesting::Set ? Type::Set(std::move(element))
                                                : Type::List(std::move(element));
}

Value MakeCollection(const NestedBlock& b, Type element, std::vector<Value> elements) {
  return b.nesting == NestedBlock::Nesting::Set ? Value::Set(std::move(element), std::move(elements))
                                                : Value::List(std::move(element), std::move(elements));
}

// A value that can't be converted is returned unchanged, so the result isn't sure to have the
// wanted type. For a Number attribute, "8080" becomes 8080 but "abc" stays a string.
Value ConformedOrSelf(const Value& v, const Type& type) {
  if (v.type() == type) return v;
  support::Result<Value> r = Conform(v, type);
  return r.ok() ? r.value() : v;
}

// Rebuilds an object through `attribute` and `block` callbacks (each returns
// a replacement or nothing), keeping the original when no member changes.
template <typename AttrFn, typename BlockFn>
Value MapObject(const Block& block, const Value& object, AttrFn attribute, BlockFn nested) {
  // Null and unknown objects pass through, so a caller that wants a null object filled must
  // replace it with an empty one first, as ConfigureRecord does.
  if (!object.is_known()) return object;
  std::vector<std::pair<const std::string*, Value>> changes;
  bool missing = false;
  for (const Attribute& a : block.attributes) {
    const Value* current = object.get(a.name);
    // A missing member is recorded even when the callback declines it, as a typed null, so the
    // rebuilt object carries every attribute and block of the schema.
    if (!current) {
      missing = true;
      Value null = Value::Null(a.type);
      std::optional<Value> v = attribute(a, null);
      changes.emplace_back(&a.name, v ? std::move(*v) : std::move(null));
    } else if (std::optional<Value> v = attribute(a, *current)) {
      changes.emplace_back(&a.name, std::move(*v));
    }
  }
  for (const NestedBlock& b : block.blocks) {
    const Value* current = object.get(b.name);
    if (!current) {
      missing = true;
      Value null = Value::Null(CollectionType(b, ImpliedType(b.block)));
      std::optional<Value> v = nested(b, null);
      changes.emplace_back(&b.name, v ? std::move(*v) : std::move(null));
    } else if (std::optional<Value> v = nested(b, *current)) {
      changes.emplace_back(&b.name, std::move(*v));
    }
  }
  if (changes.empty()) return object;
  std::map<std::string, Value> entries = object.entries();
  for (auto& [name, v] : changes) entries.insert_or_assign(*name, std::move(v));
  return Value::Object(missing ? ImpliedType(block) : object.type(), std::move(entries));
}

// Cheap identity test: the mapping functions hand back their argument
// itself when nothing changes, sharing its contents.
bool SameValue(const Value& a, const Value& b) {
  if (a.is_known() != b.is_known() || a.is_null() != b.is_null()) return false;
  if (!a.is_known()) return a.type() == b.type();
  if (a.SharesContents(b)) return a.type() == b.type();
  // A wrong "same" would make MapElements drop a change, whereas a wrong "different" only costs a
  // rebuild. Equal objects with separate contents therefore count as different, except empty ones,
  // which are cheap to compare.
  return a.entries().empty() && Compare(a, b) == 0 && a.type() == b.type();
}

// Whether a pass that changes only the attributes `changes` picks leaves
// every complete element of the block as it is: it has no such attribute
// and no nested block.
template <typename Changes>
bool Settled(const Block& block, Changes changes) {
  return block.blocks.empty() && std::none_of(block.attributes.begin(), block.attributes.end(), changes);
}

// Whether every element is a complete object of the block, or not known.
bool AllComplete(const NestedBlock& b, const Value& collection) {
  const Type& element = collection.type().element();
  // Both the collection's element type and each element's own type are tested, as an element may
  // be an object lacking an attribute that the pass must add as null.
  if (element != ImpliedType(b.block)) return false;
  const std::vector<Value>& given = collection.elements();
  return std::all_of(given.begin(), given.end(),
                     [&element](const Value& e) { return !e.is_known() || e.type() == element; });
}

// Applies `fn` to each element of a block collection; null becomes empty.
// `settled`: the pass leaves complete elements as they are, so that a large
// block of them is not walked.
template <typename Fn>
std::optional<Value> MapElements(const NestedBlock& b, const Value& collection, bool settled, Fn fn) {
  if (collection.is_unknown()) return std::nullopt;
  if (settled && collection.is_known() && AllComplete(b, collection)) return std::nullopt;
  Type element_type =
      collection.type().kind() == Type::Kind::List || collection.type().kind() == Type::Kind::Set
          ? collection.type().element()
          : ImpliedType(b.block);
  // The new elements are gathered only from the first that changes: a large
  // block is mostly handed back as it is.
  const std::vector<Value>& given = collection.elements();
  std::vector<Value> elements;
  // Null counts as changed from the start, so it yields an empty collection even though no element
  // changes.
  bool changed = collection.is_null();
  for (size_t i = 0; i < given.size(); ++i) {
    Value mapped = fn(given[i]);
    // With five elements and the first change at index 2, elements 0 and 1 are copied in one go
    // and 2 to 4 are then pushed in turn, changed or not, so no position is lost.
    if (!changed && SameValue(mapped, given[i])) continue;
    if (!changed) {
      changed = true;
      elements.reserve(given.size());
      elements.assign(given.begin(), given.begin() + static_cast<std::ptrdiff_t>(i));
    }
    elements.push_back(std::move(mapped));
  }
  if (!changed) return std::nullopt;
  return MakeCollection(b, std::move(element_type), std::move(elements));
}

}  // namespace

Value WithEnvDefaults(const Block& block, const Value& config) {
  return MapObject(
      block, config,
      [](const Attribute& a, const Value& v) -> std::optional<Value> {
        // An unknown attribute is not null, so it stays unknown and the function isn't called for
        // it. A null from the function leaves the attribute null for a later pass to fill.
        if (!v.is_null() || !a.default_func) return std::nullopt;
        Value d = a.default_func();
        if (d.is_null()) return std::nullopt;
        return ConformedOrSelf(d, a.type);
      },
      [](const NestedBlock& b, const Value& v) {
        bool settled = Settled(b.block, [](const Attribute& a) { return static_cast<bool>(a.default_func); });
        return MapElements(b, v, settled, [&b](const Value& e) { return WithEnvDefaults(b.block, e); });
      });
}

Value WithStaticDefaults(const Block& block, const Value& config) {
  return MapObject(
      block, config,
      [](const Attribute& a, const Value& v) -> std::optional<Value> {
        if (!v.is_null() || !a.default_value) return std::nullopt;
        return ConformedOrSelf(*a.default_value, a.type);
      },
      [](const NestedBlock& b, const Value& v) -> std::optional<Value> {
        // Only a set block may be planned with elements its configuration
        // lacks: Terraform holds a list block to the configured count.
        if (b.default_elements && b.nesting == NestedBlock::Nesting::Set && !v.is_unknown() &&
            v.elements().empty()) {
          std::vector<Value> elements;
          for (const Value& given : *b.default_elements) {
            support::Result<Value> filled = FillObject(b.block, given);
            // FillObject has already applied attribute defaults, but it leaves absent nested
            // blocks empty; this second pass gives nested set blocks their own default elements.
            if (filled.ok()) elements.push_back(WithStaticDefaults(b.block, filled.value()));
          }
          return MakeCollection(b, ImpliedType(b.block), std::move(elements));
        }
        bool settled = Settled(b.block, [](const Attribute& a) { return a.default_value.has_value(); });
        return MapElements(b, v, settled, [&b](const Value& e) { return WithStaticDefaults(b.block, e); });
      });
}

support::Result<Value> FillObject(const Block& block, const Value& given) {
  if (!given.is_known() ||
      (given.type().kind() != Type::Kind::Object && given.type().kind() != Type::Kind::Map)) {
    return support::Result<Value>::Error("a block element must be an object");
  }
  std::map<std::string, Value> entries;
  size_t used = 0;
  for (const Attribute& a : block.attributes) {
    const Value* v = given.get(a.name);
    if (v) ++used;
    // An explicit null is treated like an absent attribute and takes the default, yet still counts
    // as used.
    if (v && !v->is_null()) {
      support::Result<Value> c = Conform(*v, a.type);
      if (!c.ok()) return support::Result<Value>::Error(a.name + ": " + c.error());
      entries.emplace(a.name, std::move(c.value()));
    } else if (a.default_value) {
      entries.emplace(a.name, ConformedOrSelf(*a.default_value, a.type));
    } else {
      entries.emplace(a.name, Value::Null(a.type));
    }
  }
  for (const NestedBlock& b : block.blocks) {
    const Value* v = given.get(b.name);
    Type element_type = ImpliedType(b.block);
    std::vector<Value> elements;
    if (v) {
      ++used;
      if (v->is_known()) {
        for (const Value& e : v->elements()) {
          support::Result<Value> filled = FillObject(b.block, e);
          if (!filled.ok()) return support::Result<Value>::Error(b.name + ": " + filled.error());
          elements.push_back(std::move(filled.value()));
        }
      }
    }
    entries.emplace(b.name, MakeCollection(b, std::move(element_type), std::move(elements)));
  }
  // By now entries holds every schema name, and used counts those found in the input, so equal
  // totals mean no extra keys. With name, size and colour given and only the first two in the
  // schema, used is 2 against 3 and colour is reported.
  if (used != given.entries().size()) {
    for (const auto& [name, v] : given.entries()) {
      if (!entries.count(name)) return support::Result<Value>::Error(name + ": unsupported attribute");
    }
  }
  return Value::Object(ImpliedType(block), std::move(entries));
}

// Rebuilds only the parts that hold an unknown: the list ["a", unknown] becomes ["a", null], and
// its type is kept.
Value NullUnknowns(const Value& v) {
  if (v.is_wholly_known()) return v;
  if (v.is_unknown()) return Value::Null(v.type());
  switch (v.type().kind()) {
    case Type::Kind::List:
    case Type::Kind::Set: {
      std::vector<Value> elements;
      elements.reserve(v.elements().size());
      for (const Value& e : v.elements()) elements.push_back(NullUnknowns(e));
      return v.type().kind() == Type::Kind::List ? Value::List(v.type().element(), std::move(elements))
                                                 : Value::Set(v.type().element(), std::move(elements));
    }
    case Type::Kind::Map:
    case Type::Kind::Object: {
      std::map<std::string, Value> entries;
      for (const auto& [k, e] : v.entries()) entries.emplace(k, NullUnknowns(e));
      return v.type().kind() == Type::Kind::Map ? Value::Map(v.type().element(), std::move(entries))
                                                : Value::Object(v.type(), std::move(entries));
    }
    default:
      return v;
  }
}

Value WithEmptyBlocks(const Block& block, const Value& v) {
  return MapObject(
      block, v, [](const Attribute&, const Value&) -> std::optional<Value> { return std::nullopt; },
      [](const NestedBlock& b, const Value& c) {
        // The attribute callback declines everything, so in a complete element only nested blocks
        // can change, and a block without them is settled. Incomplete elements are still walked,
        // because MapObject adds their missing attributes as nulls.
        bool settled = b.block.blocks.empty();
        return MapElements(b, c, settled, [&b](const Value& e) { return WithEmptyBlocks(b.block, e); });
      });
}

// The order decides what an unknown block turns into: WithEmptyBlocks leaves it alone and
// NullUnknowns then makes it null. The other way round it would end up empty.
Value Finished(const Block& block, const Value& v) { return NullUnknowns(WithEmptyBlocks(block, v)); }

// Static defaults go last and fill only attributes that are still null, so a value from
// default_func wins over default_value. A null config first becomes an object with no entries, in
// which MapObject finds every member missing and adds it; an unknown config comes back unchanged.
Value ConfigureRecord(const Block& block, const Value& config) {
  Value object = config.is_null() ? Value::Object(ImpliedType(block), {}) : config;
  return WithStaticDefaults(block, WithEnvDefaults(block, WithEmptyBlocks(block, object)));
}

}  // namespace framework
