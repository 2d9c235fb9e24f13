#include "speech/ondevice/SummaryModelFetch.h"

#include "engine/foundation/HubClient.h"
#include "platform/concurrency/CancellationError.h"
#include "platform/concurrency/MainDispatcher.h"
#include "platform/error/LastingFailure.h"
#include "platform/text/ByteCountText.h"
#include "session/VelnoteLogger.h"
#include "session/l10n/L10n.h"
#include "speech/ondevice/SpeechModelUnavailableError.h"
#include "state/AppState.h"

#include <algorithm>
#include <list>
#include <mutex>
#include <stdexcept>

namespace velnote {
namespace {

using LlamaSummarizationPipeline::ModelFetchProgress;
using LlamaSummarizationPipeline::ModelSource;

basalith::HubClient clientFor(const ModelSource& source, const SummaryModelFetchLimits& limits) {
    basalith::HubClientOptions options{.endpoint = source.hubBaseURL};
    options.totalLimit = limits.totalLimit.value_or(options.totalLimit);
    options.minimumRate = limits.minimumRate.value_or(options.minimumRate);
    options.rateWindow = limits.rateWindow.value_or(options.rateWindow);
    return basalith::HubClient(std::move(options));
}

void fetch(const ModelSource& source, const std::filesystem::path& destination,
           const ModelFetchProgress& progress, const std::stop_token& stop,
           const SummaryModelFetchLimits& limits) {
    const basalith::HubClient client = clientFor(source, limits);
    const auto listing = client.listFileEntries(source.repository, "main", {source.fileName}, stop);
    const auto file = std::find_if(listing.begin(), listing.end(), [&](const basalith::HubFile& entry) {
        return entry.path == source.fileName;
    });
    if (file == listing.end())
        throw std::runtime_error(source.fileName + " is not in " + source.repository);
    client.fetchFile(
        source.repository, "main", *file, destination,
        [&](const basalith::DownloadProgress& state) {
            if (progress && !state.currentFile.empty())
                progress(state.currentFileBytes, state.currentFileTotalBytes);
        },
        stop);
}

// The stop sources of the downloads under way, for cancelSummaryModelDownloads.
struct RunningDownloads {
    std::mutex mutex;
    std::list<std::stop_source> sources;
};

RunningDownloads& runningDownloads() {
    static RunningDownloads running;
    return running;
}

// One download's own stop source, stopped by its caller's token or by a cancel, listed while it lives.
class DownloadStop {
  public:
    explicit DownloadStop(const std::stop_token& caller) {
        RunningDownloads& running = runningDownloads();
        const std::lock_guard lock(running.mutex);
        entry_ = running.sources.emplace(running.sources.end());
        source_ = *entry_;
        forward_.emplace(caller, [source = source_]() mutable { source.request_stop(); });
    }
    ~DownloadStop() {
        forward_.reset();
        RunningDownloads& running = runningDownloads();
        const std::lock_guard lock(running.mutex);
        running.sources.erase(entry_);
    }
    DownloadStop(const DownloadStop&) = delete;
    DownloadStop& operator=(const DownloadStop&) = delete;

    std::stop_token token() const { return source_.get_token(); }

  private:
    std::list<std::stop_source>::iterator entry_;
    std::stop_source source_;
    std::optional<std::stop_callback<std::function<void()>>> forward_;
};

} // namespace

void cancelSummaryModelDownloads() {
    RunningDownloads& running = runningDownloads();
    const std::lock_guard lock(running.mutex);
    for (std::stop_source& source : running.sources)
        source.request_stop();
}

LlamaSummarizationPipeline::ModelFetch hubSummaryModelFetch(SummaryModelFetchLimits limits) {
    return [limits](const ModelSource& source, const std::filesystem::path& destination,
                    const ModelFetchProgress& progress, std::stop_token stop) {
        const DownloadStop own(stop);
        try {
            fetch(source, destination, progress, own.token(), limits);
        } catch (const basalith::HubError& error) {
            if (error.kind() == basalith::HubError::Kind::cancelled && stop.stop_requested())
                throw platform::CancellationError();
            if (error.kind() == basalith::HubError::Kind::cancelled)
                throw std::runtime_error(
                    L10n::localized("L10n.ModelManagement.downloadCancelled", "the download was cancelled"));
            VelnoteLogger::summarize().error("summary model download failed: {}", error.what());
            // Only a download that broke off mends itself: the next attempt continues it. No hub
            // within reach, or one refusing the file, stays so until the user does something.
            const std::string reason = modelDownloadFailureReason(std::current_exception());
            if (error.kind() == basalith::HubError::Kind::interrupted)
                throw std::runtime_error(reason);
            throw platform::LastingError(reason);
        }
    };
}

std::string summaryModelStatusText(std::int64_t received, std::int64_t total) {
    if (total <= 0)
        return L10n::localized("L10n.Summarization.downloadingSummaryModelStarted",
                               "Downloading summary model...");
    return L10n::localized("L10n.Summarization.downloadingSummaryModel",
                           "Downloading summary model: %@ of %@",
                           {platform::formatByteCount(received), platform::formatByteCount(total)});
}

LlamaSummarizationPipeline::ModelFetch
announcedFetch(LlamaSummarizationPipeline::ModelFetch fetch,
               std::function<void(const std::optional<std::string>&)> show) {
    return [fetch = std::move(fetch),
            show = std::move(show)](const ModelSource& source, const std::filesystem::path& destination,
                                    const ModelFetchProgress& progress, std::stop_token stop) {
        std::string shown = summaryModelStatusText(0, -1);
        show(shown);
        struct Clear {
            const std::function<void(const std::optional<std::string>&)>& show;
            ~Clear() { show(std::nullopt); }
        } clear{show};
        fetch(
            source, destination,
            [&](std::int64_t received, std::int64_t total) {
                if (std::string text = summaryModelStatusText(received, total); text != shown) {
                    shown = std::move(text);
                    show(shown);
                }
                if (progress)
                    progress(received, total);
            },
            stop);
    };
}

void installSummaryModelFetch() {
    LlamaSummarizationPipeline::LocalModelStore::installModelFetch(
        announcedFetch(hubSummaryModelFetch(), [](const std::optional<std::string>& status) {
            platform::MainDispatcher::shared().post(
                [status] { AppState::shared().setSummaryModelStatus(status); });
        }));
}

} // namespace velnote
