// The framework's side of the wire: the serving layer's records turned into
// values and diagnostics, and back. The call files read their requests and
// write their answers with these, so that each holds only what its call
// means. A value that cannot be read is an error diagnostic, never an
// exception.
#pragma once

#include <cstddef>
#include <string_view>

#include "framework/diagnostics.h"
#include "framework/value.h"
#include "plugin/provider_service.h"

namespace framework {

// The size of a value as it came, msgpack or JSON.
size_t Bytes(const plugin::DynamicValue& v);

plugin::ServerCapabilities Capabilities();
plugin::Diagnostics ToProtocol(const Diagnostics& diags);
plugin::AttributePath ToProtocol(const AttributePath& path);
// An absent or nil value decodes as a null of the type; a malformed one adds an
// error diagnostic naming `what` and returns false.
bool DecodeValue(const plugin::DynamicValue& in, const Type& type, std::string_view what, Value& out,
                 Diagnostics& diags);
// The same for a configuration: a number that no integer holds is an
// "Incorrect attribute value type" error on its attribute.
bool DecodeConfig(const plugin::DynamicValue& in, const Type& type, std::string_view what, Value& out,
                  Diagnostics& diags);
// The same check as DecodeValue without building the value, for calls that
// hand the bytes back as they came.
bool CheckValue(const plugin::DynamicValue& in, const Type& type, std::string_view what, Diagnostics& diags);
// Stored state JSON by the current schema type, as DecodeJsonState reads it;
// an unreadable one adds an error diagnostic and returns false.
bool DecodeStoredState(std::string_view json, const Type& type, Value& out, Diagnostics& diags);
plugin::DynamicValue EncodeValue(const Value& v);
// Frees the bytes of a value that has been decoded: a request's values may
// be as large as a message can be, and a call that holds them while it
// builds its answer holds them twice.
void Release(plugin::DynamicValue& v);

}  // namespace framework
