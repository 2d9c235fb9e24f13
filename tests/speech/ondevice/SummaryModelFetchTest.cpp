// The local summary model fetched through the hub client: from a hub on 127.0.0.1, verified,
// continued after an interruption, and refused whole when the hub cuts, lies about its size or
// drips.

#include "speech/ondevice/SummaryModelFetch.h"

#include "platform/error/LastingFailure.h"
#include "platform/fs/Files.h"
#include "platform/settings/SettingsStore.h"
#include "platform/text/ByteCountText.h"
#include "session/settings/UserSettings.h"
#include "summary/core/NativeSummarizationError.h"
#include "summary/local/LlamaSummarizationPipeline.h"
#include "support/FakeHub.h"
#include "support/TempDir.h"
#include "support/TinyLlamaGguf.h"

#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>

namespace velnote {
namespace {

namespace fs = std::filesystem;
using basalith::testing::FakeHub;
using LlamaSummarizationPipeline::LocalModelStore;
using LlamaSummarizationPipeline::resolveModelPath;

constexpr auto kModel = "qwen2.5-7b-instruct-mlx-4bit";
constexpr auto kRepo = "bartowski/Qwen2.5-7B-Instruct-GGUF";
constexpr auto kFile = "Qwen2.5-7B-Instruct-Q4_K_M.gguf";

std::string ggufBytes() {
    std::string bytes = "GGUF";
    for (int i = 0; bytes.size() < 64 * 1024; ++i)
        bytes += static_cast<char>('a' + i % 26);
    return bytes;
}

class SummaryModelFetchTest : public ::testing::Test {
  protected:
    LocalModelStore store(FakeHub& hub, SummaryModelFetchLimits limits = {}) {
        return {.persistent = dir.path() / "Models",
                .cache = dir.path() / "Caches",
                .legacy = {},
                .hubBaseURL = hub.endpoint(),
                .download = true,
                .fetch = hubSummaryModelFetch(limits),
                .progress = [this](std::int64_t received, std::int64_t total) {
                    heard.emplace_back(received, total);
                }};
    }
    fs::path model() const { return dir.path() / "Models" / kFile; }

    // The reason the resolution failed with; empty when it resolved.
    std::string failure(const LocalModelStore& models) {
        try {
            resolveModelPath(kModel, std::nullopt, {}, models);
        } catch (const NativeSummarizationError& error) {
            EXPECT_EQ(error.kind(), NativeSummarizationError::Kind::modelDownloadFailed);
            return error.reason();
        }
        return {};
    }

