/*
 * Checks a configuration value against a block schema and collects what it finds as diagnostics.
 * ValidateConfig settles the top-level value, then ValidateObject goes through the attributes and
 * nested blocks of one object; ValidateBlock checks a block's element count and calls
 * ValidateObject again for each known object element. The root block and value stay at hand during
 * this descent because conflict rules name other arguments by keys that start at the root, which
 * Resolve looks up.
 */
#include <optional>
#include <string>

#include "framework/lifecycle.h"
#include "support/goformat.h"

namespace framework {
namespace {

// Collections recurse into their element type, giving texts such as "list of map of string"; an
// object is named without its attributes.
std::string TypeName(const Type& t) {
  switch (t.kind()) {
    case Type::Kind::Bool:
      return "bool";
    case Type::Kind::Number:
      return "number";
    case Type::Kind::String:
      return "string";
    case Type::Kind::List:
      return "list of " + TypeName(t.element());
    case Type::Kind::Set:
      return "set of " + TypeName(t.element());
    case Type::Kind::Map:
      return "map of " + TypeName(t.element());
    case Type::Kind::Object:
      return "object";
    case Type::Kind::Dynamic:
      return "any value";
  }
  return "any value";
}

// An attribute or block of the configuration, looked up by its full dotted
// key; `block` tells a nested block (which counts as written only with at
// least one element) from an attribute.
struct Resolved {
  Value value;
  bool block = false;
};

// Walks the value and the schema side by side. For "rule.0.name", "rule" takes the member and
// moves `block` to that nested block, "0" picks the element and keeps `block`, and "name" finds an
// attribute, which clears both `block` and `is_block`. A path that breaks off gives a default
// Resolved.
Resolved Resolve(const Block& root_block, const Value& root, std::string_view key) {
  const Block* block = &root_block;
  Value current = root;
  bool is_block = false;
  if (key.empty()) return {current, is_block};
  for (std::string_view segment : AttributePath::Segments(key)) {
    if (!current.is_known()) return {};
    if (current.type().kind() == Type::Kind::Object) {
      const Value* next = current.get(segment);
      if (!next) return {};
      current = *next;
      is_block = false;
      if (block) {
        const Block* inner = nullptr;
        for (const NestedBlock& nb : block->blocks) {
          if (nb.name == segment) {
            inner = &nb.block;
            is_block = true;
          }
        }
        // Null after an attribute, so that names deeper inside its value are not taken for nested
        // blocks.
        block = inner;
      }
    } else if (current.type().kind() == Type::Kind::List || current.type().kind() == Type::Kind::Set) {
      size_t index = 0;
      if (!AttributePath::ParseIndex(segment, current.elements().size(), index)) return {};
      current = current.elements()[index];
      is_block = false;  // an element; its attributes follow
    } else if (current.type().kind() == Type::Kind::Map) {
      const Value* next = current.get(segment);
      if (!next) return {};
      current = *next;
      block = nullptr;
      is_block = false;
    } else {
      return {};
    }
  }
  return {current, is_block};
}

// Written, for the conflict rule: a value still unknown does not count, nor
// does a block with no element.
bool IsWritten(const Resolved& r) {
  if (!r.value.is_known()) return false;
  if (r.block) return !r.value.elements().empty();
  return true;
}

// Holds references only: the schema, the root value and the diagnostics list must outlive the
// checker.
class ConfigChecker {
 public:
  ConfigChecker(const Block& root_block, const Value& root, Diagnostics& diags)
      : root_block_(root_block), root_(root), diags_(diags) {}

