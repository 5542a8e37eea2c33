#include <optional>
#include <string>
#include <utility>

#include "framework/lifecycle.h"
#include "framework/service.h"
#include "framework/state_transcode.h"
#include "framework/wire.h"

namespace framework {

plugin::UpgradeResourceStateResponse Service::UpgradeResourceState(
    const plugin::UpgradeResourceStateRequest& req) {
  ReturnsMemory returns(req.raw_state_json.size());
  plugin::UpgradeResourceStateResponse out;
  Diagnostics diags;
  const ServedType* t = FindResource(req.type_name, diags);
  if (!t) {
    out.diagnostics = ToProtocol(diags);
    return out;
  }
  // No type has upgrade steps: a state of any version is read by the
  // current schema, and what the schema no longer has is dropped.
  Value state = Value::Null(t->type);
  if (!req.raw_state_json.empty()) {
    // The common case, without building a state of millions of values;
    // the decoder below reads the rest and tells what is wrong.
    if (std::optional<std::string> upgraded = TranscodeJsonState(req.raw_state_json, t->block, t->type)) {
      out.upgraded_state = plugin::DynamicValue{std::move(*upgraded), {}};
      return out;
    }
    Value stored;
    if (!DecodeStoredState(req.raw_state_json, t->type, stored, diags)) {
      out.diagnostics = ToProtocol(diags);
      return out;
    }
    state = Finished(t->block, stored);
  } else if (!req.raw_state_flatmap.empty()) {
    diags.push_back(ErrorDiagnostic("Unsupported stored state",
                                    "The state of this resource was written by Terraform before version "
                                    "0.12, which this provider cannot read."));
    out.diagnostics = ToProtocol(diags);
    return out;
  }
  // Terraform 0.13 reads only msgpack, and a missing answer reads as null.
  out.upgraded_state = EncodeValue(state);
  out.diagnostics = ToProtocol(diags);
  return out;
}

}  // namespace framework
