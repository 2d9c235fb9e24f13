#include "ui/models/core/ModelDownloadProgress.h"

#include "session/l10n/L10n.h"
#include "ui/models/core/ByteCountText.h"

#include <algorithm>
#include <numeric>

namespace velnote {

ModelDownloadProgress::ModelDownloadProgress(std::string variant, std::int64_t estimatedBytes)
    : variant_(std::move(variant)), totalBytes_(std::max<std::int64_t>(0, estimatedBytes)) {}

void ModelDownloadProgress::update(const basalith::DownloadProgress& report) {
    if (report.stage == basalith::DownloadProgress::Stage::converting) {
        converting_ = true;
        completedTensors_ = report.completedTensors;
        totalTensors_ = report.totalTensors;
        return;
    }
    if (report.totalBytes >= 0)
        totalBytes_ = report.totalBytes;
    // A report holds the bytes of its file so far (resumed ones included), not the bytes since
    // the last report: each file keeps its latest figure.
    if (!report.currentFile.empty())
        fileBytes_[report.currentFile] = std::max<std::int64_t>(0, report.currentFileBytes);
}

std::int64_t ModelDownloadProgress::downloadedBytes() const {
    return std::accumulate(fileBytes_.begin(), fileBytes_.end(), std::int64_t{0},
                           [](std::int64_t sum, const auto& file) { return sum + file.second; });
}

std::string ModelDownloadProgress::text() const {
    if (converting_) {
        return L10n::localized("L10n.ModelManagement.convertingProgress", "Converting %@: %d of %d tensors",
                               {variant_, completedTensors_, totalTensors_});
    }
    const std::int64_t bytes = downloadedBytes();
    return L10n::localized("L10n.ModelManagement.downloadingProgress", "Downloading %@: %@ of %@",
                           {variant_, formatByteCount(bytes), formatByteCount(std::max(bytes, totalBytes_))});
}

} // namespace velnote
