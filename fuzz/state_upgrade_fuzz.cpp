// Stored state JSON as Terraform hands it to UpgradeResourceState, for every
// resource type: the decoder and the call agree, a decoded state has the
// served type, the transcoder writes what the decoder and Finished write, and
// the answer is msgpack of that type or an error.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "framework/json_state.h"
#include "framework/lifecycle.h"
#include "framework/state_transcode.h"
#include "fuzz_support.h"

namespace {

const std::vector<const fuzz::ServedType*>& Resources() {
  static const std::vector<const fuzz::ServedType*> out = [] {
    std::vector<const fuzz::ServedType*> r;
    for (const auto& t : fuzz::ServedTypes()) {
      if (t.resource) r.push_back(&t);
    }
    return r;
  }();
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const fuzz::ServedType& t = *Resources()[data[0] % Resources().size()];
  const std::string json(reinterpret_cast<const char*>(data) + 1, size - 1);

  const auto decoded = framework::DecodeJsonState(json, t.type);
  const std::optional<std::string> transcoded = framework::TranscodeJsonState(json, t.block, t.type);
  if (decoded.ok()) {
    fuzz::Require(decoded.value().type() == t.type, "decoded state has the served type");
    const std::string encoded = framework::EncodeMsgpack(decoded.value());
    const auto again = framework::DecodeMsgpack(encoded, t.type);
    fuzz::Require(again.ok() && again.value() == decoded.value(), "decoded state survives msgpack");
    fuzz::Require(
        !transcoded || *transcoded == framework::EncodeMsgpack(framework::Finished(t.block, decoded.value())),
        "the transcoded state is the finished one");
  } else {
    fuzz::Require(!decoded.error().empty(), "a failure says why");
    fuzz::Require(!transcoded, "a state the decoder refuses is not transcoded");
  }

  plugin::UpgradeResourceStateRequest req;
  req.type_name = t.name;
  req.version = data[0] >> 7;
  req.raw_state_json = json;
  const auto answer = fuzz::ConfiguredService().UpgradeResourceState(req);
  fuzz::CheckDiagnostics(answer.diagnostics);
  if (json.empty()) return 0;
  fuzz::Require(fuzz::HasError(answer.diagnostics) == !decoded.ok(),
                "upgrade fails exactly when decoding does");
  if (decoded.ok()) {
    const framework::Value upgraded =
        fuzz::CheckAnswer(answer.upgraded_state, answer.diagnostics, t.type, true);
    fuzz::Require(!upgraded.is_null() || decoded.value().is_null(), "a stored state upgrades to a state");
  }
  return 0;
}
