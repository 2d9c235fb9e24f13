#include "ui/models/core/SpeechModelDownloader.h"

#include "support/FakeHub.h"
#include "support/TempDir.h"

#include <cstdint>
#include <fstream>
#include <gtest/gtest.h>

namespace velnote {
namespace {

namespace fs = std::filesystem;
using basalith::DownloadProgress;
constexpr const char* kRepo = "openai/whisper-base";

// What the first reports of a download say, before any byte is fetched: the whole download's size
// and the files on disk already.
struct Start {
    std::int64_t totalBytes = -2;
    std::map<std::string, std::int64_t> onDisk;
};

Start startOf(HubSpeechModelDownloader& downloader) {
    Start start;
    std::map<std::string, int> seen;
    try {
        downloader.download("base",
                            [&](const DownloadProgress& report) {
                                if (start.totalBytes == -2)
                                    start.totalBytes = report.totalBytes;
                                // A file's first report tells what of it was there before the transfer.
                                if (!report.currentFile.empty() && seen[report.currentFile]++ == 0)
                                    start.onDisk[report.currentFile] = report.currentFileBytes;
                            },
                            {});
    } catch (const std::exception&) {
        // This checkpoint's config.json is no model's: the download stops before the weights.
    }
    return start;
}

TEST(HubSpeechModelDownloaderTest, TheFirstReportsCountEveryListedFileAndWhatIsOnDiskWhateverTheHubClaims) {
    testing::TempDir dir;
    basalith::testing::FakeHub hub;
    hub.addFile(kRepo, "config.json", std::string(1000, 'c'));
    hub.addFile(kRepo, "tokenizer.json", std::string(2000, 't'));
    hub.addFile(kRepo, "model.safetensors", std::string(5000, 'w'));
    hub.addFile(kRepo, "README.md", std::string(100, 'r')); // not part of the checkpoint
    const auto leaveOnDisk = [&dir] {
        fs::create_directories(dir / "models" / kRepo);
        std::ofstream(dir / "models" / kRepo / "config.json") << std::string(1000, 'c');
        std::ofstream(dir / "models" / kRepo / "model.safetensors.incomplete") << std::string(10, 'w');
    };
    leaveOnDisk();
    HubSpeechModelDownloader downloader({.downloadBase = dir.path(), .endpoint = hub.endpoint()});
    const Start start = startOf(downloader);
    EXPECT_EQ(start.totalBytes, 8000);
    EXPECT_EQ(start.onDisk.at("config.json"), 1000);
    EXPECT_EQ(start.onDisk.at("model.safetensors"), 10) << "a file cut short counts what it kept";

    // Sizes that would overflow when added stop at the largest count; no sizes, no total.
    hub.overrideListedSize(kRepo, "model.safetensors", INT64_MAX);
    leaveOnDisk();
    EXPECT_EQ(startOf(downloader).totalBytes, INT64_MAX);
    hub.setListingSizes(false);
    leaveOnDisk();
    EXPECT_EQ(startOf(downloader).totalBytes, -1);
}

} // namespace
} // namespace velnote
