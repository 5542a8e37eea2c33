// The conforming of values built in code to a schema type. Errors are texts
// placed by dotted key ("0.tags.1: a string is required"). No function
// throws.
#pragma once

#include "framework/value.h"
#include "support/result.h"

namespace framework {

// Turns a value built in code (possibly with Dynamic-typed parts, such as
// lists of Value::Object) into a value of exactly `type`. Missing object
// attributes become null; an attribute the type lacks is an error. Safe
// primitive conversions apply: number or bool to string, and a string that
// holds a bool or an integer to that type.
support::Result<Value> Conform(const Value& v, const Type& type);

}  // namespace framework
