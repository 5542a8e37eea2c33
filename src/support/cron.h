// Cron expressions with configurable fields, time-zone prefixes and
// descriptors. Shared by scripts and prebuild schedules.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.h"

namespace support::cron {

enum class Field { Second, Minute, Hour, DayOfMonth, Month, DayOfWeek };

struct ParserConfig {
  std::vector<Field> fields;            // the fields written, in order
  std::optional<Field> optional_field;  // Second (fixed "0" in front) or DayOfWeek (fixed "*" after)
  bool descriptors = false;             // "@daily", "@every 1h", ...
};

// Six fields from seconds, day of week optional, descriptors accepted.
const ParserConfig& ScriptConfig();
// Five fields from minutes, day of week optional, descriptors accepted.
const ParserConfig& CheckConfig();
// Exactly five fields from minutes, no descriptors.
const ParserConfig& PrebuildConfig();

struct Schedule {
  // Bit i set: value i matches. Empty for "@every".
  uint64_t second = 0, minute = 0, hour = 0, day_of_month = 0, month = 0, day_of_week = 0;
  int64_t every_seconds = 0;  // > 0 for "@every"
  std::string location;       // time-zone name, "UTC" by default
};

// The first failure ends the parse; its text is the error. Takes time linear
// in the length of the expression (the time-zone prefix costs one file look-up).
Result<Schedule> Parse(const ParserConfig& config, std::string_view spec);

// Go's strings.Fields: the non-empty pieces between runs of Unicode white
// space. Every caller that counts cron fields splits with this.
std::vector<std::string_view> SplitFields(std::string_view text);

}  // namespace support::cron
