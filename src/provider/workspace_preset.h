// Workspace presets: the record form that code reading presets decodes into,
// and the two rules of the preset schema that are its own.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "framework/schema.h"

namespace provider {

struct Schedule {
  std::string Cron;
  int64_t Instances = 0;
};

struct Scheduling {
  std::string Timezone;
  std::vector<provider::Schedule> Schedule;
};

struct ExpirationPolicy {
  int64_t TTL = 0;  // seconds; 0: unclaimed prebuilds never expire
};

struct WorkspacePrebuild {
  int64_t Instances = 0;
  std::vector<provider::ExpirationPolicy> ExpirationPolicy;
  std::vector<provider::Scheduling> Scheduling;
};

struct WorkspacePreset {
  std::string Name;
  std::string Description;
  std::string Icon;
  bool Default = false;
  std::map<std::string, std::string> Parameters;
  std::vector<WorkspacePrebuild> Prebuilds;
};

// `ttl`: 0, or one hour to 365 days in seconds:
// "%q must be 0 or between 3600 and 31536000, got %d" with the dotted key.
framework::ValidationResult validateExpirationTTL(const framework::Value& value, const std::string& key);

// `timezone`: an IANA name known to the host's zone database, "" or "UTC",
// or "Local": "failed to load timezone %q: %w".
framework::ValidationResult validateTimezone(const framework::Value& value, const std::string& key);

}  // namespace provider
