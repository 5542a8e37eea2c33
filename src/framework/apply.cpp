#include <utility>

#include "framework/lifecycle.h"
#include "framework/service.h"
#include "framework/wire.h"
#include "support/goformat.h"

namespace framework {

plugin::ApplyResourceChangeResponse Service::ApplyResourceChange(
    const plugin::ApplyResourceChangeRequest& req) {
  ReturnsMemory returns(Bytes(req.prior_state) + Bytes(req.planned_state) + Bytes(req.config));
  plugin::ApplyResourceChangeResponse out;
  out.private_data = req.planned_private;
  Diagnostics diags;
  const ServedType* t = FindResource(req.type_name, diags);
  Value prior, planned, config;
  if (!t || !DecodeValue(req.prior_state, t->type, "prior state", prior, diags) ||
      !DecodeValue(req.planned_state, t->type, "planned state", planned, diags) ||
      !DecodeConfig(req.config, t->type, "resource configuration", config, diags)) {
    out.diagnostics = ToProtocol(diags);
    return out;
  }
  std::shared_ptr<const Meta> meta_ptr = CurrentMeta();
  static const Meta kNoMeta;
  const Meta& meta = meta_ptr ? *meta_ptr : kNoMeta;
  const Resource& r = *t->resource;

  if (planned.is_null()) {
    // Delete.
    if (r.remove && !prior.is_null()) {
      ResourceData data(t->block, prior, Value::Null(t->type), Value::Null(t->type));
      Append(diags, r.remove(data, meta));
    }
    // A delete that fails answers no state, and Terraform keeps the object.
    if (!HasError(diags)) out.new_state = EncodeValue(Value::Null(t->type));
    out.diagnostics = ToProtocol(diags);
    return out;
  }

  if (!prior.is_null()) {
    // No type has an update function, and every change plans a replacement:
    // an in-place update only stores what was planned.
    out.new_state = EncodeValue(Finished(t->block, planned));
    out.diagnostics = ToProtocol(diags);
    return out;
  }

  ResourceData data(t->block, WithEmptyBlocks(t->block, planned), config, planned);
  if (r.create) Append(diags, r.create(data, meta));
  if (!HasError(diags) && !data.HasId()) {
    diags.push_back(ErrorDiagnostic("Provider set no identifier",
                                    "Creating the " + support::Quote(req.type_name) +
                                        " object set no identifier; this is a bug in the provider."));
  }
  // A create that fails after it set the identifier still made the object;
  // Terraform keeps it, tainted, with the error. One that made nothing
  // answers no state.
  if (data.HasId()) out.new_state = EncodeValue(Finished(t->block, data.values()));
  out.diagnostics = ToProtocol(diags);
  return out;
}

}  // namespace framework
