#pragma once

#include "platform/logging/Logger.h"

#include <cstddef>
#include <functional>
#include <set>
#include <string>
#include <string_view>

namespace velnote::platform {

// The error lines of an attempt that is tried again and again while it fails (a sound server
// away for hours, a display unplugged): each distinct line is written once per episode, from the
// first failure to the next success, not at every attempt. Not thread-safe.
class FailureEpisode {
  public:
    // Writes the line to `log` as an error unless this episode wrote it already.
    template <typename... Args> void error(const Logger& log, std::string_view fmt, const Args&... args) {
        write(log, format(fmt, args...));
    }
    // One more failed attempt, for the count end() gives.
    void countAttempt() { ++attempts_; }
    // Ends the episode: its lines are written again when they come back. Returns the failed
    // attempts it held (0 when none was counted).
    std::size_t end();

  private:
    void write(const Logger& log, std::string line);

    std::set<std::string, std::less<>> written_;
    std::size_t attempts_ = 0;
};

} // namespace velnote::platform
