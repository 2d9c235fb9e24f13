#include "ui/models/core/ModelDownloadProgress.h"

#include "platform/text/ByteCountText.h"
#include "session/l10n/L10n.h"

namespace velnote {

ModelDownloadProgress::ModelDownloadProgress(std::string variant, std::int64_t estimatedBytes)
    : variant_(std::move(variant)), tally_(estimatedBytes) {}

void ModelDownloadProgress::update(const basalith::DownloadProgress& report) {
    if (report.stage == basalith::DownloadProgress::Stage::converting) {
        converting_ = true;
        completedTensors_ = report.completedTensors;
        totalTensors_ = report.totalTensors;
        return;
    }
    tally_.add(report);
}

std::int64_t ModelDownloadProgress::downloadedBytes() const {
    return tally_.bytes();
}

std::string ModelDownloadProgress::text() const {
    if (converting_) {
        return L10n::localized("L10n.ModelManagement.convertingProgress", "Converting %@: %d of %d tensors",
                               {variant_, completedTensors_, totalTensors_});
    }
    return L10n::localized("L10n.ModelManagement.downloadingProgress", "Downloading %@: %@ of %@",
                           {variant_, platform::formatByteCount(tally_.bytes()),
                            platform::formatByteCount(tally_.totalBytes())});
}

} // namespace velnote