  // `set_path`: inside an element of a set block, every diagnostic carries
  // the set's path, since a path cannot point into a set element.
  void ValidateObject(const Block& block, const Value& object, const std::string& key_prefix,
                      const AttributePath& path_prefix, const std::optional<AttributePath>& set_path) {
    // Counts declared names found in the object, null ones included. If the count equals the
    // number of entries, nothing undeclared can be present and the name search at the end is
    // skipped; with three entries and a count of two, one entry is undeclared.
    size_t declared_present = 0;
    for (const Attribute& a : block.attributes) {
      const Value* v = object.get(a.name);
      declared_present += v != nullptr;
      // Keys and paths are built only for attributes that need them.
      if ((!v || v->is_null()) && a.presence != Presence::Required && !a.default_func) continue;
      // ValidateAttribute would say nothing about such a value, as it waits until all of it is
      // known. An unconfigurable attribute still goes on, because setting it is an error even with
      // an unknown value.
      if (v && !v->is_null() && IsConfigurable(a) && !v->is_wholly_known()) continue;
      ValidateAttribute(a, v ? *v : Value::Null(a.type), key_prefix + a.name,
                        set_path ? *set_path : path_prefix.Attr(a.name), set_path.has_value());
    }
    for (const NestedBlock& b : block.blocks) {
      const Value* v = object.get(b.name);
      declared_present += v != nullptr;
      if (v && v->is_known() && v->elements().empty() && b.min_items == 0) continue;
      // A missing block is passed on as null rather than skipped, so that its minimum item count
      // is still enforced.
      ValidateBlock(b, v ? *v : Value::Null(ImpliedType(b.block)), key_prefix + b.name,
                    path_prefix.Attr(b.name), set_path);
    }
    if (declared_present == object.entries().size()) return;
    for (const auto& entry : object.entries()) {
      if (!Declares(block, entry.first)) {
        diags_.push_back(ErrorDiagnostic("Invalid or unknown key", {},
                                         set_path ? *set_path : path_prefix.Attr(entry.first)));
      }
    }
  }

 private:
  static bool Declares(const Block& block, const std::string& name) {
    for (const Attribute& a : block.attributes) {
      if (a.name == name) return true;
    }
    for (const NestedBlock& b : block.blocks) {
      if (b.name == name) return true;
    }
    return false;
  }

  // Reports the first written attribute of the conflict list.
  bool Conflicts(const std::vector<std::string>& conflicts_with, const std::string& key,
                 const AttributePath& path) {
    for (const std::string& other : conflicts_with) {
      // A key may appear in its own conflict list, so one list can serve a whole group. For key
      // "a" with the list a, b, c and only "a" and "c" written, the message names "c".
      if (other == key) continue;
      if (IsWritten(Resolve(root_block_, root_, other))) {
        diags_.push_back(ErrorDiagnostic("Conflicting configuration arguments",
                                         support::Quote(key) + ": conflicts with " + other, path));
        return true;
      }
    }
    return false;
  }

  void ValidateAttribute(const Attribute& a, Value value, const std::string& key, const AttributePath& path,
                         bool in_set) {
    // The default is applied before the null test, so a required attribute whose default yields a
    // value is not reported as missing.
    if (value.is_null() && a.default_func) value = a.default_func();
    if (value.is_null()) {
      if (a.presence == Presence::Required) {
        diags_.push_back(ErrorDiagnostic(
            "Missing required argument",
            "The argument " + support::Quote(key) + " is required, but no definition was found.", path));
      }
      return;
    }
    if (!IsConfigurable(a)) {
      diags_.push_back(
          ErrorDiagnostic("Value for unconfigurable attribute",
                          "Can't configure a value for " + support::Quote(key) +
                              ": its value will be decided automatically based on the result of applying "
                              "this configuration.",
                          path));
      return;
    }
    // ValidateObject already holds back configured values with unknown parts, so this stops a
    // default that is not wholly known.
    if (!value.is_wholly_known()) return;
    if (Conflicts(a.conflicts_with, key, path)) return;
    // Whole types are compared, so a list of numbers does not pass for a list of strings. The
    // validators below run only on a value that got through here.
    if (value.type() != a.type && a.type.kind() != Type::Kind::Dynamic) {
      diags_.push_back(ErrorDiagnostic(
          "Incorrect attribute value type",
          "Inappropriate value for attribute " + support::Quote(key) + ": " + TypeName(a.type) + " required.",
          path));
      return;
    }
    if (a.validator.check) {
      ValidationResult r = a.validator.check(value, key);
      for (std::string& w : r.warnings) diags_.push_back(WarningDiagnostic(std::move(w), {}, path));
      for (std::string& e : r.errors) diags_.push_back(ErrorDiagnostic(std::move(e), {}, path));
    }
    if (a.validator.check_diagnostics) {
      for (Diagnostic& d : a.validator.check_diagnostics(value, path)) {
        // Inside a set the attribute's path replaces whatever the validator gave. Elsewhere a path
        // that already starts with the attribute's is kept, and any other is taken as relative:
        // under "rule.0.ports", a path of "1" becomes "rule.0.ports.1", and an empty one becomes
        // the attribute's own.
        if (in_set) {
          d.path = path;
        } else if (!d.path.HasPrefix(path)) {
          d.path = path.Concat(d.path);
        }
        diags_.push_back(std::move(d));
      }
    }
    if (!a.deprecated.empty())
      diags_.push_back(WarningDiagnostic("Argument is deprecated", a.deprecated, path));
  }

