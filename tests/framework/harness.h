// Drives the fixture provider through the provider service as Terraform
// would, with values encoded by the codec.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framework/lifecycle_fixture.h"
#include "framework/msgpack.h"
#include "framework/server.h"
#include "framework/terraform_checks.h"

namespace lifecycle_test {

// The way test values enter requests: Plan and Apply encode configuration, prior state and plan
// through it.
inline plugin::DynamicValue Wire(const Value& v) {
  plugin::DynamicValue d;
  d.msgpack = framework::EncodeMsgpack(v);
  return d;
}

// Joins the steps with dots, integer element keys by their index and other steps by name, so a
// step "rules", index 0 and "port" give "rules.0.port". An empty path gives an empty string.
inline std::string PathText(const plugin::AttributePath& path) {
  std::string s;
  for (const auto& step : path) {
    if (!s.empty()) s += '.';
    s += step.kind == plugin::PathStep::Kind::ElementKeyInt ? std::to_string(step.index) : step.name;
  }
  return s;
}

inline std::vector<std::string> Summaries(const plugin::Diagnostics& diags) {
  std::vector<std::string> out;
  for (const auto& d : diags) out.push_back(d.summary);
  return out;
}

// An error counts only when it has a summary; warnings never do.
inline bool HasErrorIn(const plugin::Diagnostics& diags) {
  for (const auto& d : diags) {
    if (d.severity == plugin::Diagnostic::Severity::Error && !d.summary.empty()) return true;
  }
  return false;
}

// What Plan hands back: the decoded plan, the paths that force replacement as dotted text, and the
// diagnostics. After a failed plan `planned` is a null of the resource's type.
struct Planned {
  Value planned;
  std::vector<std::string> replace;
  plugin::Diagnostics diags;
};

// Holds one provider service for the life of the object. Checks inside the methods do not stop the
// test, so one call can report several failures and still return a value.
class Harness {
 public:
  Harness() : service_(framework::NewProviderService(FixtureProvider())) {
    auto schema = service_->GetProviderSchema();
    for (const auto& [name, s] : schema.resource_schemas) schemas_.emplace(name, s.block);
    for (const auto& [name, s] : schema.data_source_schemas) schemas_.emplace(name, s.block);
    // The types used for encoding and decoding come from the fixture's own blocks, not from the
    // schemas the service answered. A data source that shares its name with a resource is not
    // added, as emplace keeps the first entry.
    const auto& p = FixtureProvider();
    for (const auto& [name, r] : p.resources) blocks_.emplace(name, framework::WithId(r.schema.block));
    for (const auto& [name, d] : p.data_sources) blocks_.emplace(name, framework::WithId(d.schema.block));
  }

  plugin::ProviderService& service() { return *service_; }
  // Throws std::out_of_range for a name that the fixture does not declare.
  const Block& block(const std::string& type) const { return blocks_.at(type); }
  Type type(const std::string& t) const { return framework::ImpliedType(block(t)); }
  Value config(const std::string& t, const Value& partial) const { return Config(block(t), partial); }

  // An absent value reads as null, as Terraform reads it.
  Value Decode(const std::string& t, const std::optional<plugin::DynamicValue>& d) const {
    return d ? Decode(t, *d) : Value::Null(type(t));
  }
  Value Decode(const std::string& t, const plugin::DynamicValue& d) const {
    if (d.empty()) return Value::Null(type(t));
    auto r = framework::DecodeMsgpack(d.msgpack, type(t));
    EXPECT_TRUE(r.ok()) << r.error();
    // A failed decode is already recorded above; the empty value lets the caller go on.
    return r.ok() ? r.value() : Value();
  }

  // Plans as Terraform does and checks the answer as Terraform would. The
  // proposal is the configuration unless given.
  Planned Plan(const std::string& t, const Value& config, const Value& prior,
               const std::string& prior_private = {}, const std::optional<Value>& proposed = std::nullopt) {
    plugin::PlanResourceChangeRequest req;
    req.type_name = t;
    req.config = Wire(config);
    // Without `proposed`, nothing from the prior state is merged in, so the provider sees
    // attributes left out of the configuration as they stand there.
    req.proposed_new_state = Wire(proposed ? *proposed : config);
    req.prior_state = Wire(prior);
    req.prior_private = prior_private;
    auto resp = service_->PlanResourceChange(req);
    Planned out;
    // Only a failed plan answers no planned state.
    EXPECT_EQ(resp.planned_state.has_value(), !HasErrorIn(resp.diagnostics));
    out.planned = Decode(t, resp.planned_state);
    for (const auto& p : resp.requires_replace) out.replace.push_back(PathText(p));
    out.diags = resp.diagnostics;
    // Planning must hand the private data back unchanged, here also when the plan fails.
    EXPECT_EQ(resp.planned_private, prior_private);
    std::vector<std::string> problems;
    // A failed plan has no state to hold against the configuration and the prior state, so only
    // its diagnostics are left to the caller.
    if (resp.planned_state) CheckPlanValid(schemas_.at(t), out.planned, config, prior, "", problems);
    EXPECT_TRUE(problems.empty()) << ::testing::PrintToString(problems);
    return out;
  }

  plugin::ApplyResourceChangeResponse Apply(const std::string& t, const Value& config, const Value& prior,
                                            const Value& planned) {
    plugin::ApplyResourceChangeRequest req;
    req.type_name = t;
    req.config = Wire(config);
    req.prior_state = Wire(prior);
    req.planned_state = Wire(planned);
    // A fixed marker, not the private data of an earlier Plan; the check below wants it back
    // unchanged.
    req.planned_private = "opaque";
    auto resp = service_->ApplyResourceChange(req);
    EXPECT_EQ(resp.private_data, "opaque");
    return resp;
  }

  // Plan and apply of a new object; checks the result against the plan.
  Value Create(const std::string& t, const Value& config) {
    Planned p = Plan(t, config, Value::Null(type(t)));
    auto resp = Apply(t, config, Value::Null(type(t)), p.planned);
    EXPECT_TRUE(resp.diagnostics.empty()) << ::testing::PrintToString(Summaries(resp.diagnostics));
    Value state = Decode(t, resp.new_state);
    // Unknown values are allowed in a plan but not in the state after apply.
    EXPECT_TRUE(state.is_wholly_known());
    // Terraform holds a provider to its plan: what the plan knew must come back the same, and only
    // unknowns may be filled in.
    EXPECT_TRUE(ValueCompatible(p.planned, state));
    return state;
  }

 private:
  std::unique_ptr<plugin::ProviderService> service_;
  std::map<std::string, plugin::SchemaBlock> schemas_;
  std::map<std::string, Block> blocks_;
};

}  // namespace lifecycle_test
