// Items made ahead on worker threads and taken in order: order, the bound on items held, errors,
// and an early end.

#include "platform/concurrency/InOrderAhead.h"

#include <atomic>
#include <gtest/gtest.h>
#include <latch>
#include <stdexcept>
#include <string>
#include <thread>

namespace velnote::platform {
namespace {

TEST(InOrderAheadTest, ItemsComeInOrderWhateverTheWorkers) {
    for (const std::size_t workers : {0u, 1u, 3u, 8u}) {
        std::atomic<int> held = 0, mostHeld = 0;
        InOrderAhead<std::string> items(40, workers, 4, [&](std::size_t index) {
            const int now = ++held;
            for (int most = mostHeld; now > most && !mostHeld.compare_exchange_weak(most, now);)
                ;
            return std::to_string(index);
        });
        for (std::size_t index = 0; index < 40; ++index) {
            EXPECT_EQ(items.take(index), std::to_string(index)) << workers << " workers";
            --held;
        }
        // Made or being made and not yet taken: never more than the bound, and the one the consumer makes.
        EXPECT_LE(mostHeld.load(), 5) << workers << " workers";
    }
}

TEST(InOrderAheadTest, AnItemsErrorComesFromItsOwnTake) {
    InOrderAhead<int> items(5, 2, 2, [](std::size_t index) {
        if (index == 2)
            throw std::runtime_error("item 2 failed");
        return static_cast<int>(index) * 10;
    });
    EXPECT_EQ(items.take(0), 0);
    EXPECT_EQ(items.take(1), 10);
    EXPECT_THROW(
        {
            try {
                items.take(2);
            } catch (const std::runtime_error& error) {
                EXPECT_STREQ(error.what(), "item 2 failed");
                throw;
            }
        },
        std::runtime_error);
    EXPECT_EQ(items.take(3), 30);
    EXPECT_THROW(items.take(3), std::logic_error); // taken already
    EXPECT_THROW(items.take(0), std::logic_error);
}

TEST(InOrderAheadTest, EndingBeforeEveryItemIsTakenStopsTheWorkers) {
    std::atomic<int> made = 0;
    std::latch started(1);
    {
        InOrderAhead<int> items(1000, 4, 3, [&](std::size_t index) {
            if (++made == 1)
                started.count_down();
            return static_cast<int>(index);
        });
        started.wait();
        EXPECT_EQ(items.take(0), 0);
    }
    // The workers ended at the bound: nothing was made past what the bound allowed.
    EXPECT_LE(made.load(), 5);
}

} // namespace
} // namespace velnote::platform
