#include "platform/ml/networks/ProcessorLoad.h"

#include <gtest/gtest.h>

namespace velnote::platform::ml {
namespace {

// One second of wall time on 8 processors between the readings (8 processor-seconds in all).
TEST(ProcessorLoadTest, SpareProcessorsAreThoseOtherProcessesLeftIdle) {
    struct Case {
        const char* name;
        double busy, own; // processor-seconds in the interval
        int expected;
    };
    const Case cases[] = {
        {"an idle machine", 0, 0, 8},
        {"this process alone, however busy", 7.5, 7.5, 8},
        {"another process on two and a half processors", 3.5, 1, 5},
        {"another process on two processors and a third", 3.33, 1, 6},
        {"this process on every processor, read in whole ticks as a quarter more", 8, 7.75, 8},
        {"others on a little over half a processor", 7, 6.4, 7},
        {"others on every processor", 8, 0.2, 0},
        {"readings of whole ticks a little past the total", 8.3, 0, 0},
    };
    const ProcessorTimes before{.total = 100, .busy = 40, .own = 3};
    for (const auto& c : cases) {
        const ProcessorTimes after{.total = 108, .busy = 40 + c.busy, .own = 3 + c.own};
        EXPECT_EQ(spareProcessors(before, after, 8), c.expected) << c.name;
    }
    EXPECT_EQ(spareProcessors(before, before, 8), 0) << "no time passed";
    EXPECT_EQ(spareProcessors({}, {}, 8), 0) << "nothing read";
}

TEST(ProcessorLoadTest, TheSystemsReadingsAddUp) {
    const ProcessorTimes first = readProcessorTimes();
    EXPECT_GT(first.total, 0);
    EXPECT_GE(first.total, first.busy);
    EXPECT_GT(first.own, 0);
    EXPECT_GE(readProcessorTimes().total, first.total);
    EXPECT_GE(spareProcessorsNow(), 0);
}

} // namespace
} // namespace velnote::platform::ml
