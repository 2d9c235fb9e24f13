#include "ui/preview/core/SummaryPreviewTexts.h"

#include "platform/json/IsoDate.h"
#include "support/TempDir.h"

#include <cmath>
#include <ctime>
#include <gtest/gtest.h>
#include <limits>
#include <memory>
#include <unicode/datefmt.h>

namespace velnote {
namespace {

// The same date in the user's style, in `zone`.
std::string dateIn(std::chrono::sys_seconds date, const char* zone) {
    std::unique_ptr<icu::DateFormat> formatter(
        icu::DateFormat::createDateTimeInstance(icu::DateFormat::kMedium, icu::DateFormat::kShort));
    formatter->adoptTimeZone(icu::TimeZone::createTimeZone(zone));
    icu::UnicodeString text;
    formatter->format(static_cast<UDate>(date.time_since_epoch().count()) * 1000.0, text);
    std::string out;
    return text.toUTF8String(out);
}

// The user flew from Tokyo to New York with the window open: a date shown after that is New York's.
TEST(SummaryPreviewTexts, DateIsShownInTheZoneInForceNow) {
    const auto date = *platform::parseIsoDate("2025-01-31T09:15:00Z");
    for (const char* zone : {"Asia/Tokyo", "America/New_York", "Foo/Bar", "Pacific/Chatham"}) {
        testing::ScopedEnv tz{"TZ", zone};
        EXPECT_EQ(SummaryPreviewTexts::formattedDate(date), dateIn(date, zone)) << zone;
    }
    ::tzset(); // the zone the other tests run in
}

TEST(SummaryPreviewTexts, DurationIsHoursMinutesSecondsWithoutWrapping) {
    const std::pair<double, const char*> cases[] = {{0, "0:00:00"},
                                                    {307, "0:05:07"},
                                                    {4200, "1:10:00"},
                                                    {90000, "25:00:00"},
                                                    {59.6, "0:01:00"},
                                                    {-1, "00:00:00"},
                                                    {std::nan(""), "00:00:00"},
                                                    {1e300, "00:00:00"},
                                                    {std::numeric_limits<double>::infinity(), "00:00:00"}};
    for (const auto& [seconds, text] : cases)
        EXPECT_EQ(SummaryPreviewTexts::durationText(seconds), text) << seconds;
}

TEST(SummaryPreviewTexts, RunConfigBarShowsOnlyWhatTheRunRecorded) {
    using Bar = SummaryPreviewTexts::RunConfigBar;
    const auto bare = SummaryPreviewTexts::runConfigBar({.provider = "openai"});
    EXPECT_EQ(bare.provider, "OpenAI API");
    EXPECT_TRUE(bare.chips.empty());
    EXPECT_FALSE(bare.noteTip);

    const Bar full = SummaryPreviewTexts::runConfigBar({.provider = "someday_ai",
                                                        .model = "m1",
                                                        .promptKey = "minutes",
                                                        .promptLabel = "",
                                                        .outputLanguage = "ja",
                                                        .userNote = "  "});
    EXPECT_EQ(full.provider, "someday_ai");
    EXPECT_EQ(full.chips, (std::vector<std::string>{"m1", "", "ja"}));
    EXPECT_EQ(full.noteTip, "  ");
}

TEST(SummaryPreviewTexts, SidebarFallsBackForUnknownProvidersAndEmptyLanguage) {
    SessionConfig config;
    config.summary.provider = "someday_ai";
    config.summary.providerModel = "custom-model";
    EXPECT_EQ(SummaryPreviewTexts::providerLabel(config.summary.provider), "someday_ai");
    EXPECT_EQ(SummaryPreviewTexts::sidebarModel(config), "custom-model");
    EXPECT_EQ(SummaryPreviewTexts::outputLanguage(config), "Default");
    config.outputLanguage = "en";
    EXPECT_EQ(SummaryPreviewTexts::outputLanguage(config), "en");
}

} // namespace
} // namespace velnote
