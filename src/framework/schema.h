// Schema model: attributes and nested blocks with their flags, defaults,
// validators and conflict lists.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "framework/diagnostics.h"
#include "framework/value.h"

namespace framework {

// Result of a plain validator: texts that become warning and error
// diagnostics on the attribute's path (warnings first).
struct ValidationResult {
  std::vector<std::string> warnings;
  std::vector<std::string> errors;
};

// Receives the value and the attribute's dotted key.
using PlainValidator = std::function<ValidationResult(const Value& value, const std::string& key)>;
// Receives the value and the attribute's path; the framework puts that path in
// front of each returned diagnostic's path unless it already begins with it.
using DiagnosticValidator = std::function<Diagnostics(const Value& value, const AttributePath& path)>;
// An environment default: computed afresh each time it is needed and
// validated like a configured value. A null result means "no default".
using DefaultFunc = std::function<Value()>;

// A check of a configured value together with what it demands in words, for
// the documentation, and sample values that the documentation generator runs
// through the check, so that the words cannot drift from it.
struct Validator {
  PlainValidator check = {};
  DiagnosticValidator check_diagnostics = {};  // for checks that place their own paths
  std::string words = {};
  std::vector<Value> accepts = {};
  std::vector<Value> rejects = {};

  explicit operator bool() const { return check || check_diagnostics; }
  // The plain check; nothing when this validator has none.
  ValidationResult operator()(const Value& value, const std::string& key) const {
    return check ? check(value, key) : ValidationResult{};
  }
};

// Who writes the attribute: the configuration (required or optional), the
// provider (computed), or the provider when the configuration leaves it out.
enum class Presence { Required, Optional, Computed, OptionalComputed };

struct Attribute {
  std::string name = {};
  Type type = {};
  Presence presence = Presence::Optional;
  bool sensitive = false;
  std::string description = {};
  std::optional<Value> default_value = {};  // static default, never validated
  DefaultFunc default_func = {};
  Validator validator = {};
  std::vector<std::string> conflicts_with = {};  // full dotted keys
  std::string deprecated = {};                   // deprecation text; empty: not deprecated
};

struct NestedBlock;

// The nested blocks of a block. A vector whose special members are defined
// once NestedBlock is complete, so that a block can give its member a
// default while NestedBlock (which holds a Block) is not yet defined.
struct NestedBlocks : std::vector<NestedBlock> {
  using std::vector<NestedBlock>::vector;
  NestedBlocks() noexcept;
  NestedBlocks(const NestedBlocks&);
  NestedBlocks(NestedBlocks&&) noexcept;
  NestedBlocks& operator=(const NestedBlocks&);
  NestedBlocks& operator=(NestedBlocks&&) noexcept;
  ~NestedBlocks();
};

struct Block {
  std::string description = {};
  std::vector<Attribute> attributes = {};
  NestedBlocks blocks = {};
};

struct NestedBlock {
  enum class Nesting { List, Set };
  std::string name = {};
  Nesting nesting = Nesting::List;
  int64_t min_items = 0;
  int64_t max_items = 0;  // 0: no limit
  // Optional and computed: the provider fills it when absent. Terraform has
  // no computed blocks and a set may not grow at apply, so such a block
  // needs default_elements: the plan carries what create will store.
  bool computed = false;
  std::string description = {};
  std::vector<std::string> conflicts_with = {};
  std::string deprecated = {};
  // Elements planned (and created) when the configuration writes none, e.g.
  // one element whose attributes take their defaults. Attributes missing
  // from the given objects are filled with their defaults or null. Honoured
  // for set blocks only: Terraform holds a list block to the written count.
  std::optional<std::vector<Value>> default_elements = {};
  Block block = {};
};

inline NestedBlocks::NestedBlocks() noexcept = default;
inline NestedBlocks::NestedBlocks(const NestedBlocks&) = default;
inline NestedBlocks::NestedBlocks(NestedBlocks&&) noexcept = default;
inline NestedBlocks& NestedBlocks::operator=(const NestedBlocks&) = default;
inline NestedBlocks& NestedBlocks::operator=(NestedBlocks&&) noexcept = default;
inline NestedBlocks::~NestedBlocks() = default;

struct Schema {
  int64_t version = 1;
  Block block = {};  // the framework adds the computed string attribute "id"
};

// Implied value type of a block (objects, lists and sets of objects).
Type ImpliedType(const Block& block);

// The block as the framework serves it for a data source or resource: with
// the computed string attribute "id" added unless the block declares "id".
Block WithId(const Block& block);

inline bool IsRequired(const Attribute& a) { return a.presence == Presence::Required; }
// Optional: may be left out of a configuration (the provider may fill it in).
inline bool IsOptional(const Attribute& a) {
  return a.presence == Presence::Optional || a.presence == Presence::OptionalComputed;
}
// Configurable: may be written in a configuration (not computed only).
inline bool IsConfigurable(const Attribute& a) { return a.presence != Presence::Computed; }
// Computed: the provider may set it.
inline bool IsComputed(const Attribute& a) {
  return a.presence == Presence::Computed || a.presence == Presence::OptionalComputed;
}

}  // namespace framework
