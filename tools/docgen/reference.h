// The argument and attribute reference of a schema, as Markdown.
#pragma once

#include <functional>
#include <string>

#include "framework/schema.h"
#include "framework/value.h"

namespace docgen {

// Validation rule in words of the attribute at a schema key (block and
// attribute names joined by dots, no positions), or nullptr.
using RuleLookup = std::function<const std::string*(const std::string& key)>;

enum class Kind { Provider, DataSource, Resource };

// The "## Schema" section: Required, Optional and Read-Only lists of the
// block, then one section per nested block or object-valued attribute.
std::string RenderReference(const framework::Block& block, Kind kind, const RuleLookup& rules);

// "String", "Number", "Boolean", "List of String", "Map of String", "Object".
std::string TypeName(const framework::Type& type);

// A known value as it is written in a configuration: "token", 120, false.
std::string HclLiteral(const framework::Value& value);

}  // namespace docgen