    velnote::testing::TempDir dir;
    std::vector<std::pair<std::int64_t, std::int64_t>> heard;
};

// Only a download that broke off mends itself (the next attempt continues it); without the hub, or
// with the hub refusing the file, an automatic retry can only fail again: the failure waits for the
// user and is told at once, even for a session that was notified before.
TEST_F(SummaryModelFetchTest, OnlyABrokenOffDownloadIsLeftToTheAutomaticRetries) {
    const struct {
        const char* name;
        std::function<void(FakeHub&, LocalModelStore&)> arrange;
        bool lasting;
    } cases[] = {
        {"no hub within reach",
         [](FakeHub&, LocalModelStore& models) { models.hubBaseURL = "http://127.0.0.1:1"; }, true},
        {"the hub has no such file", [](FakeHub&, LocalModelStore&) {}, true},
        {"the answer keeps breaking off",
         [](FakeHub& hub, LocalModelStore&) {
             hub.addFile(kRepo, kFile, ggufBytes());
             hub.breakOff(kFile, 20'000);
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir.path() / "Models");
        FakeHub hub;
        LocalModelStore models = store(hub);
        c.arrange(hub, models);
        try {
            resolveModelPath(kModel, std::nullopt, {}, models);
            ADD_FAILURE() << "resolved";
        } catch (const NativeSummarizationError& error) {
            EXPECT_EQ(error.kind(), NativeSummarizationError::Kind::modelDownloadFailed);
            EXPECT_EQ(platform::isLasting(error), c.lasting) << error.what();
        }
    }
}

// An answer cut once is continued within the attempt; one that keeps breaking off fails with what
// happened, not with "no connection": the hub did answer.
TEST_F(SummaryModelFetchTest, AnInterruptedDownloadContinuesAndIsAnnouncedWithItsSize) {
    FakeHub hub;
    hub.addFile(kRepo, kFile, ggufBytes());
    hub.dropAfter(kFile, 10'000);
    EXPECT_EQ(resolveModelPath(kModel, std::nullopt, {}, store(hub)), model());
    EXPECT_EQ(hub.lastRange(kFile), "bytes=10000-");
    EXPECT_EQ(platform::readFile(model()), ggufBytes());
    fs::remove(model());

    hub.breakOff(kFile, 20'000);
    std::vector<std::optional<std::string>> shown;
    LocalModelStore announced = store(hub);
    announced.fetch = announcedFetch(
        hubSummaryModelFetch(), [&](const std::optional<std::string>& status) { shown.push_back(status); });
    EXPECT_EQ(failure(announced),
              "the connection to the model hub broke off during the download; a retry continues where it "
              "stopped");
    EXPECT_FALSE(fs::exists(model()));
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.back(), std::nullopt) << "a failed download leaves no status behind";

    shown.clear();
    EXPECT_EQ(resolveModelPath(kModel, std::nullopt, {}, announced), model());
    EXPECT_EQ(hub.lastRange(kFile), "bytes=20000-");
    EXPECT_EQ(platform::readFile(model()), ggufBytes());
    const auto size = static_cast<std::int64_t>(ggufBytes().size());
    ASSERT_FALSE(heard.empty());
    EXPECT_EQ(heard.back(), std::make_pair(size, size));
    ASSERT_GE(shown.size(), 3u);
    EXPECT_EQ(shown.front(), "Downloading summary model...");
    EXPECT_EQ(shown[shown.size() - 2], summaryModelStatusText(size, size));
    EXPECT_EQ(summaryModelStatusText(size, size),
              "Downloading summary model: " + platform::formatByteCount(size) + " of " +
                  platform::formatByteCount(size));
    EXPECT_EQ(shown.back(), std::nullopt);
}

// A fresh home with the default settings: the first local summary fetches the default model, with
// the download announced, and runs on it.
TEST_F(SummaryModelFetchTest, AFreshHomeGetsItsFirstSummaryWithTheDefaultModelDownloadAnnounced) {
    const testing::ScopedEnv home("HOME", (dir.path() / "home").string());
    const testing::ScopedEnv data("XDG_DATA_HOME", (dir.path() / "data").string());
    const testing::ScopedEnv cache("XDG_CACHE_HOME", (dir.path() / "cache").string());
    testing::writeTinyLlamaGguf(dir.path() / "tiny.gguf");
    FakeHub hub;
    hub.addFile(kRepo, kFile, platform::readFile(dir.path() / "tiny.gguf"));
    std::vector<std::optional<std::string>> shown;
    // The application's download, sent to the hub on 127.0.0.1 instead of the public one.
    LocalModelStore::installModelFetch(announcedFetch(
        [&hub](LlamaSummarizationPipeline::ModelSource source, const fs::path& destination,
               const LlamaSummarizationPipeline::ModelFetchProgress& progress, std::stop_token stop) {
            source.hubBaseURL = hub.endpoint();
            hubSummaryModelFetch()(source, destination, progress, stop);
        },
        [&](const std::optional<std::string>& status) { shown.push_back(status); }));

    platform::SettingsStore fresh(dir.path() / "settings.json");
    GenerativeSummaryContext context;
    context.sessionDir = dir.path() / "session";
    fs::create_directories(context.sessionDir);
    for (int i = 0; i < 3; ++i)
        context.summaryContext.meaningfulSegments.push_back(
            {.timestamp = "MIC 00:00:0" + std::to_string(i),
             .text = "We approve the budget for the quarter"});
    context.summaryContext.totalTextLength = 400;
    context.transcript = "[MIC 00:00:01] We approve the budget for the quarter\n";
    context.model = UserSettings(fresh).localSummaryModel();
    context.outputLanguage = "en";
    const std::string summary =
        LlamaSummarizationPipeline::buildGenerativeSummary(context, false, std::nullopt);
    LocalModelStore::installModelFetch({});

    EXPECT_EQ(context.model, kFile);
    EXPECT_FALSE(summary.empty());
    EXPECT_EQ(platform::readFile(dir.path() / "data" / "Velnote" / "Models" / kFile),
              platform::readFile(dir.path() / "tiny.gguf"));
    ASSERT_GE(shown.size(), 3u);
    EXPECT_TRUE(shown[shown.size() - 2]->starts_with("Downloading summary model: "))
        << *shown[shown.size() - 2];
    EXPECT_EQ(shown.back(), std::nullopt);
}

// Model Management's "Cancel" stops the download under way; the summary fails with the reason and
// the model is not kept under its name.
TEST_F(SummaryModelFetchTest, ACancelledDownloadFailsWithItsReason) {
    FakeHub hub;
    hub.addFile(kRepo, kFile, ggufBytes());
    hub.dripNext(kFile, std::chrono::milliseconds(50));
    std::promise<void> running;
    std::once_flag once;
    LocalModelStore models = store(hub);
    models.progress = [&](std::int64_t received, std::int64_t) {
        if (received > 0)
            std::call_once(once, [&] { running.set_value(); });
    };
    std::string reason;
    std::thread summary([&] { reason = failure(models); });
    running.get_future().wait();
    cancelSummaryModelDownloads();
    summary.join();
    EXPECT_EQ(reason, "the download was cancelled");
    EXPECT_FALSE(fs::exists(model()));
}

// Nothing the hub cannot prove is kept under the model's name, so no later summary runs on it.
TEST_F(SummaryModelFetchTest, ADownloadTheHubCannotProveIsRefusedAndNotKept) {
    struct Case {
        const char* name;
        std::function<void(FakeHub&)> arrange;
        SummaryModelFetchLimits limits{};
        std::string reason{}; // empty: any
    };
    const Case cases[] = {
        {"cut short under the whole file's ETag",
         [](FakeHub& hub) {
             hub.setListingSizes(false);
             hub.truncateNext(kFile, 1024);
         }},
        {"a size no disk holds",
         [](FakeHub& hub) { hub.overrideListedSize(kRepo, kFile, std::uint64_t{1} << 62); },
         {},
         "there is not enough free space on the disk"},
        {"a drip", [](FakeHub& hub) { hub.dripNext(kFile, std::chrono::milliseconds(200)); },
         SummaryModelFetchLimits{
             .totalLimit = std::nullopt, .minimumRate = 1000, .rateWindow = std::chrono::seconds(1)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeHub hub;
        hub.addFile(kRepo, kFile, ggufBytes());
        fs::remove_all(dir.path() / "Models");
        c.arrange(hub);
        const std::string reason = failure(store(hub, c.limits));
        EXPECT_NE(reason, "");
        if (!c.reason.empty()) {
            EXPECT_EQ(reason, c.reason);
        }
        EXPECT_FALSE(fs::exists(model()));
    }
}

} // namespace
} // namespace velnote
