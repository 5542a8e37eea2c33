// Hostile DynamicValues: decoding must answer with a value or an error,
// never crash, and whatever decodes must survive a round trip unchanged;
// checking the bytes without building the value gives the same answer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "framework/conform.h"
#include "framework/json_state.h"
#include "framework/msgpack.h"

namespace {

using framework::Type;

const std::vector<Type>& Types() {
  static const std::vector<Type> types = [] {
    Type validation =
        Type::Object({{"min", Type::Number()}, {"max", Type::Number()}, {"regex", Type::String()}});
    Type volume =
        Type::Object({{"path", Type::String()}, {"enabled", Type::Bool()}, {"threshold", Type::Number()}});
    Type schema = Type::Object({{"id", Type::String()},
                                {"count", Type::Number()},
                                {"enabled", Type::Bool()},
                                {"tags", Type::Set(Type::String())},
                                {"env", Type::Map(Type::String())},
                                {"validation", Type::List(validation)},
                                {"volume", Type::Set(volume)}});
    return std::vector<Type>{Type::String(), Type::Number(), Type::List(Type::Number()),
                             Type::Map(Type::List(Type::String())), schema};
  }();
  return types;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte picks the type, so that the corpus covers each.
  const Type& type = Types()[data[0] % Types().size()];
  std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);

  auto decoded = framework::DecodeMsgpack(bytes, type);
  // Checking without building agrees with decoding, to the error text.
  auto checked = framework::CheckMsgpack(bytes, type);
  if (checked.has_value() == decoded.ok()) std::abort();
  if (checked && *checked != decoded.error()) std::abort();
  if (decoded.ok()) {
    if (decoded.value().type() != type) std::abort();
    std::string encoded = framework::EncodeMsgpack(decoded.value());
    auto again = framework::DecodeMsgpack(encoded, type);
    if (!again.ok() || again.value() != decoded.value()) std::abort();
    if (framework::EncodeMsgpack(again.value()) != encoded) std::abort();
    auto conformed = framework::Conform(decoded.value(), type);
    if (!conformed.ok() || conformed.value() != decoded.value()) std::abort();
  }
  auto state = framework::DecodeJsonState(bytes, type);
  (void)state;
  return 0;
}
