// The argument and attribute reference of a schema, as Markdown.
#pragma once

#include <string>

#include "framework/schema.h"
#include "framework/value.h"

namespace docgen {

enum class Kind { Provider, DataSource, Resource };

// The "## Schema" section: Required, Optional and Read-Only lists of the
// block, then one section per nested block or object-valued attribute.
// Validators give their rules in words; a resource's attributes and blocks
// say whether a change replaces it, by the planner's rule.
std::string RenderReference(const framework::Block& block, Kind kind);

// "String", "Number", "Boolean", "List of String", "Map of String", "Object".
std::string TypeName(const framework::Type& type);

// A known value as it is written in a configuration: "token", 120, false.
std::string HclLiteral(const framework::Value& value);

}  // namespace docgen
