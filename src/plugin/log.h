// Structured log output of the process: JSON lines on standard error in the
// form Terraform's plugin client reads (@level, @message, @timestamp, @module).
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace plugin::log {

enum class Level { Trace, Debug, Info, Warn, Error };

using Fields = std::vector<std::pair<std::string, std::string>>;

// Writes one entry of the serving layer itself (module "plugin").
void Write(Level level, std::string_view message, const Fields& fields = {});

// Writes one entry of the provider's own log (module "provider"), filtered by
// TF_LOG_PROVIDER_QUERN. Never pass secrets in message or fields.
void Provider(Level level, std::string_view message, const Fields& fields = {});

}  // namespace plugin::log
