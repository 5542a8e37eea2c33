// Why and where decoding a value failed, as the msgpack and JSON state
// decoders tell it.
//
// Error texts name the place of the fault as a dotted key relative to the
// decoded value ("validation.0.min: a number is required"); a fault at the
// top has no key. The decoders can also report the place as a path, for
// callers that put the fault on an attribute. No function throws.
#pragma once

#include <string>

#include "framework/path.h"

namespace framework {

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

}  // namespace framework
