// Indices spread over threads: each index once, each thread its own worker number, the first error.

#include "platform/concurrency/OnThreads.h"

#include <atomic>
#include <gtest/gtest.h>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

namespace velnote::platform {
namespace {

TEST(OnThreadsTest, EveryIndexOnceEachThreadItsOwnWorkerNumber) {
    for (const std::size_t workers : {0u, 1u, 4u}) {
        std::vector<std::atomic<int>> seen(100);
        std::mutex lock;
        std::set<std::pair<std::thread::id, std::size_t>> pairs;
        onThreads(seen.size(), workers, [&](std::size_t index, std::size_t worker) {
            ++seen[index];
            EXPECT_LT(worker, std::max<std::size_t>(workers, 1));
            const std::lock_guard hold(lock);
            pairs.emplace(std::this_thread::get_id(), worker);
        });
        for (std::size_t index = 0; index < seen.size(); ++index)
            EXPECT_EQ(seen[index], 1) << index << " with " << workers << " workers";
        std::set<std::thread::id> threads;
        std::set<std::size_t> numbers;
        for (const auto& [thread, worker] : pairs) {
            threads.insert(thread);
            numbers.insert(worker);
        }
        EXPECT_EQ(threads.size(), pairs.size()) << "a thread with two worker numbers";
        EXPECT_EQ(numbers.size(), pairs.size()) << "a worker number on two threads";
    }
    onThreads(0, 4, [](std::size_t, std::size_t) { FAIL() << "no index to take"; });
}

TEST(OnThreadsTest, TheFirstErrorStopsTheTakingAndIsRethrown) {
    std::atomic<int> taken = 0;
    EXPECT_THROW(onThreads(10000, 1,
                           [&](std::size_t index, std::size_t) {
                               ++taken;
                               if (index == 3)
                                   throw std::runtime_error("index 3");
                           }),
                 std::runtime_error);
    EXPECT_EQ(taken, 4);
}

} // namespace
} // namespace velnote::platform
