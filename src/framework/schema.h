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

struct Attribute {
  std::string name;
  Type type;
  bool required = false;
  bool optional = false;
  bool computed = false;
  bool sensitive = false;
  bool force_new = false;
  std::optional<Value> default_value;  // static default, never validated
  DefaultFunc default_func;
  std::string deprecated;  // deprecation text; empty: not deprecated
  std::string description;
  PlainValidator validator;
  DiagnosticValidator diagnostic_validator;
  std::vector<std::string> conflicts_with;  // full dotted keys
};

struct NestedBlock;

struct Block {
  std::vector<Attribute> attributes;
  std::vector<NestedBlock> blocks;
  std::string description;
};

struct NestedBlock {
  enum class Nesting { List, Set };
  std::string name;
  Nesting nesting = Nesting::List;
  int64_t min_items = 0;
  int64_t max_items = 0;  // 0: no limit
  // Optional and computed: the provider fills it when absent. Terraform has
  // no computed blocks and a set may not grow at apply, so such a block
  // needs default_elements: the plan carries what create will store.
  bool computed = false;
  bool force_new = false;
  std::string deprecated;
  std::string description;
  std::vector<std::string> conflicts_with;
  // Elements planned (and created) when the configuration writes none, e.g.
  // one element whose attributes take their defaults. Attributes missing
  // from the given objects are filled with their defaults or null. Honoured
  // for set blocks only: Terraform holds a list block to the written count.
  std::optional<std::vector<Value>> default_elements;
  Block block;
};

struct Schema {
  int64_t version = 1;
  Block block;  // the framework adds the computed string attribute "id"
};

// Implied value type of a block (objects, lists and sets of objects).
Type ImpliedType(const Block& block);

// The block as the framework serves it for a data source or resource: with
// the computed string attribute "id" added unless the block declares "id".
Block WithId(const Block& block);

// Configurable: may be written in a configuration (not computed only).
inline bool IsConfigurable(const Attribute& a) { return a.required || a.optional; }

}  // namespace framework
