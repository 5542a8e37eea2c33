// Stored state as JSON, the raw state of UpgradeResourceState and the JSON
// form of a DynamicValue. Errors are texts placed by dotted key, as
// decode_fault.h says. No function throws.
#pragma once

#include <string_view>

#include "framework/decode_fault.h"
#include "framework/value.h"
#include "support/result.h"

namespace framework {

// Decodes stored state JSON by the current schema type: attributes missing
// from the JSON are null, attributes the type no longer has are dropped.
// Numbers may be JSON numbers or decimal strings.
support::Result<Value> DecodeJsonState(std::string_view json, const Type& type);
support::Result<Value> DecodeJsonState(std::string_view json, const Type& type, DecodeFault* fault);

}  // namespace framework
