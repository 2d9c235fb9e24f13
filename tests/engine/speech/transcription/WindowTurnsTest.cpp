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

// A turn on the side waits for room, goes after the windows waiting for one, and ends its wait
// without a turn at a stop.
TEST(WindowTurnsTest, ATurnOnTheSideWaitsForRoomAfterTheWaitingWindows) {
    WindowTurns turns;
    ASSERT_TRUE(turns.enterWhenFree(2, {}));
    ASSERT_TRUE(turns.enter(2, {}));
    std::stop_source stop;
    auto side = std::async(std::launch::async, [&] { return turns.enterWhenFree(2, stop.get_token()); });
    auto window = std::async(std::launch::async, [&] { return turns.enter(2, {}); });
    ASSERT_TRUE(someoneWaits(turns));
    turns.leave();
    EXPECT_TRUE(window.get()) << "the window goes first";
    stop.request_stop();
    EXPECT_FALSE(side.get()) << "no room came before the stop";
    turns.leave();
    turns.leave();
    EXPECT_TRUE(turns.enterWhenFree(2, {})) << "the stopped wait took no turn";
}

} // namespace
} // namespace vocalith
