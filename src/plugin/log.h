// The serving layer's side of the process's log (logging/log.h): its own
// entries (module "plugin") and the controls it drives.
#pragma once

#include <string_view>

#include "logging/log.h"

namespace plugin::log {

using logging::Fields;
using logging::Level;

// Where entries go (the serving layer moves standard error), the end of the
// log at exit, and the provider's name for its level variable.
using logging::Close;
using logging::SetOutput;
using logging::SetProviderName;

void Write(Level level, std::string_view message, const Fields& fields = {});

// A general log line: a leading "[TRACE]", "[DEBUG]", "[INFO]", "[WARN]",
// "[ERR]" or "[ERROR]" gives its level (the text is kept whole), else info.
void Standard(std::string_view line);

}  // namespace plugin::log
