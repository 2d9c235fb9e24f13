#include "platform/concurrency/IdleRelease.h"

#include "platform/concurrency/ManualClock.h"
#include "support/PollUntil.h"

#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <memory>

namespace velnote::platform {
namespace {

using namespace std::chrono_literals;

// The release runs on a thread of its own, in the order releases came due: `count` is read once it
// reaches `expected` (or a generous limit passes), so a release that came due earlier shows too.
int settledCount(const std::atomic<int>& count, int expected) {
    testing::pollUntil([&] { return count.load() >= expected; }, 5s);
    return count.load();
}

TEST(IdleReleaseTest, ReleasesOnceTheDelayPassesWithoutARestart) {
    ManualClock clock;
    TimerScheduler timers(clock);
    std::atomic<int> releases = 0;
    IdleRelease idle(
        10s, [&] { ++releases; }, &timers);

    clock.advance(1h); // nothing to release before a first use
    idle.restart();
    clock.advance(9s);
    idle.restart(); // the wait begins again
    clock.advance(9s);
    clock.advance(1s);
    EXPECT_EQ(settledCount(releases, 1), 1);
    clock.advance(1h); // one release per restart
    idle.restart();
    clock.advance(10s);
    EXPECT_EQ(settledCount(releases, 2), 2);
}

TEST(IdleReleaseTest, DestroyedBeforeTheDelayItNeverReleases) {
    ManualClock clock;
    TimerScheduler timers(clock);
    auto releases = std::make_shared<std::atomic<int>>(0);
    {
        IdleRelease idle(
            10s, [releases] { ++*releases; }, &timers);
        idle.restart();
    }
    clock.advance(1h);
    EXPECT_EQ(releases->load(), 0); // its thread has ended: nothing can come later
}

} // namespace
} // namespace velnote::platform
