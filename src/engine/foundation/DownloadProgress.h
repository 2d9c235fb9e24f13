#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <numeric>
#include <string>

namespace basalith {

// Progress of one snapshot download, counted in files with the bytes of the file being fetched.
// A model that is made from a downloaded checkpoint reports a second stage, the conversion,
// counted in tensors.
struct DownloadProgress {
    enum class Stage { downloading, converting };

    std::int64_t completedFiles = 0;         // files fully present, also those found already there
    std::int64_t totalFiles = 0;             // files the snapshot needs
    std::string currentFile;                 // repository path being fetched; empty when none
    std::int64_t currentFileBytes = 0;       // bytes of currentFile on disk, resumed bytes included
    std::int64_t currentFileTotalBytes = -1; // -1 = size not known yet
    // Every file of a download made of several snapshots together, as its listing gives them;
    // -1 = not known (a snapshot alone leaves it so).
    std::int64_t totalBytes = -1;
    Stage stage = Stage::downloading;
    std::int64_t completedTensors = 0; // converting: tensors written so far
    std::int64_t totalTensors = 0;     // converting: tensors in all

    // 0...1: whole files plus the share of the current one; converting, the share of tensors.
    double fractionCompleted() const {
        if (stage == Stage::converting)
            return totalTensors <= 0
                       ? 0.0
                       : static_cast<double>(completedTensors) / static_cast<double>(totalTensors);
        if (totalFiles <= 0)
            return 1.0;
        double files = static_cast<double>(completedFiles);
        if (!currentFile.empty() && currentFileTotalBytes > 0) {
            files += static_cast<double>(currentFileBytes) / static_cast<double>(currentFileTotalBytes);
        }
        return files / static_cast<double>(totalFiles);
    }
};

// The bytes of a whole download from its reports, which give only the file being fetched: each
// file is counted once by name at its latest figure (resumed bytes included), however many
// reports and passes name it. One thread at a time.
class DownloadTally {
  public:
    // `estimatedBytes`: the whole download as far as the caller knows it, kept until a report
    // gives the listing's exact figure (0 when unknown: the bytes seen are the total).
    explicit DownloadTally(std::int64_t estimatedBytes = 0)
        : totalBytes_(std::max<std::int64_t>(0, estimatedBytes)) {}

    void add(const DownloadProgress& report) {
        if (report.stage != DownloadProgress::Stage::downloading)
            return;
        if (report.totalBytes >= 0)
            totalBytes_ = report.totalBytes;
        if (!report.currentFile.empty())
            fileBytes_[report.currentFile] = std::max<std::int64_t>(0, report.currentFileBytes);
    }

    std::int64_t bytes() const {
        return std::accumulate(fileBytes_.begin(), fileBytes_.end(), std::int64_t{0},
                               [](std::int64_t sum, const auto& file) { return sum + file.second; });
    }
    // Never below bytes(): a listing that undercounts does not make the download run past its end.
    std::int64_t totalBytes() const { return std::max(bytes(), totalBytes_); }

  private:
    std::int64_t totalBytes_;
    std::map<std::string, std::int64_t> fileBytes_;
};

// Called on the thread that downloads, possibly many times per file.
using ProgressCallback = std::function<void(const DownloadProgress&)>;

} // namespace basalith
