#pragma once

#include "platform/concurrency/Clock.h"
#include "platform/concurrency/SerialExecutor.h"
#include "platform/concurrency/Timer.h"
#include "platform/concurrency/TimerScheduler.h"

#include <functional>
#include <mutex>

namespace velnote::platform {

// Calls `release` once `delay` has passed without a restart(): an object holding memory worth
// giving back (a model, an engine) restarts it as each use ends and lets go in `release`. The call
// runs on a thread of its own, never on the pool, whose workers may all be waiting on the owner.
// Destroying it cancels the wait and waits for a release under way: declare it after the members
// `release` touches, so that it goes before them.
class IdleRelease {
  public:
    // `timers` nullptr: TimerScheduler::shared().
    IdleRelease(Clock::Duration delay, std::function<void()> release, TimerScheduler* timers = nullptr);
    ~IdleRelease();

    IdleRelease(const IdleRelease&) = delete;
    IdleRelease& operator=(const IdleRelease&) = delete;

    void restart();

    // Restarts the wait when it goes, however the use it spans ends. Made before the use takes its
    // owner's lock, it runs after that lock is let go.
    class RestartOnExit {
      public:
        explicit RestartOnExit(IdleRelease& idle) : idle_(idle) {}
        ~RestartOnExit() { idle_.restart(); }
        RestartOnExit(const RestartOnExit&) = delete;
        RestartOnExit& operator=(const RestartOnExit&) = delete;

      private:
        IdleRelease& idle_;
    };

  private:
    TimerScheduler& timers_;
    const Clock::Duration delay_;
    const std::function<void()> release_;
    std::mutex mutex_;
    Timer timer_;             // under mutex_
    SerialExecutor executor_; // last: drains before the members above go
};

} // namespace velnote::platform
