#include "platform/concurrency/AbandonableWork.h"

#include "platform/concurrency/ThreadPool.h"

#include <chrono>
#include <deque>
#include <future>
#include <gtest/gtest.h>
#include <stdexcept>
#include <string>

namespace velnote::platform {
namespace {

using namespace std::chrono_literals;

// Keeps its jobs until told to run or to drop them, as an executor that shuts down drops the ones
// it has not started.
class HeldExecutor final : public Executor {
  public:
    void post(Job job) override { jobs_.push_back(std::move(job)); }
    void runAll() {
        while (!jobs_.empty()) {
            Job job = std::move(jobs_.front());
            jobs_.pop_front();
            job();
        }
    }
    void dropAll() { jobs_.clear(); }

  private:
    std::deque<Job> jobs_;
};

TEST(AbandonableWorkTest, GivesTheResultOrRethrowsWhatTheWorkThrew) {
    auto value = AbandonableWork<std::string>::start(ThreadPool::shared(),
                                                     [](std::stop_token) { return std::string("done"); });
    auto failure = AbandonableWork<int>::start(
        ThreadPool::shared(), [](std::stop_token) -> int { throw std::out_of_range("no such window"); });
    EXPECT_EQ(value.wait({}), "done");
    EXPECT_THROW(failure.wait({}), std::out_of_range);
}

TEST(AbandonableWorkTest, WorkDroppedUnrunEndsAWaitWithoutDeadlineAsBrokenPromise) {
    HeldExecutor executor;
    bool ran = false;
    auto work = AbandonableWork<int>::start(executor, [&ran](std::stop_token) {
        ran = true;
        return 1;
    });
    std::stop_source giveUp; // only so that a failing test ends
    auto waited = std::async(std::launch::async, [&] { return work.wait(giveUp.get_token()); });
    executor.dropAll();

    if (waited.wait_for(30s) != std::future_status::ready) {
        giveUp.request_stop();
        FAIL() << "the wait did not end";
    }
    try {
        waited.get();
        ADD_FAILURE() << "a dropped work gave a result";
    } catch (const std::future_error& error) {
        EXPECT_EQ(error.code(), std::future_errc::broken_promise);
    }
    EXPECT_FALSE(ran);
}

TEST(AbandonableWorkTest, AStopOrADeadlineEndsTheWaitAndTellsTheWorkToStop) {
    for (const bool byDeadline : {false, true}) {
        SCOPED_TRACE(byDeadline ? "deadline" : "stop");
        HeldExecutor executor;
        std::stop_token seen;
        std::stop_source stop;
        stop.request_stop();
        auto late = AbandonableWork<int>::start(executor, [&seen](std::stop_token token) {
            seen = token;
            return 1;
        });
        const auto result =
            byDeadline ? late.wait({}, std::chrono::steady_clock::now() - 1s) : late.wait(stop.get_token());
        EXPECT_FALSE(result);
        executor.runAll();
        EXPECT_TRUE(seen.stop_requested());
    }
}

} // namespace
} // namespace velnote::platform
