// Values on the wire: msgpack DynamicValues, JSON raw state, and the
// conforming of values built in code to a schema type.
//
//   support::Result<Value> DecodeMsgpack(std::string_view bytes, const Type& type);
//   std::string EncodeMsgpack(const Value& v);
//   support::Result<Value> DecodeJsonState(std::string_view json, const Type& type);
//   support::Result<Value> Conform(const Value& v, const Type& type);
//
// Error texts name the place of the fault as a dotted key relative to the
// decoded value ("validation.0.min: a number is required"); a fault at the
// top has no key. No function throws.
#pragma once

#include <string>
#include <string_view>

#include "framework/value.h"
#include "support/result.h"

namespace framework {

// Deepest nesting of containers a decoder accepts.
inline constexpr int kMaxValueDepth = 64;

// Decodes a msgpack value by its schema type. nil at any level is a typed
// null; an extension with a payload of 0 or 1 bytes, or of type 12 (a
// refined unknown, refinements ignored), is a typed unknown. Numbers may be
// any msgpack integer, an integral float or a decimal string, and must fit a
// signed 64-bit integer. Objects must carry each attribute exactly once. Empty
// input is an error: callers decide what an absent value means.
support::Result<Value> DecodeMsgpack(std::string_view bytes, const Type& type);

// Encodes as Terraform does: smallest integer forms, nil for null, unknown
// as the extension d4 00 00, map and object keys sorted.
std::string EncodeMsgpack(const Value& v);

// Decodes stored state JSON by the current schema type: attributes missing
// from the JSON are null, attributes the type no longer has are dropped.
// Numbers may be JSON numbers or decimal strings.
support::Result<Value> DecodeJsonState(std::string_view json, const Type& type);

// Turns a value built in code (possibly with Dynamic-typed parts, such as
// lists of Value::Object) into a value of exactly `type`. Missing object
// attributes become null; an attribute the type lacks is an error. Safe
// primitive conversions apply: number or bool to string, and a string that
// holds a bool or an integer to that type.
support::Result<Value> Conform(const Value& v, const Type& type);

}  // namespace framework
