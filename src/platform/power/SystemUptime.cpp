#include "platform/power/SystemUptime.h"

#include <ctime>

namespace velnote::platform {
namespace {

std::chrono::nanoseconds read(const timespec& time) {
    return std::chrono::seconds{time.tv_sec} + std::chrono::nanoseconds{time.tv_nsec};
}

} // namespace

std::chrono::nanoseconds systemUptime() {
    timespec now{};
    // CLOCK_BOOTTIME exists on every kernel we run on; should it fail, "long up" is the safe
    // answer: it only shortens a start-up delay.
    if (::clock_gettime(CLOCK_BOOTTIME, &now) != 0)
        return std::chrono::hours{24};
    return read(now);
}

std::chrono::nanoseconds timeSuspended() {
    timespec boot{};
    timespec monotonic{};
    if (::clock_gettime(CLOCK_MONOTONIC, &monotonic) != 0 || ::clock_gettime(CLOCK_BOOTTIME, &boot) != 0)
        return std::chrono::nanoseconds{0};
    return read(boot) - read(monotonic);
}

} // namespace velnote::platform
