#include "platform/concurrency/ThreadPool.h"

#include "support/ThreadCount.h"
#include "support/ThreadsExhausted.h"

#include <atomic>
#include <chrono>
#include <future>
#include <gtest/gtest.h>
#include <latch>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

namespace velnote::platform {
namespace {

using namespace std::chrono_literals;

// Occupies one worker until open() is called.
class Gate {
  public:
    void holdWorker(ThreadPool& pool, Priority priority) {
        auto started = std::make_shared<std::promise<void>>();
        auto running = started->get_future();
        pool.post(
            [started, released = released_] {
                started->set_value();
                released.wait();
            },
            priority);
        running.wait();
    }
    void open() { release_.set_value(); }

  private:
    std::promise<void> release_;
    std::shared_future<void> released_ = release_.get_future().share();
};

TEST(ThreadPoolTest, HasAtLeastTwoThreads) {
    EXPECT_EQ(ThreadPool(1).threadCount(), 2u);
    EXPECT_GE(ThreadPool(0).threadCount(), 2u);
    EXPECT_GE(ThreadPool::shared().threadCount(), 2u);
}

TEST(ThreadPoolTest, FreeWorkerTakesWaitingUtilityJobBeforeEarlierBackgroundJob) {
    ThreadPool pool(2);
    Gate first;
    Gate second;
    first.holdWorker(pool, Priority::utility);
    second.holdWorker(pool, Priority::utility);

    std::mutex mutex;
    std::vector<std::string> order;
    auto record = [&](std::string name) {
        std::lock_guard lock(mutex);
        order.push_back(std::move(name));
    };
    auto background = pool.executor(Priority::background).submit([&] { record("background"); });
    auto utility = pool.executor(Priority::utility).submit([&] { record("utility"); });

    first.open(); // one worker free: it must pick utility, then background
    background.get();
    utility.get();
    second.open();

    EXPECT_EQ(order, (std::vector<std::string>{"utility", "background"}));
}

TEST(ThreadPoolTest, BackgroundWorkLeavesOneWorkerForUtilityWork) {
    ThreadPool pool(2);
    Gate longBackground;
    longBackground.holdWorker(pool, Priority::background);

    auto secondBackground = pool.executor(Priority::background).submit([] {});
    auto utility = pool.executor(Priority::utility).submit([] { return 7; });

    ASSERT_EQ(utility.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(utility.get(), 7);
    // The second background job may not take the last free worker.
    EXPECT_EQ(secondBackground.wait_for(50ms), std::future_status::timeout);

    longBackground.open();
    EXPECT_EQ(secondBackground.wait_for(10s), std::future_status::ready);
}

// Workers start as jobs need them, up to the pool's size, all of them at once when the jobs wait for
// one another, and end once idle; the next job starts one again.
TEST(ThreadPoolTest, WorkersStartForJobsAndEndWhenIdle) {
    const int before = velnote::testing::threadCountSettled();
    ThreadPool pool(3, 20ms);
    EXPECT_EQ(velnote::testing::threadCount(), before) << "no worker before the first job";
    for (int round = 0; round < 2; ++round) {
        std::latch together(3);
        std::vector<std::future<void>> jobs;
        for (int i = 0; i < 3; ++i)
            jobs.push_back(
                pool.executor(Priority::utility).submit([&together] { together.arrive_and_wait(); }));
        for (auto& job : jobs)
            job.get();
        EXPECT_LE(velnote::testing::threadCount(), before + 3);
        EXPECT_EQ(velnote::testing::threadCountOnceDownTo(before), before) << "round " << round;
    }
    EXPECT_EQ(pool.executor(Priority::background).submit([] { return 7; }).get(), 7);
}

// A pool destroyed while its workers come and go ends every one of them, waiting or ended.
TEST(ThreadPoolTest, DestroyedWhileWorkersEndJoinsThemAll) {
    const int before = velnote::testing::threadCountSettled();
    for (int round = 0; round < 20; ++round) {
        ThreadPool pool(4, 1ms);
        for (int i = 0; i < 8; ++i)
            pool.post([] { std::this_thread::sleep_for(1ms); },
                      i % 2 == 0 ? Priority::utility : Priority::background);
        std::this_thread::sleep_for(std::chrono::milliseconds(round % 4));
    }
    EXPECT_EQ(velnote::testing::threadCount(), before);
}

// A job still running as the pool goes may post more: that job is dropped as the waiting ones are,
// and no worker starts that nobody would join.
TEST(ThreadPoolTest, JobPostedWhileThePoolGoesIsDropped) {
    auto pool = std::make_unique<ThreadPool>(2, 1min);
    std::latch destroying(1);
    std::thread destroyer([&] {
        destroying.wait();
        pool.reset();
    });
    Gate secondWorker; // made busy, then left idle
    secondWorker.holdWorker(*pool, Priority::utility);
    bool followUpRan = false;
    // Sees the pool going by its idle worker ending, then posts.
    auto running = pool->executor(Priority::utility).submit([&, pool = pool.get()] {
        const int withIdleWorker = velnote::testing::threadCount();
        destroying.count_down();
        while (velnote::testing::threadCount() >= withIdleWorker)
            std::this_thread::sleep_for(1ms);
        pool->post([&] { followUpRan = true; });
    });
    secondWorker.open();
    destroyer.join();
    EXPECT_NO_THROW(running.get());
    EXPECT_FALSE(followUpRan);
}

TEST(ThreadPoolTest, WithoutAWorkerAJobRefusedForWantOfAThreadNeverRuns) {
    ThreadPool pool(2);
    std::atomic<bool> refusedRan{false};
    {
        testing::ThreadsExhausted exhausted;
        EXPECT_THROW(pool.post([&] { refusedRan = true; }), std::system_error);
    }
    pool.executor(Priority::utility).submit([] {}).get();
    pool.executor(Priority::utility).submit([] {}).get();
    EXPECT_FALSE(refusedRan); // its poster was told it failed
}

TEST(ThreadPoolTest, AJobThatCannotHaveAThreadOfItsOwnWaitsForAWorker) {
    ThreadPool pool(2);
    Gate busy;
    busy.holdWorker(pool, Priority::utility);
    std::future<int> waiting;
    {
        testing::ThreadsExhausted exhausted;
        waiting = pool.executor(Priority::utility).submit([] { return 7; });
    }
    busy.open();
    EXPECT_EQ(waiting.get(), 7);
}

} // namespace
} // namespace velnote::platform
