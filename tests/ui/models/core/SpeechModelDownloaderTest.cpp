#include "ui/models/core/SpeechModelDownloader.h"

#include "support/FakeHub.h"
#include "support/TempDir.h"

#include <cstdint>
#include <fstream>
#include <gtest/gtest.h>

namespace velnote {
namespace {

namespace fs = std::filesystem;
constexpr const char* kRepo = "openai/whisper-base";

TEST(HubSpeechModelDownloaderTest, ThePlanCountsEveryListedFileAndWhatIsOnDiskWhateverTheHubClaims) {
    testing::TempDir dir;
    basalith::testing::FakeHub hub;
    hub.addFile(kRepo, "config.json", std::string(1000, 'c'));
    hub.addFile(kRepo, "tokenizer.json", std::string(2000, 't'));
    hub.addFile(kRepo, "model.safetensors", std::string(5000, 'w'));
    hub.addFile(kRepo, "README.md", std::string(100, 'r')); // not part of the checkpoint
    fs::create_directories(dir / "models" / kRepo);
    std::ofstream(dir / "models" / kRepo / "config.json") << std::string(1000, 'c');
    std::ofstream(dir / "models" / kRepo / "model.safetensors") << std::string(10, 'w'); // cut short
    HubSpeechModelDownloader downloader({.downloadBase = dir.path(), .endpoint = hub.endpoint()});

    const SpeechModelDownloadPlan plan = downloader.plan("base", {});
    EXPECT_EQ(plan.totalBytes, 8000);
    EXPECT_EQ(plan.presentBytes, (std::map<std::string, std::int64_t>{{"config.json", 1000}}));

    // Sizes that would overflow when added stop at the largest count; no sizes, no total.
    hub.overrideListedSize(kRepo, "tokenizer.json", INT64_MAX);
    hub.overrideListedSize(kRepo, "model.safetensors", INT64_MAX);
    EXPECT_EQ(downloader.plan("base", {}).totalBytes, INT64_MAX);
    hub.setListingSizes(false);
    EXPECT_EQ(downloader.plan("base", {}).totalBytes, 0);
    EXPECT_THROW(downloader.plan("huge", {}), std::exception) << "no published checkpoint";
}

} // namespace
} // namespace velnote
