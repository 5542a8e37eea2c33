// Helpers of the app, AI task and metadata tests: configurations built from a
// resource's schema, validation results as comparable rows, and a create run
// on the object the framework plans.
#pragma once

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "framework/lifecycle.h"
#include "framework/resource.h"
#include "provider/agent_test_support.h"

namespace provider::testing_support {

// A configuration of the block as Terraform sends it: what is not given is
// null, blocks not given are empty.
inline framework::Value configOf(const framework::Block& block,
                                 std::map<std::string, framework::Value> given) {
  return framework::WithEmptyBlocks(block, record(framework::ImpliedType(block), std::move(given)));
}

// severity, summary, detail, dotted path
using Found = std::tuple<framework::Severity, std::string, std::string, std::string>;

// The validation diagnostics in a fixed order: the order among attributes is not.
inline std::vector<Found> validated(const framework::Block& block, const framework::Value& config) {
  std::vector<Found> found;
  for (const framework::Diagnostic& d : framework::ValidateConfig(block, config)) {
    found.emplace_back(d.severity, d.summary, d.detail, d.path.DottedKey());
  }
  std::sort(found.begin(), found.end());
  return found;
}

struct Created {
  framework::Diagnostics diags;
  framework::Value state;  // as the framework stores it: unknowns left become null
};

// Plans a create of `config` and runs the resource's create on it, as the
// framework does; the raw plan is the planned object unless one is given.
inline Created planAndCreate(const framework::Resource& r, const framework::Value& config,
                             const framework::Meta& meta = {},
                             std::optional<framework::Value> raw_plan = std::nullopt) {
  const framework::Block block = framework::WithId(r.schema.block);
  const framework::Value planned = framework::PlanObject(block, framework::WithEmptyBlocks(block, config),
                                                         framework::Value::Null(config.type()))
                                       .planned;
  framework::ResourceData data(block, framework::WithEmptyBlocks(block, planned), config,
                               raw_plan ? *raw_plan : planned);
  Created out;
  out.diags = r.create(data, meta);
  out.state = framework::Finished(block, data.values());
  return out;
}

}  // namespace provider::testing_support
