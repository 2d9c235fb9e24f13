#pragma once

#include "engine/foundation/DownloadProgress.h"

#include <cstdint>
#include <string>

namespace velnote {

// The progress text of one speech model download, from the engine's reports: the bytes of every
// file of the checkpoint together, then the conversion's tensors. A file is counted once by its
// name, however many reports and passes name it; the files the engine reports on disk at the start
// count from there. One thread at a time.
class ModelDownloadProgress {
  public:
    // `estimatedBytes`: the whole download as the table gives it, shown until a report gives the
    // listing's exact figure (0 when unknown: the bytes seen are the total).
    ModelDownloadProgress(std::string variant, std::int64_t estimatedBytes);

    void update(const basalith::DownloadProgress& report);

    // "Downloading base: 140 MB of 290 MB", then "Converting base: 12 of 400 tensors".
    std::string text() const;
    std::int64_t downloadedBytes() const;

  private:
    std::string variant_;
    basalith::DownloadTally tally_;
    bool converting_ = false;
    std::int64_t completedTensors_ = 0;
    std::int64_t totalTensors_ = 0;
};

} // namespace velnote
