#include "platform/text/DefaultTimeZone.h"

#include "support/ScopedDefaultZone.h"
#include "support/TempDir.h"

#include <ctime>
#include <gtest/gtest.h>
#include <string>

namespace velnote::platform {
namespace {

std::string defaultZoneId() {
    const std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createDefault());
    icu::UnicodeString id;
    zone->getID(id);
    std::string out;
    id.toUTF8String(out);
    return out;
}

TEST(DefaultTimeZoneTest, FollowingTheHostReadsItsZoneAgain) {
    const testing::ScopedDefaultZone restored("Etc/UTC");
    for (const char* zone : {"Asia/Tokyo", "America/New_York"}) {
        {
            const testing::ScopedEnv tz("TZ", zone);
            followHostTimeZone();
        }
        ::tzset(); // the C library's zone the other tests run in
        EXPECT_EQ(defaultZoneId(), zone);
    }
}

} // namespace
} // namespace velnote::platform
