#include "ui/models/core/ModelDownloadProgress.h"

#include <gtest/gtest.h>

namespace velnote {
namespace {

using basalith::DownloadProgress;

// A report while `file` is being fetched, `bytes` of it on disk.
DownloadProgress fetching(const std::string& file, std::int64_t bytes, std::int64_t fileTotal = -1) {
    DownloadProgress report;
    report.totalFiles = 3;
    report.currentFile = file;
    report.currentFileBytes = bytes;
    report.currentFileTotalBytes = fileTotal;
    return report;
}

DownloadProgress converting(std::int64_t written, std::int64_t total) {
    DownloadProgress report;
    report.stage = DownloadProgress::Stage::converting;
    report.completedTensors = written;
    report.totalTensors = total;
    return report;
}

// The engine's first reports: the listing's whole size, and a file it found on disk already.
DownloadProgress listed(std::int64_t totalBytes) {
    DownloadProgress report;
    report.totalFiles = 3;
    report.totalBytes = totalBytes;
    return report;
}
DownloadProgress onDisk(const std::string& file, std::int64_t bytes, std::int64_t totalBytes) {
    DownloadProgress report = fetching(file, bytes, bytes);
    report.totalBytes = totalBytes;
    return report;
}

TEST(ModelDownloadProgressTest, EveryFileCountsOnceWhateverTheReportsRepeat) {
    struct Case {
        const char* what;
        std::vector<DownloadProgress> reports;
        std::string text;
    };
    DownloadProgress betweenFiles;
    betweenFiles.completedFiles = 1;
    betweenFiles.totalFiles = 3;
    const std::vector<Case> cases = {
        {"reports of one file carry its bytes so far, not the bytes since the last one",
         {fetching("model.safetensors", 40'000'000), fetching("model.safetensors", 90'000'000),
          fetching("model.safetensors", 140'000'000, 290'000'000)},
         "Downloading base: 140 MB of 290 MB"},
        {"the small files fetched first are named again when the weights follow",
         {fetching("config.json", 2'000'000), betweenFiles, fetching("config.json", 2'000'000),
          fetching("model.safetensors", 100'000'000)},
         "Downloading base: 102 MB of 290 MB"},
        {"files already on disk count from the start; a resumed file counts its kept bytes once",
         {listed(290'000'000), onDisk("config.json", 3'000'000, 290'000'000),
          onDisk("model.safetensors", 150'000'000, 290'000'000), fetching("model.safetensors", 150'000'000),
          fetching("model.safetensors", 151'000'000)},
         "Downloading base: 154 MB of 290 MB"},
        {"the listing's exact size replaces the table's, and reports without one keep it",
         {listed(301'000'000), fetching("config.json", 1'000'000)},
         "Downloading base: 1 MB of 301 MB"},
        {"nothing yet", {}, "Downloading base: 0 MB of 290 MB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ModelDownloadProgress progress("base", 290'000'000);
        for (const DownloadProgress& report : c.reports)
            progress.update(report);
        EXPECT_EQ(progress.text(), c.text);
    }
}

TEST(ModelDownloadProgressTest, AnUnknownTotalShowsTheBytesSoFarAndTheConversionCountsTensors) {
    ModelDownloadProgress progress("tiny.en", 0);
    progress.update(fetching("model.safetensors", 5'000'000));
    EXPECT_EQ(progress.text(), "Downloading tiny.en: 5 MB of 5 MB");

    progress.update(converting(12, 400));
    EXPECT_EQ(progress.text(), "Converting tiny.en: 12 of 400 tensors");
}

} // namespace
} // namespace velnote
