#include "engine/speech/transcription/WindowTurns.h"

#include <chrono>
#include <future>
#include <gtest/gtest.h>
#include <thread>

namespace vocalith {
namespace {

// Waits (at most 30 s) until `turns` has a caller waiting for a turn.
bool someoneWaits(const WindowTurns& turns) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (turns.waiting() == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return turns.waiting() > 0;
}

TEST(WindowTurnsTest, AFullCountWaitsForALeaveAndAStopEndsTheWaitWithoutATurn) {
    WindowTurns turns;
    ASSERT_TRUE(turns.enter(2, {}));
    ASSERT_TRUE(turns.enter(2, {}));
    // A caller with a larger limit still gets in: each waits only for its own limit.
    ASSERT_TRUE(turns.enter(3, {}));

    auto waiter = std::async(std::launch::async, [&] { return turns.enter(3, {}); });
    ASSERT_TRUE(someoneWaits(turns));
    turns.leave();
    EXPECT_TRUE(waiter.get());
    EXPECT_EQ(turns.waiting(), 0);

    std::stop_source stop;
    auto stopped = std::async(std::launch::async, [&] { return turns.enter(3, stop.get_token()); });
    ASSERT_TRUE(someoneWaits(turns));
    stop.request_stop();
    EXPECT_FALSE(stopped.get());
    // The stopped caller took no turn: one leave makes room again.
    turns.leave();
    EXPECT_TRUE(turns.enter(3, {}));
}

// A turn on the side is had only while there is room and no window waits for one.
TEST(WindowTurnsTest, ATurnOnTheSideNeverWaitsNorGoesBeforeAWaitingWindow) {
    WindowTurns turns;
    ASSERT_TRUE(turns.tryEnter(2));
    ASSERT_TRUE(turns.enter(2, {}));
    EXPECT_FALSE(turns.tryEnter(2)) << "no room";

    auto waiter = std::async(std::launch::async, [&] { return turns.enter(3, {}); });
    EXPECT_TRUE(waiter.get()) << "room under its own limit";
    auto blocked = std::async(std::launch::async, [&] { return turns.enter(3, {}); });
    ASSERT_TRUE(someoneWaits(turns));
    EXPECT_FALSE(turns.tryEnter(8)) << "a window waits";
    turns.leave();
    EXPECT_TRUE(blocked.get());
}

} // namespace
} // namespace vocalith
