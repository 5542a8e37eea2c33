// Values on the wire: msgpack DynamicValues, JSON raw state, and the
// conforming of values built in code to a schema type.
//
//   support::Result<Value> DecodeMsgpack(std::string_view bytes, const Type& type);
//   support::Error CheckMsgpack(std::string_view bytes, const Type& type);
//   std::string EncodeMsgpack(const Value& v);
//   support::Result<Value> DecodeJsonState(std::string_view json, const Type& type);
//   support::Result<Value> Conform(const Value& v, const Type& type);
//
// Error texts name the place of the fault as a dotted key relative to the
// decoded value ("validation.0.min: a number is required"); a fault at the
// top has no key. The decoders can also report the place as a path, for
// callers that put the fault on an attribute. No function throws.
#pragma once

#include <string>
#include <string_view>

#include "framework/diagnostics.h"
#include "framework/value.h"
#include "support/result.h"

namespace framework {

// Why and where a decoding failed.
struct DecodeFault {
  enum class Kind {
    Malformed,  // bytes, shape or types that no value of the type has
    Number,     // a number no 64-bit integer holds (fractional, too large), or text that is no number
  };
  Kind kind = Kind::Malformed;
  // From the decoded value to the fault: object attributes by name, list and
  // set elements by position, map entries by key. Empty at the top, and for
  // a fault in a key, the path of the map or object that holds it.
  AttributePath path;
  std::string reason;  // the error text without its place
};

// Deepest nesting of containers a decoder accepts.
inline constexpr int kMaxValueDepth = 64;

// Decodes a msgpack value by its schema type. nil at any level is a typed
// null; an extension with a payload of 0 or 1 bytes, or of type 12 (a
// refined unknown, refinements ignored), is a typed unknown. Numbers may be
// any msgpack integer, an integral float or a decimal string, and must fit a
// signed 64-bit integer. Objects must carry each attribute exactly once. Empty
// input is an error: callers decide what an absent value means.
support::Result<Value> DecodeMsgpack(std::string_view bytes, const Type& type);
// The same; on failure `fault` (when not null) tells why and where.
support::Result<Value> DecodeMsgpack(std::string_view bytes, const Type& type, DecodeFault* fault);

// Whether the bytes are a value of the type, by the rules of DecodeMsgpack,
// without building the value: for callers that hand the bytes back as they
// are. The error text, or nothing.
support::Error CheckMsgpack(std::string_view bytes, const Type& type, DecodeFault* fault = nullptr);

// Encodes as Terraform does: smallest integer forms, nil for null, unknown
// as the extension d4 00 00, map and object keys sorted.
std::string EncodeMsgpack(const Value& v);

// Decodes stored state JSON by the current schema type: attributes missing
// from the JSON are null, attributes the type no longer has are dropped.
// Numbers may be JSON numbers or decimal strings.
support::Result<Value> DecodeJsonState(std::string_view json, const Type& type);
support::Result<Value> DecodeJsonState(std::string_view json, const Type& type, DecodeFault* fault);

// Turns a value built in code (possibly with Dynamic-typed parts, such as
// lists of Value::Object) into a value of exactly `type`. Missing object
// attributes become null; an attribute the type lacks is an error. Safe
// primitive conversions apply: number or bool to string, and a string that
// holds a bool or an integer to that type.
support::Result<Value> Conform(const Value& v, const Type& type);

}  // namespace framework
