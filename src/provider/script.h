// The schedule check of quern_script, shared with its validator and tests.
#pragma once

#include <string_view>

#include "framework/schema.h"

namespace provider {

// The five-field warning and the six-field error, each at most once and
// independent of each other.
framework::ValidationResult ValidateCronExpression(std::string_view expression);

}  // namespace provider
