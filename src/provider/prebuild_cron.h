// The two checks of prebuild schedules that the preset data source uses: the
// cron rule on each `cron` attribute and the overlap check in its read.
#pragma once

#include <string_view>

#include "framework/schema.h"
#include "framework/value.h"
#include "support/result.h"

namespace provider {

// Five fields and a minute field of exactly "*", so that whole hours count:
// "cron specification should consist of 5 fields", "minute field should be *".
support::Error validatePrebuildsCronSpec(std::string_view spec);

// validatePrebuildsCronSpec, then the cron parser under the prebuild
// configuration: "cron spec failed validation: %w" or
// "failed to parse cron spec: %w".
framework::Validator prebuildCronValidator();

// The overlap check of a preset's `prebuilds` block as the read sees it (a
// list or set of at most one record); an absent or empty block, scheduling
// list or schedule list passes. Shapes the schema rules out fail with the
// "invalid ... configuration: expected ..." guards.
support::Error validateSchedules(const framework::Value& prebuilds);

}  // namespace provider
