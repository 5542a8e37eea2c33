// Validator of string attributes that hold URL references.
#pragma once

#include <string>

#include "framework/schema.h"

namespace provider::helpers {

// No warnings; one error: "expected %q to be a string" (key) for a value of
// another type, else the URL parser's message when the text does not parse.
framework::ValidationResult ValidateURL(const framework::Value& value, const std::string& key);

// ValidateURL with its rule in words.
framework::Validator URLValidator();

// What URLValidator demands, for rules that add to it.
extern const char kURLWords[];

}  // namespace provider::helpers
