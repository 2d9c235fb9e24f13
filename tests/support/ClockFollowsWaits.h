#pragma once

#include "platform/concurrency/ManualClock.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>

namespace velnote::testing {

// While alive, moves `clock` to each deadline the code under test announces it waits for (a sleep
// between attempts, a time-out), unless `mayMoveTo` keeps that deadline back: waits pass at once,
// and the clock never moves while the code works, so the time the code sees does not depend on how
// busy the machine is.
class ClockFollowsWaits {
  public:
    using Filter = std::function<bool(platform::Clock::SteadyTime deadline)>;

    explicit ClockFollowsWaits(platform::ManualClock& clock, Filter mayMoveTo = {})
        : thread_([&clock, mayMoveTo = std::move(mayMoveTo)](std::stop_token stop) {
              while (!stop.stop_requested()) {
                  const auto next = clock.nextWait();
                  if (next && (!mayMoveTo || mayMoveTo(*next)))
                      clock.advance(std::max(platform::Clock::Duration::zero(), *next - clock.now()));
                  std::this_thread::sleep_for(std::chrono::milliseconds(1));
              }
          }) {}

  private:
    std::jthread thread_;
};

} // namespace velnote::testing
