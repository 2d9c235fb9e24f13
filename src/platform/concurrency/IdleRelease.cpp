#include "platform/concurrency/IdleRelease.h"

#include <utility>

namespace velnote::platform {

IdleRelease::IdleRelease(Clock::Duration delay, std::function<void()> release, TimerScheduler* timers)
    : timers_(timers ? *timers : TimerScheduler::shared()), delay_(delay), release_(std::move(release)) {}

IdleRelease::~IdleRelease() {
    std::lock_guard lock(mutex_);
    timer_.cancel();
}

void IdleRelease::restart() {
    std::lock_guard lock(mutex_);
    timer_ = timers_.once(delay_, executor_, [this] { release_(); });
}

} // namespace velnote::platform
