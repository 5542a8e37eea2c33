#include <utility>

#include "framework/lifecycle.h"
#include "framework/service.h"
#include "framework/wire.h"

namespace framework {
namespace {

// Whether two values of an attribute count as the same.
using AttributeCheck = bool (*)(const Attribute& a, const Value& planned, const Value& prior);

// Whether the planned (configured, defaulted) attribute leaves the prior
// value as it is. Values the provider decides are not compared: a computed
// attribute the configuration leaves null keeps what it has.
bool AttributeCompatible(const Attribute& a, const Value& planned, const Value& prior) {
  if (!ForcesReplacement(a)) return true;
  if (IsComputed(a) && planned.is_null()) return true;
  return planned == prior;
}

// Whether Terraform's proposal holds the configuration's value. Published
// as computed, an attribute left null is proposed with its prior value: the
// provider decides it (a default).
bool AttributeAgrees(const Attribute& a, const Value& config, const Value& proposed) {
  if (!IsConfigurable(a)) return true;
  if ((IsComputed(a) || a.default_value) && config.is_null()) return true;
  return config == proposed;
}

bool ObjectCompatible(const Block& block, const Value& planned, const Value& prior,
                      AttributeCheck same = AttributeCompatible);

bool BlockCompatible(const NestedBlock& b, const Value& planned, const Value& prior,
                     AttributeCheck same = AttributeCompatible) {
  if (!ForcesReplacement(b)) return true;
  if (planned.is_unknown() || prior.is_unknown()) return false;
  const std::vector<Value>& p = planned.elements();
  const std::vector<Value>& q = prior.elements();
  if (p.size() != q.size()) return false;
  if (b.nesting == NestedBlock::Nesting::List) {
    for (size_t i = 0; i < p.size(); ++i) {
      if (!ObjectCompatible(b.block, p[i], q[i], same)) return false;
    }
    return true;
  }
  std::vector<bool> used(q.size(), false);
  for (const Value& e : p) {
    bool found = false;
    for (size_t j = 0; j < q.size() && !found; ++j) {
      if (!used[j] && ObjectCompatible(b.block, e, q[j], same)) used[j] = found = true;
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

bool ObjectCompatible(const Block& block, const Value& planned, const Value& prior, AttributeCheck same) {
  if (!planned.is_known() || !prior.is_known()) return planned.is_null() && prior.is_null();
  for (const Attribute& a : block.attributes) {
    if (!same(a, Member(planned, a.name), Member(prior, a.name))) return false;
  }
  for (const NestedBlock& b : block.blocks) {
    if (!BlockCompatible(b, Member(planned, b.name), Member(prior, b.name), same)) return false;
  }
  return true;
}

Value MarkUnknown(const Block& block, const Value& object);

Value MarkUnknownElements(const NestedBlock& b, const Value& c) {
  if (!c.is_known()) return c;
  std::vector<Value> elements;
  elements.reserve(c.elements().size());
  for (const Value& e : c.elements()) elements.push_back(MarkUnknown(b.block, e));
  return b.nesting == NestedBlock::Nesting::Set ? Value::Set(c.type().element(), std::move(elements))
                                                : Value::List(c.type().element(), std::move(elements));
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
    c = MarkUnknownElements(b, c);
  }
  return Value::Object(object.type(), std::move(entries));
}

// The prior object with the values that the configuration writes. Once
// Terraform puts back what ignore_changes keeps, it is the prior object.
Value Overlay(const Block& block, const Value& configured, const Value& prior) {
  std::map<std::string, Value> entries = prior.entries();
  for (const Attribute& a : block.attributes) {
    const Value& c = Member(configured, a.name);
    if (IsConfigurable(a) && !(IsComputed(a) && c.is_null())) entries[a.name] = c;
  }
  for (const NestedBlock& b : block.blocks) {
    const Value& c = Member(configured, b.name);
    if (!BlockCompatible(b, c, Member(prior, b.name))) entries[b.name] = MarkUnknownElements(b, c);
  }
  return Value::Object(prior.type(), std::move(entries));
}

// `kept` decides what changes (null: the configuration does).
PlannedChange Plan(const Block& block, const Value& config, const Value& prior, const Value* kept) {
  PlannedChange out;
  Value configured = WithStaticDefaults(block, config);
  if (prior.is_known()) {
    Value decided = kept ? WithStaticDefaults(block, *kept) : configured;
    if (ObjectCompatible(block, decided, prior)) {
      out.planned = kept ? Overlay(block, configured, prior) : prior;
      return out;
    }
    // Without an update function every configurable change replaces the
    // object; nested values are replaced with their top-level block.
    for (const Attribute& a : block.attributes) {
      if (!AttributeCompatible(a, Member(decided, a.name), Member(prior, a.name))) {
        out.requires_replace.push_back(AttributePath::Root(a.name));
      }
    }
    for (const NestedBlock& b : block.blocks) {
      if (!BlockCompatible(b, Member(decided, b.name), Member(prior, b.name))) {
        out.requires_replace.push_back(AttributePath::Root(b.name));
      }
    }
  }
  out.planned = MarkUnknown(block, configured);
  return out;
}

}  // namespace

Value WithIgnoredChanges(const Block& block, const Value& config, const Value& proposed) {
  if (!config.is_known() || !proposed.is_known()) return config;
  std::map<std::string, Value> entries = config.entries();
  for (const Attribute& a : block.attributes) {
    const Value& p = Member(proposed, a.name);
    if (!AttributeAgrees(a, Member(config, a.name), p)) entries[a.name] = p;
  }
  for (const NestedBlock& b : block.blocks) {
    const Value& p = Member(proposed, b.name);
    if (!BlockCompatible(b, Member(config, b.name), p, AttributeAgrees)) entries[b.name] = p;
  }
  return Value::Object(config.type(), std::move(entries));
}

PlannedChange PlanObject(const Block& block, const Value& config, const Value& prior) {
  return Plan(block, config, prior, nullptr);
}

PlannedChange PlanObject(const Block& block, const Value& config, const Value& prior, const Value& kept) {
  return Plan(block, config, prior, &kept);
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
  // its absence matters, and, for a change, what ignore_changes keeps.
  if (req.proposed_new_state.is_null() || config.is_null()) {
    // Destroy: nothing to decide.
    out.planned_state = EncodeValue(Value::Null(t->type));
    out.diagnostics = ToProtocol(diags);
    return out;
  }
  if (!prior.is_null()) prior = WithEmptyBlocks(t->block, prior);
  Value configured = WithEmptyBlocks(t->block, config);
  PlannedChange change = PlanObject(t->block, configured, prior);
  if (!change.requires_replace.empty()) {
    // Only a change needs the proposal: where it keeps prior values that
    // the configuration does not, they are what ignore_changes keeps.
    Value proposal;
    if (!DecodeValue(req.proposed_new_state, t->type, "proposed new state", proposal, diags)) {
      out.diagnostics = ToProtocol(diags);
      return out;
    }
    Value kept = WithIgnoredChanges(t->block, configured, WithEmptyBlocks(t->block, proposal));
    if (kept != configured) change = PlanObject(t->block, configured, prior, kept);
  }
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
