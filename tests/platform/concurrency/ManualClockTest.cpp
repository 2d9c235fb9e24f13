#include "platform/concurrency/ManualClock.h"

#include "platform/concurrency/StoppableSleep.h"

#include <future>
#include <gtest/gtest.h>
#include <thread>

namespace velnote::platform {
namespace {

using namespace std::chrono_literals;

TEST(ManualClockTest, StandsStillUntilAdvancedThenMovesBothClocksAndTellsListeners) {
    const Clock::WallTime wallStart = std::chrono::sys_days{std::chrono::year{2025} / 3 / 9} + 12h;
    ManualClock clock(Clock::SteadyTime{} + 1h, wallStart);
    int calls = 0;
    auto registration = clock.onAdvance([&] { ++calls; });

    EXPECT_EQ(clock.now(), Clock::SteadyTime{} + 1h);
    EXPECT_EQ(clock.wallNow(), wallStart);

    clock.advance(300s);
    EXPECT_EQ(clock.now(), Clock::SteadyTime{} + 1h + 300s);
    EXPECT_EQ(clock.wallNow(), wallStart + 300s);
    EXPECT_EQ(calls, 1);

    registration.reset();
    clock.advance(1s);
    EXPECT_EQ(calls, 1);
}

// A test moves the clock to what the code waits for, and only then: a sleeper wakes at its own
// deadline, and a clock nobody waits on stands still however long the code works.
TEST(ManualClockTest, MovesOnlyToTheDeadlinesWaitersAnnounce) {
    ManualClock clock;
    const auto start = clock.now();
    EXPECT_FALSE(clock.advanceToNextWait()) << "nobody waits";
    EXPECT_EQ(clock.now(), start);

    std::promise<void> asleep;
    auto slept = std::async(std::launch::async, [&] {
        const auto later = clock.waitingUntil(start + 90s);
        asleep.set_value();
        return sleepUntil(clock, start + 30s, {});
    });
    asleep.get_future().wait();
    while (clock.nextWait() != start + 30s)
        std::this_thread::yield(); // the sleeper's own wait is announced before it blocks
    EXPECT_TRUE(clock.advanceToNextWait());
    EXPECT_TRUE(slept.get());
    EXPECT_EQ(clock.now(), start + 30s) << "the earliest deadline, not the later one";
    EXPECT_EQ(clock.nextWait(), std::nullopt) << "waits end with their registrations";

    const auto past = clock.waitingUntil(start);
    EXPECT_TRUE(clock.advanceToNextWait());
    EXPECT_EQ(clock.now(), start + 30s) << "never backwards";
}

} // namespace
} // namespace velnote::platform
