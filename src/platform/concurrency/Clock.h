#pragma once

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>

namespace velnote::platform {

// The one seam through which code reads time, so tests can move it by hand.
class Clock {
  public:
    using Duration = std::chrono::steady_clock::duration;
    using SteadyTime = std::chrono::steady_clock::time_point;
    using WallTime = std::chrono::system_clock::time_point;

    virtual ~Clock() = default;

    // Monotonic time, for delays and intervals.
    virtual SteadyTime now() const = 0;
    // Calendar time, for what is shown or stored as a date.
    virtual WallTime wallNow() const = 0;

    // For clocks whose time moves only when told to (tests): `listener` is called on the moving
    // thread after every move, until the returned registration is dropped. Clocks whose time moves
    // on its own return nullptr; waiters on them use timed waits on steady time instead.
    [[nodiscard]] virtual std::shared_ptr<void> onAdvance(std::function<void()> listener) {
        (void)listener;
        return nullptr;
    }

    // Told by code that blocks until `deadline` (a sleep, a time-out), for as long as the returned
    // registration is kept: a clock that moves only when told can then be moved to the deadline
    // the code waits for, and never while the code works. Clocks that move by themselves return
    // nullptr.
    [[nodiscard]] virtual std::shared_ptr<void> waitingUntil(SteadyTime deadline) {
        (void)deadline;
        return nullptr;
    }
};

// A date of any year as the wall clock holds it. The clock's nanoseconds end in 1677 and 2262: a
// date beyond them becomes the clock's first or last whole second, so it keeps its place before or
// after every time of the clock and can be compared with them without overflow.
inline Clock::WallTime clampedWallTime(std::chrono::sys_seconds date) {
    const auto earliest = std::chrono::ceil<std::chrono::seconds>(Clock::WallTime::min());
    const auto latest = std::chrono::floor<std::chrono::seconds>(Clock::WallTime::max());
    return Clock::WallTime(std::clamp(date, earliest, latest));
}

} // namespace velnote::platform