  void ValidateBlock(const NestedBlock& b, const Value& value, const std::string& key,
                     const AttributePath& own_path, const std::optional<AttributePath>& set_path) {
    // `path` is where this block's diagnostics point; `own_path` keeps the real position, from
    // which the elements' paths are built.
    const AttributePath& path = set_path ? *set_path : own_path;
    // A dynamic block whose elements are not yet known.
    if (value.is_unknown()) return;
    Type::Kind kind = value.type().kind();
    // Only a known value has its kind tested: the null that stands for a missing block carries the
    // object type and must get through to the item counts.
    if (value.is_known() && kind != Type::Kind::List && kind != Type::Kind::Set) {
      diags_.push_back(ErrorDiagnostic("Incorrect attribute value type",
                                       "Inappropriate value for block " + support::Quote(key) + ": " +
                                           (b.nesting == NestedBlock::Nesting::Set ? "set" : "list") +
                                           " of blocks required.",
                                       path));
      return;
    }
    const std::vector<Value>& elements = value.elements();
    int64_t count = static_cast<int64_t>(elements.size());
    // A block without elements is not written, so it cannot conflict with anything.
    if (count > 0 && Conflicts(b.conflicts_with, key, path)) return;
    // A maximum of zero means no limit. Null and unknown elements are counted here and for the
    // minimum, though their contents are not checked later.
    if (b.max_items > 0 && count > b.max_items) {
      diags_.push_back(ErrorDiagnostic("Too many list items",
                                       "Attribute " + key + " supports " + std::to_string(b.max_items) +
                                           " item maximum, but config has " + std::to_string(count) +
                                           " declared.",
                                       path));
      return;
    }
    if (count < b.min_items) {
      diags_.push_back(ErrorDiagnostic("Not enough list items",
                                       "Attribute " + key + " requires " + std::to_string(b.min_items) +
                                           " item minimum, but config has only " + std::to_string(count) +
                                           " declared.",
                                       path));
      return;
    }
    // The outermost set wins: once a set path is handed down, sets nested below keep it instead of
    // starting their own.
    std::optional<AttributePath> element_set_path = set_path;
    if (!element_set_path && b.nesting == NestedBlock::Nesting::Set) element_set_path = own_path;
    for (size_t i = 0; i < elements.size(); ++i) {
      const Value& element = elements[i];
      if (!element.is_known()) continue;
      if (element.type().kind() != Type::Kind::Object) {
        diags_.push_back(ErrorDiagnostic(
            "Incorrect attribute value type",
            "Inappropriate value for block " + support::Quote(key) + ": object required.", path));
        continue;
      }
      // Gives keys the dotted form that Resolve reads: for key "rule" and index 2 the prefix is
      // "rule.2.", and an attribute "port" becomes "rule.2.port".
      std::string prefix = key;
      prefix += '.';
      prefix += std::to_string(i);
      prefix += '.';
      ValidateObject(b.block, element, prefix, own_path.Index(static_cast<int64_t>(i)), element_set_path);
    }
    // Given once for the block, however many elements it has.
    if (count > 0 && !b.deprecated.empty()) {
      diags_.push_back(WarningDiagnostic("Argument is deprecated", b.deprecated, path));
    }
  }

  const Block& root_block_;
  const Value& root_;
  Diagnostics& diags_;
};

}  // namespace

// An unknown configuration yields no diagnostics, since nothing in it can be judged yet.
Diagnostics ValidateConfig(const Block& block, const Value& config) {
  Diagnostics diags;
  if (config.is_unknown()) return diags;
  if (config.is_known() && config.type().kind() != Type::Kind::Object) {
    diags.push_back(
        ErrorDiagnostic("Incorrect attribute value type", "The configuration must be an object."));
    return diags;
  }
  // A null configuration is checked as an object with nothing set, so required arguments and
  // minimum item counts are still reported.
  Value object = config.is_null() ? Value::Object(ImpliedType(block), {}) : config;
  ConfigChecker(block, object, diags).ValidateObject(block, object, "", AttributePath(), std::nullopt);
  return diags;
}

}  // namespace framework
