// The local summary model fetched through the hub client: from a hub on 127.0.0.1, verified,
// continued after an interruption, and refused whole when the hub cuts, lies about its size or
// drips.

#include "speech/ondevice/SummaryModelFetch.h"

#include "platform/fs/Files.h"
#include "platform/text/ByteCountText.h"
#include "summary/core/NativeSummarizationError.h"
#include "support/FakeHub.h"
#include "support/TempDir.h"

#include <functional>
#include <gtest/gtest.h>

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

TEST_F(SummaryModelFetchTest, AnInterruptedDownloadContinuesAndIsAnnouncedWithItsSize) {
    FakeHub hub;
    hub.addFile(kRepo, kFile, ggufBytes());
    hub.dropAfter(kFile, 20'000);
    std::vector<std::optional<std::string>> shown;
    LocalModelStore announced = store(hub);
    announced.fetch = announcedFetch(
        hubSummaryModelFetch(), [&](const std::optional<std::string>& status) { shown.push_back(status); });
    EXPECT_NE(failure(announced), "");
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
