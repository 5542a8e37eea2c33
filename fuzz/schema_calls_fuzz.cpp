// Hostile msgpack DynamicValues for every served type, through the calls
// that decode them: validate, plan, apply, read. Whatever the bytes, the
// provider answers with diagnostics or with values of the served type, and a
// plan it accepts applies to a result that keeps every planned known value
// and holds no unknown, as Terraform requires.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz_support.h"

namespace {

using framework::Type;
using framework::Value;

// Terraform's rule for an applied result: where the plan knew a value, the
// result has that value.
bool KeepsPlanned(const Value& planned, const Value& actual) {
  if (planned.is_unknown()) return true;
  if (!planned.is_known() || planned.type().is_primitive()) return planned == actual;
  if (!actual.is_known()) return false;
  switch (planned.type().kind()) {
    case Type::Kind::List: {
      const auto& p = planned.elements();
      const auto& a = actual.elements();
      if (p.size() != a.size()) return false;
      for (size_t i = 0; i < p.size(); ++i) {
        if (!KeepsPlanned(p[i], a[i])) return false;
      }
      return true;
    }
    case Type::Kind::Set:
      // Elements with unknowns inside have no fixed place to compare.
      return !planned.is_wholly_known() || planned == actual;
    case Type::Kind::Map:
    case Type::Kind::Object: {
      const auto& p = planned.entries();
      const auto& a = actual.entries();
      if (p.size() != a.size()) return false;
      for (const auto& [k, v] : p) {
        auto it = a.find(k);
        if (it == a.end() || !KeepsPlanned(v, it->second)) return false;
      }
      return true;
    }
    default:
      return planned == actual;
  }
}

void FuzzResource(const fuzz::ServedType& t, uint8_t call, const std::string& bytes) {
  plugin::ProviderService& s = fuzz::ConfiguredService();
  const plugin::DynamicValue value = fuzz::Msgpack(bytes);
  switch (call % 5) {
    case 0: {
      plugin::ValidateResourceTypeConfigRequest req;
      req.type_name = t.name;
      req.config = value;
      fuzz::CheckDiagnostics(s.ValidateResourceTypeConfig(req).diagnostics);
      return;
    }
    case 1: {
      // Create: plan from the configuration, apply that plan, refresh.
      plugin::PlanResourceChangeRequest plan;
      plan.type_name = t.name;
      plan.config = value;
      plan.proposed_new_state = value;
      const plugin::PlanResourceChangeResponse planned = s.PlanResourceChange(plan);
      const Value planned_value =
          fuzz::CheckAnswer(planned.planned_state, planned.diagnostics, t.type, false);
      if (fuzz::HasError(planned.diagnostics) || planned_value.is_null()) return;

      plugin::ApplyResourceChangeRequest apply;
      apply.type_name = t.name;
      apply.planned_state = planned.planned_state.value_or(plugin::DynamicValue{});
      apply.planned_private = planned.planned_private;
      apply.config = value;
      const plugin::ApplyResourceChangeResponse applied = s.ApplyResourceChange(apply);
      const Value state = fuzz::CheckAnswer(applied.new_state, applied.diagnostics, t.type, true);
      if (fuzz::HasError(applied.diagnostics)) return;
      fuzz::Require(!state.is_null(), "create stores a state");
      fuzz::Require(KeepsPlanned(planned_value, state), "apply keeps the planned known values");

      plugin::ReadResourceRequest read;
      read.type_name = t.name;
      read.current_state = applied.new_state.value_or(plugin::DynamicValue{});
      read.private_data = applied.private_data;
      const plugin::ReadResourceResponse refreshed = s.ReadResource(read);
      const Value after = fuzz::CheckAnswer(refreshed.new_state, refreshed.diagnostics, t.type, true);
      if (!fuzz::HasError(refreshed.diagnostics)) {
        const Value* before_id = state.get("id");
        const Value* after_id = after.get("id");
        fuzz::Require(before_id && after_id && *before_id == *after_id, "refresh keeps the identifier");
      }
      return;
    }
    case 2: {
      plugin::PlanResourceChangeRequest plan;
      plan.type_name = t.name;
      plan.prior_state = value;
      plan.proposed_new_state = value;
      plan.config = value;
      const auto answer = s.PlanResourceChange(plan);
      fuzz::CheckAnswer(answer.planned_state, answer.diagnostics, t.type, false);
      return;
    }
    case 3: {
      plugin::ReadResourceRequest read;
      read.type_name = t.name;
      read.current_state = value;
      const auto answer = s.ReadResource(read);
      // Terraform stores only known values; an unknown one sent here may come back.
      const auto sent = framework::DecodeMsgpack(bytes, t.type);
      fuzz::CheckAnswer(answer.new_state, answer.diagnostics, t.type,
                        sent.ok() && sent.value().is_wholly_known());
      return;
    }
    default: {
      // A planned state Terraform would never send: no crash all the same.
      plugin::ApplyResourceChangeRequest apply;
      apply.type_name = t.name;
      apply.planned_state = value;
      apply.config = value;
      const auto answer = s.ApplyResourceChange(apply);
      fuzz::CheckAnswer(answer.new_state, answer.diagnostics, t.type, false);
      return;
    }
  }
}

void FuzzDataSource(const fuzz::ServedType& t, uint8_t call, const std::string& bytes) {
  plugin::ProviderService& s = fuzz::ConfiguredService();
  if (call % 2 == 0) {
    plugin::ValidateDataSourceConfigRequest req;
    req.type_name = t.name;
    req.config = fuzz::Msgpack(bytes);
    fuzz::CheckDiagnostics(s.ValidateDataSourceConfig(req).diagnostics);
    return;
  }
  plugin::ReadDataSourceRequest req;
  req.type_name = t.name;
  req.config = fuzz::Msgpack(bytes);
  const auto answer = s.ReadDataSource(req);
  const Value state = fuzz::CheckAnswer(answer.state, answer.diagnostics, t.type, true);
  if (!fuzz::HasError(answer.diagnostics))
    fuzz::Require(!state.is_null(), "a read without error has a state");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Variables the provisioner sets, so that reads and creates get past them.
  setenv("QUERN_AGENT_SCRIPT_linux_amd64", "curl ${ACCESS_URL}bin/agent | QUERN_AUTH=${AUTH_TYPE} sh", 1);
  setenv("QUERN_WORKSPACE_BUILD_ID", "build-1", 1);
  setenv("QUERN_WORKSPACE_TEMPLATE_ID", "tmpl-1", 1);
  setenv("QUERN_WORKSPACE_TEMPLATE_NAME", "docker", 1);
  setenv("QUERN_WORKSPACE_TEMPLATE_VERSION", "v1", 1);
  setenv("QUERN_TASK_ID", "7c0a6f3e-2b1d-4c5e-8f9a-0b1c2d3e4f5a", 1);
  fuzz::ConfiguredService();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const auto& types = fuzz::ServedTypes();
  const fuzz::ServedType& t = types[data[0] % types.size()];
  const std::string bytes(reinterpret_cast<const char*>(data) + 2, size - 2);
  if (t.resource) {
    FuzzResource(t, data[1], bytes);
  } else {
    FuzzDataSource(t, data[1], bytes);
  }
  return 0;
}
