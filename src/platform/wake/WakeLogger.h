#pragma once

#include "platform/logging/Logger.h"

namespace velnote::platform {

// Where the observers of this folder report what they cannot observe.
inline const Logger& wakeLogger() {
    static const auto& log = *new Logger("io.hushtape.velnote", "platform"); // outlives threads at exit
    return log;
}

} // namespace velnote::platform
