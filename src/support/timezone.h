// Time zones by IANA name, looked up in the host's zone database the way Go's
// time.LoadLocation does; nothing is built in.
#pragma once

#include <string>
#include <string_view>

#include "support/result.h"

namespace support {

inline constexpr std::string_view kZoneInfoDir = "/usr/share/zoneinfo";

struct TimeZone {
  std::string name;  // "UTC", "Local" or the IANA name as given
  std::string file;  // the TZif file found; empty for UTC and Local
};

// "" and "UTC" give UTC, "Local" the host's zone. Names containing ".." or
// beginning with "/" or "\" are refused without touching the filesystem
// ("time: invalid location name"); a name with no TZif file under the
// database is "unknown time zone NAME", a file that is not TZif data
// "malformed time zone information".
Result<TimeZone> LoadTimeZone(std::string_view name, std::string_view zoneinfo_dir = kZoneInfoDir);

}  // namespace support
