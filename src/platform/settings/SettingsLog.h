#pragma once

#include "platform/logging/Logger.h"

namespace velnote::platform {

inline const Logger& settingsLogger() {
    static const auto& log = *new Logger("velnote", "settings"); // outlives threads at exit
    return log;
}

} // namespace velnote::platform
