#include "platform/logging/FailureEpisode.h"

#include <utility>

namespace velnote::platform {

std::size_t FailureEpisode::end() {
    written_.clear();
    return std::exchange(attempts_, 0);
}

void FailureEpisode::write(const Logger& log, std::string line) {
    if (!written_.contains(line)) {
        log.log(LogLevel::error, line);
        written_.insert(std::move(line));
    }
}

} // namespace velnote::platform
