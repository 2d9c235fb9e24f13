#pragma once

#include "platform/concurrency/DirectoryWatcher.h"
#include "platform/concurrency/Executor.h"

#include <filesystem>
#include <memory>

namespace velnote::platform {

// Reports each change of the system's time zone: the link "localtime" in /etc replaced, which
// is how timedatectl and the desktops' automatic zone set it. Only the folder's entry of that
// name is watched, so the rest of /etc changing costs nothing.
class TimeZoneObserver {
  public:
    // Posts `onChange` to `target` after each change until the observer is destroyed. A folder
    // that cannot be watched is logged and nothing is reported. Tests pass a folder of their own.
    TimeZoneObserver(Executor& target, Job onChange, const std::filesystem::path& folder = "/etc");

    TimeZoneObserver(const TimeZoneObserver&) = delete;
    TimeZoneObserver& operator=(const TimeZoneObserver&) = delete;

    bool isWatching() const { return watcher_ && watcher_->isWatching(); }

    // False when TZ is set: the C library then takes the zone from it, never from /etc/localtime,
    // so no change of the system's zone reaches this process.
    static bool followsSystemZone();

  private:
    std::unique_ptr<DirectoryWatcher> watcher_;
};

} // namespace velnote::platform
