// The generic steps that the provider service runs on decoded values:
// validation, defaults, planning and the clean-up of results. Kept apart
// from the wire so that each step can be tested on values alone.
#pragma once

#include <string>
#include <vector>

#include "framework/diagnostics.h"
#include "framework/resource.h"
#include "framework/schema.h"
#include "framework/value.h"
#include "support/result.h"

namespace framework {

// Checks a configuration object: required and unconfigurable attributes,
// conflicts, block counts, validators and deprecations. Environment defaults
// stand in for absent attributes and are checked like written values.
Diagnostics ValidateConfig(const Block& block, const Value& config);

// The configuration object with every absent attribute that has an
// environment default set to it (all levels).
Value WithEnvDefaults(const Block& block, const Value& config);

// The configuration object with static defaults filled in wherever the
// configuration leaves an attribute null, at every level, and blocks that
// declare default elements given those when none is written.
Value WithStaticDefaults(const Block& block, const Value& config);

// Builds an element of `block` from a value built in code: given attributes
// kept (conformed), missing ones set to their default or null.
support::Result<Value> FillObject(const Block& block, const Value& given);

// Whether a change the configuration makes to the attribute or block replaces
// the resource. Resources have no update step, so every value that a
// configuration can write does.
inline bool ForcesReplacement(const Attribute& a) { return IsConfigurable(a); }
inline bool ForcesReplacement(const NestedBlock&) { return true; }

struct PlannedChange {
  Value planned;
  std::vector<AttributePath> requires_replace;
};

// The planned object for a resource: a no-change plan returns `prior`
// itself; otherwise configured values with defaults, and every value the
// provider decides at apply unknown. `prior` null: a create.
PlannedChange PlanObject(const Block& block, const Value& config, const Value& prior);
// The same, with what changes decided by `kept`: the configuration with the
// values that ignore_changes keeps (see WithIgnoredChanges). The planned
// values stay the configuration's, as Terraform checks them against it.
PlannedChange PlanObject(const Block& block, const Value& config, const Value& prior, const Value& kept);

// Terraform before 0.15 applies ignore_changes to the proposed new state
// only and sends the configuration as written; later versions send it with
// the kept values in place. The configuration with the proposal's value
// wherever the two disagree on a value that the configuration decides: on
// later versions, the configuration itself.
Value WithIgnoredChanges(const Block& block, const Value& config, const Value& proposed);

// The record the provider's configure function is handed for a provider
// configuration (null when the configuration writes no provider block):
// blocks never null, environment and static defaults applied.
Value ConfigureRecord(const Block& block, const Value& config);

// The record a data source's read starts from: the same, with every
// computed-only attribute null.
Value DataSourceRecord(const Block& block, const Value& config);

// A result made ready for Terraform: blocks never null, no unknown left.
Value Finished(const Block& block, const Value& v);

// The value with every unknown inside turned into null.
Value NullUnknowns(const Value& v);

// The object with null block collections made empty at every level, as
// Terraform represents blocks that are not written.
Value WithEmptyBlocks(const Block& block, const Value& v);

}  // namespace framework
