// Values on the wire as msgpack DynamicValues.
//
//   support::Result<Value> DecodeMsgpack(std::string_view bytes, const Type& type);
//   support::Error CheckMsgpack(std::string_view bytes, const Type& type);
//   std::string EncodeMsgpack(const Value& v);
//
// Errors are texts placed by dotted key, as decode_fault.h says. No
// function throws.
#pragma once

#include <string>
#include <string_view>

#include "framework/decode_fault.h"
#include "framework/value.h"
#include "support/result.h"

namespace framework {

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

}  // namespace framework
