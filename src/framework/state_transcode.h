// Stored state JSON turned into the msgpack of the finished state while the
// text is read, without building the value: a large state upgraded this way
// needs little more than its text and its answer.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "framework/schema.h"
#include "framework/value.h"

namespace framework {

// The bytes EncodeMsgpack(Finished(block, DecodeJsonState(json, type)))
// gives, where `type` is ImpliedType(block). Nothing when the text needs the
// decoder itself: a fault of any kind (whose error the decoder tells), or a
// set, whose elements are ordered and merged as values.
std::optional<std::string> TranscodeJsonState(std::string_view json, const Block& block, const Type& type);

}  // namespace framework
