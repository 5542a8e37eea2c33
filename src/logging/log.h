// Structured log output of the process: JSON lines on standard error in the
// form Terraform's plugin client reads (@level, @message, @timestamp, @module).
// The serving layer and the provider both write here; neither sees the
// other. Nothing here fails: a log that cannot be written is dropped.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace logging {

enum class Level { Trace, Debug, Info, Warn, Error };

using Fields = std::vector<std::pair<std::string, std::string>>;

// Writes one entry of the named module, unfiltered.
void Write(Level level, std::string_view module, std::string_view message, const Fields& fields = {});

// Writes one entry of the provider's own log (module "provider"), filtered by
// TF_LOG_PROVIDER_QUERN. Never pass secrets in message or fields.
void Provider(Level level, std::string_view message, const Fields& fields = {});

// Where entries go; standard error (fd 2) until told otherwise. The serving
// layer moves it to a copy of the original standard error before it puts a
// pipe in place of fd 2.
void SetOutput(int fd);

// Lets the entry being written finish and no other begin: for a process
// that ends at once.
void Close();

// Names the provider whose entries Provider() writes; their level comes from
// TF_LOG_PROVIDER_<NAME in upper case> (unset or unknown: trace).
void SetProviderName(std::string_view name);

// The lowest level Provider() passes on; nullopt means "off".
std::optional<Level> ProviderThreshold();

// What a level setting means: nullopt for "off", trace for unset or unknown.
std::optional<Level> ParseThreshold(std::string_view setting);

// One entry as written (without the newline); keys after the four @-keys are
// the fields in name order. Exposed for tests.
std::string Format(Level level, std::string_view module, std::string_view message, const Fields& fields,
                   std::chrono::system_clock::time_point when);

// Local time as 2006-01-02T15:04:05.000000Z07:00 (6 fraction digits, Z for UTC).
std::string FormatTimestamp(std::chrono::system_clock::time_point when);

}  // namespace logging
