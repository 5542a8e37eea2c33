// The overlap check of prebuild schedules. It reads the fields its own
// simple way (numbers, ranges, lists), apart from the cron parser, so a
// schedule the cron rule accepts may still fail here.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.h"

namespace provider::helpers {

// Compares every pair in order (0-1, 0-2, ..., 1-2, ...) and stops at the
// first failure, "invalid schedule: %w", or the first overlap,
// "schedules overlap: %s and %s".
support::Error ValidateSchedules(const std::vector<std::string>& schedules);

// Whether two five-field expressions share a month, a day and an hour.
// Months first, then days, then hours; a field is read only when the ones
// before it overlap.
support::Result<bool> SchedulesOverlap(std::string_view a, std::string_view b);

// Day overlap of two expressions by day of month and day of week: a
// wildcard ("*") day of month leaves only the days of week to compare, a
// wildcard day of week only the days of month; otherwise either may overlap.
support::Result<bool> DaysOverlap(std::string_view dom_a, std::string_view dow_a, std::string_view dom_b,
                                  std::string_view dow_b);

// Whether the two fields, each read by ParseRange, share a number.
support::Result<bool> CheckOverlap(std::string_view a, std::string_view b, int max);

// The numbers of a field between 0 and max: "*", or a comma list of values
// and ranges A-B. Bit i of the result set: i belongs to the set. `max` is at
// most 63.
support::Result<uint64_t> ParseRange(std::string_view field, int max);

}  // namespace provider::helpers
