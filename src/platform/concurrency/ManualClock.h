#pragma once

#include "platform/concurrency/Clock.h"

#include <mutex>
#include <optional>
#include <vector>

namespace velnote::platform {

// A clock for tests: time stands still until advance() moves steady and wall time together.
// Thread-safe; timers scheduled on it fire inside advance() (see TimerScheduler).
class ManualClock final : public Clock {
  public:
    // Defaults: steady time one day after the steady epoch (so "now - 1 hour" stays valid),
    // wall time 2024-01-01T00:00:00Z.
    ManualClock();
    ManualClock(SteadyTime steadyStart, WallTime wallStart);

    SteadyTime now() const override;
    WallTime wallNow() const override;

    // Moves both clocks forward by `by` (must not be negative), then calls the advance listeners.
    void advance(Duration by);
    // Sets the wall time alone, forward or back, as a user or the network setting the clock does.
    void setWallTime(WallTime time);

    [[nodiscard]] std::shared_ptr<void> onAdvance(std::function<void()> listener) override;
    [[nodiscard]] std::shared_ptr<void> waitingUntil(SteadyTime deadline) override;

    // The earliest deadline a waiter has announced and still waits for, if any.
    std::optional<SteadyTime> nextWait() const;
    // Moves the clock to nextWait() when there is one (not backwards); tells whether it moved.
    bool advanceToNextWait();

  private:
    using Listener = std::function<void()>;

    mutable std::mutex mutex_;
    SteadyTime steady_;
    WallTime wall_;
    std::vector<std::weak_ptr<Listener>> listeners_;
    std::vector<std::weak_ptr<const SteadyTime>> waits_;
};

} // namespace velnote::platform
