#include "platform/concurrency/SerialExecutor.h"

#include "support/ChildProcess.h"
#include "support/TempDir.h"
#include "support/ThreadCount.h"
#include "support/ThreadsExhausted.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <gtest/gtest.h>
#include <memory>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

namespace velnote::platform {
namespace {

TEST(SerialExecutorTest, RunsJobsOneAtATimeInPostingOrderOnItsOwnThread) {
    constexpr int posters = 4;
    constexpr int jobsEach = 200;
    SerialExecutor executor;
    std::vector<std::vector<int>> seen(posters); // touched only on the executor
    std::atomic<int> inside{0};
    std::atomic<bool> overlapOrWrongThread{false};

    std::vector<std::thread> threads;
    for (int poster = 0; poster < posters; ++poster) {
        threads.emplace_back([&, poster] {
            for (int i = 0; i < jobsEach; ++i) {
                executor.post([&, poster, i] {
                    if (inside.fetch_add(1) != 0 || !executor.isCurrent()) {
                        overlapOrWrongThread = true;
                    }
                    seen[poster].push_back(i);
                    inside.fetch_sub(1);
                });
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    const auto result = executor.submit([&] { return seen; }).get();

    EXPECT_FALSE(overlapOrWrongThread);
    EXPECT_FALSE(executor.isCurrent());
    for (const auto& sequence : result) {
        ASSERT_EQ(sequence.size(), static_cast<std::size_t>(jobsEach));
        for (int i = 0; i < jobsEach; ++i) {
            EXPECT_EQ(sequence[i], i);
        }
    }
}

TEST(SerialExecutorTest, SubmitDeliversResultsAndExceptionsThroughTheFuture) {
    SerialExecutor executor;
    auto value = executor.submit([] { return 42; });
    auto failure = executor.submit([]() -> int { throw std::runtime_error("disk full"); });
    auto afterFailure = executor.submit([] { return std::string("still running"); });

    EXPECT_EQ(value.get(), 42);
    try {
        failure.get();
        ADD_FAILURE() << "expected the job's exception";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "disk full");
    }
    EXPECT_EQ(afterFailure.get(), "still running");
}

TEST(SerialExecutorTest, JobPostedFromAJobRunsAfterThoseAlreadyQueued) {
    SerialExecutor executor;
    std::vector<std::string> order;
    std::promise<void> gate;
    std::promise<void> chainDone;
    executor.post([&, released = gate.get_future().share()] {
        released.wait();
        order.push_back("first");
        executor.post([&] {
            order.push_back("posted by first");
            chainDone.set_value();
        });
    });
    executor.post([&] { order.push_back("second"); });
    gate.set_value();
    chainDone.get_future().wait();

    const auto result = executor.submit([&] { return order; }).get();
    EXPECT_EQ(result, (std::vector<std::string>{"first", "second", "posted by first"}));
}

TEST(SerialExecutorTest, DestructorRunsEveryQueuedJobIncludingThoseTheyPost) {
    auto counter = std::make_shared<std::atomic<int>>(0);
    {
        SerialExecutor executor;
        for (int i = 0; i < 50; ++i) {
            executor.post([&executor, counter] {
                std::this_thread::sleep_for(std::chrono::microseconds(100));
                counter->fetch_add(1);
                executor.post([counter] { counter->fetch_add(1); });
            });
        }
    }
    EXPECT_EQ(counter->load(), 100);
}

// No thread before the first job, none once idle, and one again for the next job, which still
// runs after the ones before it; posts racing the thread's end lose nothing.
TEST(SerialExecutorTest, ThreadStartsForJobsAndEndsWhenIdle) {
    using namespace std::chrono_literals;
    const int before = velnote::testing::threadCountSettled();
    SerialExecutor executor(5ms);
    EXPECT_EQ(velnote::testing::threadCount(), before) << "no thread before the first job";
    std::vector<int> order; // touched only on the executor
    for (int round = 0; round < 3; ++round) {
        executor.post([&order, round] { order.push_back(round); });
        EXPECT_TRUE(executor.submit([&executor] { return executor.isCurrent(); }).get());
        EXPECT_EQ(velnote::testing::threadCountOnceDownTo(before), before) << "round " << round;
        EXPECT_FALSE(executor.isCurrent());
    }
    std::atomic<int> ran{0};
    for (int i = 0; i < 200; ++i) {
        executor.post([&ran] { ran.fetch_add(1); });
        std::this_thread::sleep_for(std::chrono::microseconds(i % 7 * 1000));
    }
    executor.submit([] {}).get();
    EXPECT_EQ(ran.load(), 200);
    EXPECT_EQ(executor.submit([&order] { return order; }).get(), (std::vector<int>{0, 1, 2}));
}

constexpr const char* kIdleChildVariable = "VELNOTE_IDLE_EXECUTOR_CHILD";

// The child: an executor that lives as long as the process, as the application's shared ones do,
// idle when the process ends.
TEST(SerialExecutorIdleChild, AnExecutorIdleAtTheEndOfTheProcess) {
    using namespace std::chrono_literals;
    if (std::getenv(kIdleChildVariable) == nullptr)
        GTEST_SKIP() << "run by SerialExecutorTest in a child process";
    const int before = velnote::testing::threadCountSettled();
    static auto* executor = new SerialExecutor(5ms); // never destroyed
    executor->submit([] {}).get();
    EXPECT_EQ(velnote::testing::threadCountOnceDownTo(before), before);
}

// A thread that left idle used to wait for the next job to join it, holding its stack until then
// or for good; the race detector reports such a thread at the process's end and fails it, so this
// is checked where that detector runs.
TEST(SerialExecutorTest, AnIdleThreadLeavesNothingToJoin) {
    velnote::testing::ScopedEnv variable(kIdleChildVariable, "1");
    velnote::testing::ChildProcess child({std::filesystem::read_symlink("/proc/self/exe").string(),
                                          "--gtest_filter=SerialExecutorIdleChild.*"});
    EXPECT_EQ(child.wait(), 0);
}

TEST(SerialExecutorTest, AJobRefusedForWantOfAThreadLeavesTheExecutorWorkingOnceThreadsAreBack) {
    SerialExecutor executor;
    std::atomic<bool> refusedRan{false};
    {
        testing::ThreadsExhausted exhausted;
        EXPECT_THROW(executor.post([&] { refusedRan = true; }), std::system_error);
    }
    auto next = executor.submit([] { return 7; });
    ASSERT_EQ(next.wait_for(std::chrono::minutes(1)), std::future_status::ready) << "the executor is stuck";
    EXPECT_EQ(next.get(), 7);
    EXPECT_FALSE(refusedRan); // its poster was told it failed
}

} // namespace
} // namespace velnote::platform
