/*
 * Converts the schema model into two other forms: the object type that a block's values have, and
 * the record served to Terraform. Both conversions recurse through nested blocks, so the same
 * rules hold at every depth. ToProtocolSchema folds defaults and presence into plain flags and can
 * add "id" at the root; CheckProtocolSchema then works on the converted record alone and returns
 * what it finds as texts. No state is kept between calls.
 */
#include "framework/schema.h"

#include <set>
#include <utility>

#include "framework/protocol_schema.h"

namespace framework {

// Attributes go in first and emplace keeps the first entry, so of two equal names the later one is
// silently left out of the type; CheckBlock is what reports such a clash. A string attribute
// "name" and a list block "rule" give an object with a string "name" and a list of objects "rule".
Type ImpliedType(const Block& block) {
  std::map<std::string, Type> types;
  for (const Attribute& a : block.attributes) types.emplace(a.name, a.type);
  for (const NestedBlock& b : block.blocks) {
    Type element = ImpliedType(b.block);
    types.emplace(b.name, b.nesting == NestedBlock::Nesting::Set ? Type::Set(std::move(element))
                                                                 : Type::List(std::move(element)));
  }
  return Type::Object(std::move(types));
}

// Only the root block gets the attribute; nested blocks are left as they are. A declared "id" wins
// whatever its type or presence, and the caller's block is never changed, since a copy is
// returned.
Block WithId(const Block& block) {
  for (const Attribute& a : block.attributes) {
    if (a.name == "id") return block;
  }
  Block out = block;
  out.attributes.push_back({.name = "id",
                            .type = Type::String(),
                            .presence = Presence::Computed,
                            .description = "The identifier of this object."});
  return out;
}

namespace {

plugin::SchemaBlock ToProtocolBlock(const Block& block) {
  plugin::SchemaBlock out;
  out.description = block.description;
  out.attributes.reserve(block.attributes.size());
  for (const Attribute& a : block.attributes) {
    plugin::SchemaAttribute p;
    p.name = a.name;
    p.type = a.type.ToJson();
    p.description = a.description;
    p.sensitive = a.sensitive;
    // The flag is derived from the text, so a converted attribute cannot have a message without
    // being marked deprecated.
    p.deprecated = !a.deprecated.empty();
    p.deprecation_message = a.deprecated;
    // The order of the branches matters: a static default overrides the declared presence, so even
    // a Required attribute that has one is published as optional and computed.
    if (a.default_value) {
      // The plan fills the default in, which only an optional and computed
      // attribute may receive while the configuration leaves it null.
      p.optional = true;
      p.computed = true;
    } else if (a.presence == Presence::Required && a.default_func) {
      // An environment default can stand in for the value, so Terraform must
      // not demand it.
      p.optional = true;
    } else {
      // An Optional attribute with only an environment default also ends here and stays plain
      // optional. OptionalComputed sets both optional and computed.
      p.required = a.presence == Presence::Required;
      p.optional = a.presence == Presence::Optional || a.presence == Presence::OptionalComputed;
      p.computed = IsComputed(a);
    }
    out.attributes.push_back(std::move(p));
  }
  out.block_types.reserve(block.blocks.size());
  for (const NestedBlock& b : block.blocks) {
    // A block the provider fills when none is written is published as a
    // plain optional block: Terraform has no computed blocks, and the plan
    // carries the filled-in element.
    plugin::SchemaNestedBlock p;
    p.type_name = b.name;
    p.nesting = b.nesting == NestedBlock::Nesting::Set ? plugin::SchemaNestedBlock::Nesting::Set
                                                       : plugin::SchemaNestedBlock::Nesting::List;
    p.min_items = b.min_items;
    p.max_items = b.max_items;
    p.block = ToProtocolBlock(b.block);
    // The inner block's own description takes precedence; the one on the nesting is only a
    // fallback.
    if (p.block.description.empty()) p.block.description = b.description;
    p.block.deprecated = !b.deprecated.empty();
    p.block.deprecation_message = b.deprecated;
    out.block_types.push_back(std::move(p));
  }
  return out;
}

bool ValidBlockName(const std::string& name) {
  if (name.empty()) return false;
  for (char c : name) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
  }
  return true;
}

// Problems are collected rather than stopping at the first, so one run shows them all. The prefix
// grows with depth: attribute "min" in block "rule" is reported as "rule.min".
void CheckBlock(const plugin::SchemaBlock& block, const std::string& prefix, bool in_set,
                std::vector<std::string>& problems) {
  // Attributes and blocks share one set because both become keys of the same object. Each level
  // has its own set, so a name may recur inside a nested block.
  std::set<std::string> names;
  for (const plugin::SchemaAttribute& a : block.attributes) {
    std::string where = prefix + a.name;
    if (!names.insert(a.name).second) problems.push_back(where + ": duplicate name");
    if (!a.required && !a.optional && !a.computed) {
      problems.push_back(where + ": must set Optional, Required or Computed");
    }
    if (a.required && (a.optional || a.computed)) {
      problems.push_back(where + ": cannot set both Required and Optional or Computed");
    }
    if (!a.deprecation_message.empty() && !a.deprecated) {
      problems.push_back(where + ": deprecation message without deprecated");
    }
    if (a.type.empty()) problems.push_back(where + ": Type must be set");
    // The type is JSON text here, so searching for the quoted word also finds a dynamic type
    // nested inside a list or object type.
    if (in_set && a.type.find("\"dynamic\"") != std::string::npos) {
      problems.push_back(where + ": a set block may not hold a dynamic attribute");
    }
  }
  for (const plugin::SchemaNestedBlock& b : block.block_types) {
    std::string where = prefix + b.type_name;
    if (!ValidBlockName(b.type_name))
      problems.push_back(where + ": name may contain only lowercase letters, digits and underscores");
    if (!names.insert(b.type_name).second)
      problems.push_back(where + ": name defined as both attribute and block");
    if (b.min_items < 0 || b.max_items < 0)
      problems.push_back(where + ": MinItems and MaxItems must both be non-negative");
    // ToProtocolBlock produces only List and Set; the other modes are covered because the protocol
    // record can hold them.
    switch (b.nesting) {
      case plugin::SchemaNestedBlock::Nesting::Single:
        // Only 0 and 0 or 1 and 1 pass: 0 and 1 differ, and 2 and 2 exceed one.
        if (b.min_items != b.max_items || b.min_items > 1)
          problems.push_back(where +
                             ": MinItems and MaxItems must match and be 0 or 1 in NestingSingle mode");
        break;
      case plugin::SchemaNestedBlock::Nesting::List:
      case plugin::SchemaNestedBlock::Nesting::Set:
        // A maximum of 0 means no limit, so 2 and 0 pass while 3 and 2 are reported.
        if (b.max_items != 0 && b.min_items > b.max_items)
          problems.push_back(where + ": MinItems must be less than or equal to MaxItems");
        break;
      case plugin::SchemaNestedBlock::Nesting::Map:
      case plugin::SchemaNestedBlock::Nesting::Group:
        if (b.min_items != 0 || b.max_items != 0)
          problems.push_back(where + ": MinItems and MaxItems cannot be used in this nesting mode");
        break;
      case plugin::SchemaNestedBlock::Nesting::Invalid:
        problems.push_back(where + ": invalid nesting mode");
        break;
    }
    if (!b.block.deprecation_message.empty() && !b.block.deprecated) {
      problems.push_back(where + ": deprecation message without deprecated");
    }
    // Once inside a set the flag stays on, so a list block within a set block is held to the rule
    // on dynamic attributes too.
    CheckBlock(b.block, where + ".", in_set || b.nesting == plugin::SchemaNestedBlock::Nesting::Set,
               problems);
  }
}

}  // namespace

plugin::Schema ToProtocolSchema(const Schema& schema, bool with_id) {
  plugin::Schema out;
  out.version = schema.version;
  out.block = with_id ? ToProtocolBlock(WithId(schema.block)) : ToProtocolBlock(schema.block);
  out.block.version = schema.version;
  return out;
}

// An empty result means that no problem was found.
std::vector<std::string> CheckProtocolSchema(const plugin::Schema& schema) {
  std::vector<std::string> problems;
  if (schema.version < 0) problems.push_back("schema version must not be negative");
  CheckBlock(schema.block, "", false, problems);
  return problems;
}

}  // namespace framework
