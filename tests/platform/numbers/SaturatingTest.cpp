#include "platform/numbers/Saturating.h"

#include <gtest/gtest.h>

namespace velnote::platform {
namespace {

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

TEST(SaturatingTest, SumsStopAtTheRangesEnds) {
    struct Case {
        std::int64_t a, b, sum;
    };
    for (const Case& c :
         {Case{2, 3, 5}, Case{kMax, 1, kMax}, Case{kMax - 1, kMax, kMax}, Case{kMax, kMin, -1},
          Case{kMin, -1, kMin}, Case{-5, kMin, kMin}, Case{kMin + 1, -1, kMin}})
        EXPECT_EQ(saturatingAdd(c.a, c.b), c.sum) << c.a << " + " << c.b;
}

} // namespace
} // namespace velnote::platform
