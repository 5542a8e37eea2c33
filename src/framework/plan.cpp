#include <utility>

#include "framework/lifecycle.h"
#include "framework/service.h"

namespace framework {
namespace {

bool ObjectCompatible(const Block& block, const Value& planned, const Value& prior);

// Whether the planned (configured, defaulted) attribute leaves the prior
// value as it is. Values the provider decides are not compared: a computed
// attribute the configuration leaves null keeps what it has.
bool AttributeCompatible(const Attribute& a, const Value& planned, const Value& prior) {
  if (!ForcesReplacement(a)) return true;
  if (IsComputed(a) && planned.is_null()) return true;
  return planned == prior;
}

bool BlockCompatible(const NestedBlock& b, const Value& planned, const Value& prior) {
  if (!ForcesReplacement(b)) return true;
  if (planned.is_unknown() || prior.is_unknown()) return false;
  const std::vector<Value>& p = planned.elements();
  const std::vector<Value>& q = prior.elements();
  if (p.size() != q.size()) return false;
  if (b.nesting == NestedBlock::Nesting::List) {
    for (size_t i = 0; i < p.size(); ++i) {
      if (!ObjectCompatible(b.block, p[i], q[i])) return false;
    }
    return true;
  }
  std::vector<bool> used(q.size(), false);
  for (const Value& e : p) {
    bool found = false;
    for (size_t j = 0; j < q.size() && !found; ++j) {
      if (!used[j] && ObjectCompatible(b.block, e, q[j])) used[j] = found = true;
    }
    if (!found) return false;
  }
  return true;
}

const Value& Member(const Value& object, const std::string& name) {
  static const Value kNull;
  const Value* v = object.get(name);
  return v ? *v : kNull;
}

bool ObjectCompatible(const Block& block, const Value& planned, const Value& prior) {
  if (!planned.is_known() || !prior.is_known()) return planned.is_null() && prior.is_null();
  for (const Attribute& a : block.attributes) {
    if (!AttributeCompatible(a, Member(planned, a.name), Member(prior, a.name))) return false;
  }
  for (const NestedBlock& b : block.blocks) {
    if (!BlockCompatible(b, Member(planned, b.name), Member(prior, b.name))) return false;
  }
  return true;
}

// Values decided at apply: computed attributes the configuration leaves
// null (after defaults), at every level.
Value MarkUnknown(const Block& block, const Value& object) {
  if (!object.is_known()) return object;
  std::map<std::string, Value> entries = object.entries();
  for (const Attribute& a : block.attributes) {
    if (!IsComputed(a)) continue;
    Value& v = entries[a.name];
    if (!IsConfigurable(a) || v.is_null()) v = Value::Unknown(a.type);
  }
  for (const NestedBlock& b : block.blocks) {
    Value& c = entries[b.name];
    if (!c.is_known()) continue;
    std::vector<Value> elements;
    elements.reserve(c.elements().size());
    for (const Value& e : c.elements()) elements.push_back(MarkUnknown(b.block, e));
    c = b.nesting == NestedBlock::Nesting::Set ? Value::Set(c.type().element(), std::move(elements))
                                               : Value::List(c.type().element(), std::move(elements));
  }
  return Value::Object(object.type(), std::move(entries));
}

}  // namespace

PlannedChange PlanObject(const Block& block, const Value& config, const Value& prior) {
  PlannedChange out;
  Value configured = WithStaticDefaults(block, config);
  if (prior.is_known()) {
    if (ObjectCompatible(block, configured, prior)) {
      out.planned = prior;
      return out;
    }
    // Without an update function every configurable change replaces the
    // object; nested values are replaced with their top-level block.
    for (const Attribute& a : block.attributes) {
      if (!AttributeCompatible(a, Member(configured, a.name), Member(prior, a.name))) {
        out.requires_replace.push_back(AttributePath::Root(a.name));
      }
    }
    for (const NestedBlock& b : block.blocks) {
      if (!BlockCompatible(b, Member(configured, b.name), Member(prior, b.name))) {
        out.requires_replace.push_back(AttributePath::Root(b.name));
      }
    }
  }
  out.planned = MarkUnknown(block, configured);
  return out;
}

plugin::PlanResourceChangeResponse Service::PlanResourceChange(const plugin::PlanResourceChangeRequest& req) {
  ReturnsMemory returns(Bytes(req.prior_state) + Bytes(req.proposed_new_state) + Bytes(req.config));
  plugin::PlanResourceChangeResponse out;
  out.planned_private = req.prior_private;
  Diagnostics diags;
  const ServedType* t = FindResource(req.type_name, diags);
  Value prior, config;
  if (!t || !DecodeValue(req.prior_state, t->type, "prior state", prior, diags) ||
      !DecodeConfig(req.config, t->type, "resource configuration", config, diags)) {
    out.diagnostics = ToProtocol(diags);
    return out;
  }
  // The plan is made from configuration and prior state; of the proposal
  // only its absence matters, which saves decoding it.
  if (req.proposed_new_state.is_null() || config.is_null()) {
    // Destroy: nothing to decide.
    out.planned_state = EncodeValue(Value::Null(t->type));
    out.diagnostics = ToProtocol(diags);
    return out;
  }
  if (!prior.is_null()) prior = WithEmptyBlocks(t->block, prior);
  PlannedChange change = PlanObject(t->block, WithEmptyBlocks(t->block, config), prior);
  if (t->resource->plan_check) {
    std::shared_ptr<const Meta> meta = CurrentMeta();
    static const Meta kNoMeta;
    Append(diags, t->resource->plan_check(ResourceDiff(change.planned, prior), meta ? *meta : kNoMeta));
  }
  // A plan that fails its check answers no planned state.
  if (!HasError(diags)) out.planned_state = EncodeValue(change.planned);
  for (const AttributePath& p : change.requires_replace) out.requires_replace.push_back(ToProtocol(p));
  out.diagnostics = ToProtocol(diags);
  return out;
}

}  // namespace framework
