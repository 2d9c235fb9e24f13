#include "platform/wake/TimeZoneObserver.h"

#include "platform/logging/Logger.h"

#include <cstdlib>
#include <system_error>

namespace velnote::platform {

TimeZoneObserver::TimeZoneObserver(Executor& target, Job onChange, const std::filesystem::path& folder) {
    try {
        watcher_ = std::make_unique<DirectoryWatcher>(folder, target, std::move(onChange),
                                                      DirectoryWatcher::defaultDebounce, "localtime");
    } catch (const std::system_error& e) {
        platformLogger().error("time zone changes not observed: {}", e.what());
    }
}

bool TimeZoneObserver::followsSystemZone() {
    return std::getenv("TZ") == nullptr;
}

} // namespace velnote::platform
