#include "ui/preview/core/SummaryWindowFrames.h"

#include "platform/fs/Files.h"
#include "platform/settings/SettingsFile.h"
#include "support/TempDir.h"

#include <algorithm>
#include <cstdio>
#include <gtest/gtest.h>

namespace velnote {
namespace {

using Frames = SummaryWindowFrames;

std::string keyOf(int session) {
    char name[32];
    std::snprintf(name, sizeof name, "2025-01-01T00-00-%05dZ", session);
    return Frames::key(std::filesystem::path("/sessions") / name);
}

class SummaryWindowFramesTest : public ::testing::Test {
  protected:
    std::size_t framesOnDisk() const {
        const auto saved = platform::SettingsFile::decode(platform::readFile(dir_ / "settings.json"));
        return static_cast<std::size_t>(std::count_if(saved.begin(), saved.end(), [](const auto& entry) {
            return entry.first.starts_with(Frames::kKeyPrefix);
        }));
    }

    testing::TempDir dir_;
};

// A frame key per session ever opened, never removed: at 5,000 of them every settings change
// took 21 ms to write. A reopened window's frame stays.
TEST_F(SummaryWindowFramesTest, OnlyTheFramesSavedLastStay) {
    platform::SettingsStore store(dir_ / "settings.json");
    for (int session = 0; session < static_cast<int>(Frames::kKept); ++session)
        Frames::save(store, keyOf(session), "10 20 800 600");
    Frames::save(store, keyOf(0), "30 40 900 700"); // the oldest window, moved again
    Frames::save(store, keyOf(1000), "0 0 860 600");

    EXPECT_EQ(store.storedValues(Frames::kKeyPrefix).size(), Frames::kKept);
    EXPECT_EQ(store.object(keyOf(1)), std::nullopt) << "saved longest ago";
    EXPECT_TRUE(store.string(keyOf(0)).value_or("").starts_with("30 40 900 700 "));
    EXPECT_TRUE(store.string(keyOf(2)).value_or("").starts_with("10 20 800 600 "));
    EXPECT_TRUE(store.string(keyOf(1000)).value_or("").starts_with("0 0 860 600 "));
    EXPECT_EQ(framesOnDisk(), Frames::kKept);
}

// Frames an earlier version left have no count: the first save removes all but the latest
// sessions' in one go, and leaves the other settings alone.
TEST_F(SummaryWindowFramesTest, FramesWithoutACountGiveWayLatestSessionLast) {
    constexpr int kLeft = 5000;
    platform::SettingsDictionary left{{"micInputGain", 2.0}};
    for (int session = 0; session < kLeft; ++session)
        left.emplace(keyOf(session), "10 20 800 600");
    left.emplace(keyOf(kLeft), 7); // a damaged value counts as one without a count
    platform::writeFileAtomically(dir_ / "settings.json", platform::SettingsFile::encode(left));
    platform::SettingsStore store(dir_ / "settings.json");

    Frames::save(store, keyOf(3), "1 2 3 4");

    const auto kept = store.storedValues(Frames::kKeyPrefix);
    EXPECT_EQ(kept.size(), Frames::kKept);
    EXPECT_TRUE(kept.contains(keyOf(3)));
    EXPECT_TRUE(kept.contains(keyOf(kLeft)));
    for (int session = kLeft - 1; session > kLeft - static_cast<int>(Frames::kKept) + 1; --session)
        EXPECT_TRUE(kept.contains(keyOf(session))) << session;
    EXPECT_FALSE(kept.contains(keyOf(kLeft - static_cast<int>(Frames::kKept) + 1)));
    EXPECT_EQ(store.doubleValue("micInputGain"), 2.0);
    EXPECT_EQ(framesOnDisk(), Frames::kKept);

    // The counted frame is saved after every frame without a count.
    Frames::save(store, keyOf(kLeft + 1), "1 2 3 4");
    EXPECT_TRUE(store.storedValues(Frames::kKeyPrefix).contains(keyOf(3)));
}

// A count edited by hand up to the largest one the settings can hold: the next count wrapped to 0,
// which made the frame just saved the first to go. The counts go on rising and the frames saved
// last stay.
TEST_F(SummaryWindowFramesTest, ACountAtItsEndNeverMakesTheNextFrameTheOldest) {
    for (const char* edited : {"18446744073709551615", "18446744073709551614", "-1"}) {
        SCOPED_TRACE(edited);
        std::filesystem::remove(dir_ / "settings.json");
        platform::SettingsStore store(dir_ / "settings.json");
        for (int session = 0; session < static_cast<int>(Frames::kKept) - 1; ++session)
            Frames::save(store, keyOf(session), "10 20 800 600");
        store.set(keyOf(500), std::string("5 6 700 500 ") + edited);

        for (int session = 1000; session < 1003; ++session)
            Frames::save(store, keyOf(session), "0 0 860 600");

        const auto kept = store.storedValues(Frames::kKeyPrefix);
        EXPECT_EQ(kept.size(), Frames::kKept);
        for (int session : {500, 1000, 1001, 1002})
            EXPECT_TRUE(kept.contains(keyOf(session))) << session;
        for (int session : {0, 1, 2})
            EXPECT_FALSE(kept.contains(keyOf(session))) << session;
        EXPECT_TRUE(store.string(keyOf(500)).value_or("").starts_with("5 6 700 500 "));
        const auto countOf = [&](int session) {
            const std::string text = store.string(keyOf(session)).value_or("");
            return std::stoull(text.substr(text.rfind(' ') + 1));
        };
        EXPECT_LT(countOf(3), countOf(500));
        EXPECT_LT(countOf(500), countOf(1000));
        EXPECT_LT(countOf(1000), countOf(1001));
        EXPECT_LT(countOf(1001), countOf(1002));
    }
}

} // namespace
} // namespace velnote
