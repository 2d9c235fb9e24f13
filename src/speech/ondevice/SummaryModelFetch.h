#pragma once

#include "summary/local/LocalModelFiles.h"

#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace velnote {

// Limits of a summary model's download; the defaults are the hub client's.
struct SummaryModelFetchLimits {
    std::optional<std::chrono::milliseconds> totalLimit;
    std::optional<long> minimumRate;
    std::optional<std::chrono::seconds> rateWindow;
};

// The local summary model's download through the model-hub client, for
// LocalModelStore::installModelFetch: the listing names the file's size and digest, the disk is
// checked before anything is written, an interrupted download continues, and the file gets its
// name only once its content matches. A failure throws std::runtime_error with the reason for
// the user in the interface language; a stop request platform::CancellationError.
LlamaSummarizationPipeline::ModelFetch hubSummaryModelFetch(SummaryModelFetchLimits limits = {});

// Stops every summary model download under way (Model Management's "Cancel"): each fails with
// "the download was cancelled"; what arrived so far stays for the next download to continue.
void cancelSummaryModelDownloads();

// "Downloading summary model: 1.2 GB of 4.7 GB" in the interface language ("Downloading summary
// model..." while the size is unknown).
std::string summaryModelStatusText(std::int64_t received, std::int64_t total);

// `fetch` announced: `show` hears the status text whenever it changes while the download runs,
// and std::nullopt once it ends, however it ends.
LlamaSummarizationPipeline::ModelFetch
announcedFetch(LlamaSummarizationPipeline::ModelFetch fetch,
               std::function<void(const std::optional<std::string>&)> show);

// Installs the hub download, announced through AppState::summaryModelStatus, as the summary
// side's way to fetch its model (LocalModelStore::installModelFetch).
void installSummaryModelFetch();

} // namespace velnote
