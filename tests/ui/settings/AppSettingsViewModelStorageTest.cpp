#include "support/TempDir.h"
#include "ui/settings/AppSettingsViewModel.h"

#include <fstream>
#include <gtest/gtest.h>
#include <iterator>

namespace velnote {
namespace {

class AppSettingsViewModelStorageTest : public ::testing::Test {
  protected:
    // What the store holds on disk; "" while it has never been written.
    std::string stored() const {
        std::ifstream in(dir.path() / "settings.json");
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    testing::TempDir dir;
    platform::SettingsStore store{dir.path() / "settings.json"};
};

// A fresh install shows what the application uses, and a save without edits writes nothing: the
// window used to show 0.0 s intervals and a blank image width, and to pin those zeros on save.
TEST_F(AppSettingsViewModelStorageTest, AFreshInstallShowsTheValuesInUseAndASaveWritesNothing) {
    AppSettingsViewModel model(store);
    model.load();
    EXPECT_TRUE(model.enableAutoMicDetection.get());
    EXPECT_TRUE(model.screenshotEnabled.get());
    EXPECT_TRUE(model.foregroundActivityTrackingEnabled.get());
    EXPECT_TRUE(model.screenshotEmbedInSummaryEnabled.get());
    EXPECT_EQ(model.sessionRetentionDays.get(), 0); // keeps every session, as the application does
    EXPECT_EQ(model.screenshotEmbedMaxWidth.get(), 1280);
    EXPECT_EQ(model.nightlyBatchHour.get(), 0); // midnight, as the batch runs when unset
    EXPECT_EQ(model.remoteChunkConcurrency.get(), 4);
    EXPECT_EQ(model.screenshotPollNormal.get(), 2.0);
    EXPECT_EQ(model.screenshotPollVideo.get(), 4.0);
    EXPECT_EQ(model.screenshotSaveMinNormal.get(), 3.0);
    EXPECT_EQ(model.screenshotSaveMinVideo.get(), 20.0);
    EXPECT_EQ(model.whisperModel.get(), "medium");
    EXPECT_EQ(model.inputLanguage.get(), "auto");
    EXPECT_EQ(model.outputLanguage.get(), "en");
    EXPECT_EQ(model.geminiModel.get(), "gemini-1.5-flash");

    model.save();
    EXPECT_EQ(stored(), "");

    model.screenshotPollNormal.set(2.5);
    model.audioDir.set("");
    model.nightlyBatchEnabled.set(true);
    model.save();
    EXPECT_EQ(store.object("screenshotPollNormal"), platform::SettingsValue(2.5));
    EXPECT_EQ(store.object("nightlyBatch"), platform::SettingsValue(true)); // its own key name
    EXPECT_FALSE(store.object("nightlyBatchEnabled").has_value());
    EXPECT_FALSE(store.object("audioDir").has_value()); // set to what it already was
    EXPECT_FALSE(store.object("screenshotEmbedMaxWidth").has_value());

    model.screenshotPollNormal.set(2.0); // back to the value in use: now a change of its own
    model.save();
    EXPECT_EQ(store.object("screenshotPollNormal"), platform::SettingsValue(2.0));
}

TEST_F(AppSettingsViewModelStorageTest, UnusableStoredValuesShowTheValueInUseAndStayUntilEdited) {
    store.set("outputLanguage", "klingon");
    store.set("nightlyBatchHour", std::int64_t{30});
    store.set("screenshotPollVideo", 99.5);
    store.set("screenshotSaveMinNormal", -1.0);
    store.set("screenshotEmbedMaxWidth", std::int64_t{333});
    store.set("remoteChunkConcurrency", std::int64_t{0});
    store.set("screenshotEnabled", false);
    store.set("summaryPromptMode", "Preset");
    AppSettingsViewModel model(store);
    model.load();
    EXPECT_EQ(model.outputLanguage.get(), "klingon");
    EXPECT_EQ(model.nightlyBatchHour.get(), 2);
    EXPECT_EQ(model.screenshotPollVideo.get(), 99.5);
    EXPECT_EQ(model.screenshotSaveMinNormal.get(), 3.0);
    EXPECT_EQ(model.screenshotEmbedMaxWidth.get(), 1280);
    EXPECT_EQ(model.remoteChunkConcurrency.get(), 4);
    EXPECT_FALSE(model.screenshotEnabled.get());
    EXPECT_EQ(model.summaryPromptMode.get(), "Preset");

    const std::string before = stored();
    model.save();
    EXPECT_EQ(stored(), before);
    EXPECT_EQ(store.object("remoteChunkConcurrency"), platform::SettingsValue(std::int64_t{0}));
}

TEST_F(AppSettingsViewModelStorageTest, ObserversHearOnlyRealChanges) {
    AppSettingsViewModel model(store);
    int heard = 0;
    auto token = model.observe([&] { ++heard; });
    model.audioDir.set("");
    model.sessionRetentionDays.set(30);
    EXPECT_EQ(heard, 0);
    model.audioDir.set("/tmp");
    model.screenshotPollNormal.set(2.5);
    EXPECT_EQ(heard, 2);
    token.reset();
    model.audioDir.set("/var");
    EXPECT_EQ(heard, 2);
}

} // namespace
} // namespace velnote
