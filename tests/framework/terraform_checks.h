// Terraform core's checks of a provider's answers, restated on our values:
// the validity of a planned object against configuration and prior state,
// and the compatibility of a later object with a planned one.
#pragma once

#include <string>
#include <vector>

#include "framework/value.h"
#include "plugin/provider_service.h"

namespace lifecycle_test {

// Reads an absent attribute as null, so callers need no separate lookup check. The result points
// either into the object or at one shared null, so the object must outlive the reference.
inline const framework::Value& At(const framework::Value& object, const std::string& name) {
  static const framework::Value kNull;
  const framework::Value* v = object.get(name);
  return v ? *v : kNull;
}

// Problems Terraform would report as "Provider produced invalid plan".
inline void CheckPlanValid(const plugin::SchemaBlock& schema, const framework::Value& planned,
                           const framework::Value& config, const framework::Value& prior,
                           const std::string& where, std::vector<std::string>& problems) {
  if (planned.is_null() != config.is_null()) {
    problems.push_back(where + ": planned for existence/absence against the configuration");
    return;
  }
  // A planned object that is unknown as a whole has no attributes to compare yet, so it is
  // accepted here.
  if (!planned.is_known()) return;
  for (const auto& a : schema.attributes) {
    const auto& p = At(planned, a.name);
    const auto& c = At(config, a.name);
    // The conditional yields a temporary copy whose life the reference extends. An unknown prior
    // counts as null, which closes the "kept the prior value" way out further down.
    const auto& q = prior.is_known() ? At(prior, a.name) : framework::Value();
    // A computed-only attribute is the provider's to choose, and so is an optional and computed
    // one left null in the configuration. Neither is compared.
    if (a.computed && !a.optional) continue;
    if (a.computed && c.is_null()) continue;
    // An unknown configuration value must stay unknown in the plan, or else equal a known prior
    // value.
    if (c.is_unknown()) {
      if (!(p == c) && !(q.is_known() && p == q))
        problems.push_back(where + a.name + ": unknown config not kept");
      continue;
    }
    if (p == c) continue;
    // Keeping the prior value is allowed only where both it and the configuration are non-null.
    // With config "A" and prior "a", planning "a" passes; with config null and prior "a", planning
    // "a" is reported.
    if (!q.is_null() && !c.is_null() && p == q) continue;
    problems.push_back(where + a.name + ": planned value does not match config value");
  }
  for (const auto& b : schema.block_types) {
    const auto& p = At(planned, b.type_name);
    const auto& c = At(config, b.type_name);
    const auto& q = prior.is_known() ? At(prior, b.type_name) : framework::Value();
    std::string here = where + b.type_name;
    if (p.is_null()) {
      problems.push_back(here + ": block collection planned null");
      continue;
    }
    if (c.is_unknown()) {
      if (!(p == c)) problems.push_back(here + ": unknown dynamic block not kept");
      continue;
    }
    if (p.is_unknown()) {
      problems.push_back(here + ": block collection planned unknown");
      continue;
    }
    for (const auto& e : p.elements()) {
      if (e.is_unknown()) problems.push_back(here + ": element planned unknown");
    }
    // Only lists are paired with the configuration by index. Blocks of another nesting get no
    // further check than the one for unknown elements above.
    if (b.nesting == plugin::SchemaNestedBlock::Nesting::List) {
      if (p.elements().size() != c.elements().size()) {
        problems.push_back(here + ": block count in plan disagrees with count in config");
        continue;
      }
      for (size_t i = 0; i < p.elements().size(); ++i) {
        // Elements past the end of the prior list are new and get a null prior. With two prior
        // blocks and three planned, index 2 is checked against the configuration alone.
        framework::Value qi = q.is_known() && i < q.elements().size() ? q.elements()[i] : framework::Value();
        CheckPlanValid(b.block, p.elements()[i], c.elements()[i], qi, here + "." + std::to_string(i) + ".",
                       problems);
      }
    }
  }
}

// Problems Terraform would report as "inconsistent result after apply" or
// "inconsistent final plan": every known planned value must stay.
inline bool ValueCompatible(const framework::Value& planned, const framework::Value& actual) {
  // This must come before the null test, since an unknown may turn out to be null.
  if (planned.is_unknown()) return true;
  if (planned.is_null() || actual.is_null()) return planned.is_null() && actual.is_null();
  if (actual.is_unknown()) return false;
  // Past this point the planned value is known itself but holds an unknown somewhere inside, so it
  // has to be compared piece by piece.
  if (planned.is_wholly_known()) return planned == actual;
  using K = framework::Type::Kind;
  switch (planned.type().kind()) {
    case K::List: {
      if (planned.elements().size() != actual.elements().size()) return false;
      for (size_t i = 0; i < planned.elements().size(); ++i) {
        if (!ValueCompatible(planned.elements()[i], actual.elements()[i])) return false;
      }
      return true;
    }
    case K::Set: {
      // The result may have fewer elements, because unknown ones can turn out equal to others:
      // planned {unknown, "a"} accepts {"a"}. More elements than planned are refused.
      if (actual.elements().size() > planned.elements().size()) return false;
      for (const auto& e : actual.elements()) {
        bool found = false;
        for (const auto& p : planned.elements()) found = found || ValueCompatible(p, e);
        if (!found) return false;
      }
      return true;
    }
    case K::Map:
    case K::Object: {
      // Equal sizes together with finding each planned key mean that the actual value has no extra
      // key.
      if (planned.entries().size() != actual.entries().size()) return false;
      for (const auto& [k, p] : planned.entries()) {
        const framework::Value* a = actual.get(k);
        if (!a || !ValueCompatible(p, *a)) return false;
      }
      return true;
    }
    default:
      return planned == actual;
  }
}

}  // namespace lifecycle_test
