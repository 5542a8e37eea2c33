// JSON string literals encoded as Go's encoding/json writes them, so that
// log lines and the reattach record read exactly like a Go plugin's.
#pragma once

#include <string>
#include <string_view>

namespace plugin::json {

// Appends s as a quoted JSON string: <, > and & as \u003c \u003e \u0026,
// U+2028 and U+2029 escaped, invalid UTF-8 bytes as \ufffd.
void AppendString(std::string& out, std::string_view s);

std::string Quoted(std::string_view s);

}  // namespace plugin::json
