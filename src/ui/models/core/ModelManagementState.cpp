#include "ui/models/core/ModelManagementState.h"

#include "platform/error/ErrorText.h"
#include "platform/numbers/Saturating.h"
#include "platform/text/ByteCountText.h"
#include "session/VelnoteLogger.h"
#include "session/l10n/L10n.h"
#include "speech/ondevice/SpeechModelUnavailableError.h"
#include "speech/ondevice/SummaryModelFetch.h"
#include "ui/models/core/ModelDownloadProgress.h"

#include <algorithm>
#include <exception>
#include <limits>
#include <numeric>
#include <system_error>

namespace velnote {
namespace {

// Logs why the download of `variant` failed and gives the window's text for it.
std::string downloadFailure(const std::string& variant, const std::exception_ptr& error) {
    VelnoteLogger::app().error("speech model {} download failed: {}", variant,
                               platform::describeError(error));
    return L10n::localized("L10n.ModelManagement.downloadFailed", "Failed to download %@: %@",
                           {variant, modelDownloadFailureReason(error)});
}

} // namespace

ModelManagementState::ModelManagementState(Dependencies dependencies)
    : dependencies_(std::move(dependencies)), self_(std::make_shared<ModelManagementState*>(this)) {
    if (!dependencies_.store)
        dependencies_.store = ModelManager::shared();
    if (dependencies_.main == nullptr)
        dependencies_.main = &platform::MainDispatcher::shared();
    if (dependencies_.background == nullptr) {
        ownBackground_ = std::make_unique<platform::SerialExecutor>();
        dependencies_.background = ownBackground_.get();
    }
    if (!dependencies_.downloader)
        dependencies_.downloader = std::make_shared<HubSpeechModelDownloader>();
    if (!dependencies_.cancelSummaryDownload)
        dependencies_.cancelSummaryDownload = cancelSummaryModelDownloads;
    if (dependencies_.appState != nullptr) {
        summaryStatusToken_ = dependencies_.appState->observe(AppStateField::summaryModelStatus,
                                                              [this](AppStateField) { changed(); });
    }
}

std::optional<std::string> ModelManagementState::summaryDownloadStatus() const {
    if (dependencies_.appState == nullptr)
        return std::nullopt;
    return dependencies_.appState->summaryModelStatus();
}

void ModelManagementState::cancelSummaryDownload() {
    dependencies_.cancelSummaryDownload();
}

ModelManagementState::ModelManagementState() : ModelManagementState(Dependencies{}) {}

ModelManagementState::~ModelManagementState() = default;

void ModelManagementState::setOnChange(std::function<void()> onChange) {
    onChange_ = std::move(onChange);
}

void ModelManagementState::changed() {
    if (onChange_)
        onChange_();
}

template <class T, class F> void ModelManagementState::whenReady(std::future<T> future, F resume) {
    auto shared = std::make_shared<std::future<T>>(std::move(future));
    std::weak_ptr<ModelManagementState*> weak = self_;
    platform::MainDispatcher* main = dependencies_.main;
    dependencies_.background->post([shared, weak, main, resume = std::move(resume)]() mutable {
        shared->wait();
        main->post([shared, weak, resume = std::move(resume)]() mutable {
            if (auto alive = weak.lock())
                resume(**alive, *shared);
        });
    });
}

void ModelManagementState::setSelectedModels(std::set<std::string> ids) {
    if (ids == selectedModels_)
        return;
    selectedModels_ = std::move(ids);
    changed();
}

void ModelManagementState::clearSelection() {
    setSelectedModels({});
}

void ModelManagementState::requestDeletion() {
    if (!hasSelection())
        return;
    showDeleteConfirmation_ = true;
    changed();
}

void ModelManagementState::dismissDeleteConfirmation() {
    showDeleteConfirmation_ = false;
    changed();
}

void ModelManagementState::loadModels() {
    errorMessage_.reset();
    if (!downloadingVariant_)
        downloadStatus_.reset(); // a failure already shown does not greet the next opening
    readModels();
}

void ModelManagementState::readModels() {
    isLoading_ = true;
    changed();
    auto listing = std::make_shared<std::future<std::vector<ModelInfo>>>(
        dependencies_.store->listAllModels(ModelListRefresh::force));
    std::weak_ptr<ModelManagementState*> weak = self_;
    // One job waits for the list, then reads the offers and the speaker models, so the three
    // arrive together and nothing else waits on the job.
    dependencies_.background->post([listing, weak, main = dependencies_.main,
                                    downloader = dependencies_.downloader,
                                    speakers = dependencies_.speakerModelsOnDisk] {
        Reading read;
        // Listing never fails; a broken promise (store gone) shows an empty list.
        try {
            read.models = listing->get();
        } catch (const std::exception&) {
        }
        try {
            read.offers = speechModelOffers(downloader->downloadBase());
        } catch (const std::exception&) {
            // The folder could not be read: nothing to offer this time.
        }
        try {
            read.speakerModelsOnDisk = !speakers || speakers();
        } catch (const std::exception&) {
            read.speakerModelsOnDisk = false;
        }
        main->post([weak, read = std::move(read)]() mutable {
            if (auto alive = weak.lock())
                (**alive).showReading(std::move(read));
        });
    });
}

void ModelManagementState::showReading(Reading read) {
    models_ = std::move(read.models);
    offers_ = std::move(read.offers);
    speakerModelsOnDisk_ = read.speakerModelsOnDisk;
    // Each size may reach the integer range (sparse files): the total stops there.
    totalSize_ = std::accumulate(
        models_.begin(), models_.end(), std::int64_t{0},
        [](std::int64_t sum, const ModelInfo& m) { return platform::saturatingAdd(sum, m.size); });
    // A selected model that is gone from the disk no longer counts as selected: the buttons and the
    // confirmation speak only of rows the user can see.
    std::erase_if(selectedModels_, [this](const std::string& id) {
        return std::none_of(models_.begin(), models_.end(), [&id](const ModelInfo& m) { return m.id == id; });
    });
    isLoading_ = false;
    changed();
}

std::vector<ModelInfo> ModelManagementState::chosenModels() const {
    std::vector<ModelInfo> chosen;
    for (const ModelInfo& model : models_) {
        if (selectedModels_.contains(model.id))
            chosen.push_back(model);
    }
    return chosen;
}

void ModelManagementState::deleteSelectedModels() {
    showDeleteConfirmation_ = false;
    std::vector<ModelInfo> chosen = chosenModels();
    changed();
    whenReady(dependencies_.store->deleteModels(std::move(chosen)),
              [](ModelManagementState& self, std::future<void>& deletion) {
                  try {
                      deletion.get();
                  } catch (...) {
                      self.errorMessage_ =
                          L10n::localized("L10n.ModelManagement.deleteFailed", "Failed to delete models: %@",
                                          {platform::describeError(std::current_exception())});
                      // Models removed before the failure are gone: the list must not keep them.
                      self.readModels();
                      return;
                  }
                  self.selectedModels_.clear();
                  self.loadModels();
              });
}

void ModelManagementState::startDownload(const std::string& variant) {
    if (downloadingVariant_)
        return;
    const auto offer = std::find_if(offers_.begin(), offers_.end(),
                                    [&variant](const SpeechModelOffer& o) { return o.variant == variant; });
    const std::int64_t estimate = offer == offers_.end() ? 0 : offer->downloadBytes;
    downloadingVariant_ = variant;
    downloadStatus_ = ModelDownloadProgress(variant, estimate).text();
    changed();
    if (download_.joinable())
        download_.join(); // the last download has ended: its thread is only finishing
    std::weak_ptr<ModelManagementState*> weak = self_;
    platform::MainDispatcher* main = dependencies_.main;
    auto work = [downloader = dependencies_.downloader, main, weak, variant, estimate](std::stop_token stop) {
        const auto onMain = [main, weak](auto job) {
            main->post([weak, job = std::move(job)] {
                if (auto alive = weak.lock())
                    job(**alive);
            });
        };
        std::optional<std::string> failure;
        try {
            // The table's figure until the engine's first report gives the listing's.
            ModelDownloadProgress progress(variant, estimate);
            std::string shown = progress.text(); // what startDownload showed
            // Reports come many times a megabyte: only a changed text goes to the window.
            const auto publish = [&] {
                std::string text = progress.text();
                if (text == shown)
                    return;
                shown = text;
                onMain([text](ModelManagementState& self) {
                    self.downloadStatus_ = text;
                    self.changed();
                });
            };
            downloader->download(
                variant,
                [&](const basalith::DownloadProgress& report) {
                    progress.update(report);
                    publish();
                },
                stop);
        } catch (...) {
            failure = downloadFailure(variant, std::current_exception());
        }
        onMain([failure](ModelManagementState& self) { self.finishDownload(failure); });
    };
    try {
        download_ = std::jthread(std::move(work));
    } catch (const std::system_error&) {
        finishDownload(downloadFailure(variant, std::current_exception()));
    }
}

void ModelManagementState::finishDownload(std::optional<std::string> failure) {
    downloadingVariant_.reset();
    downloadStatus_ = std::move(failure);
    if (downloadStatus_) {
        changed();
        return;
    }
    readModels();
}

std::string ModelManagementState::speakerModelsText() const {
    if (speakerModelsOnDisk_)
        return L10n::localized("L10n.ModelManagement.speakerModelsPresent",
                               "Speaker models (Diarith): on this computer");
    return L10n::localized("L10n.ModelManagement.speakerModelsUnavailable",
                           "Speaker models (Diarith): not on this computer, so each line carries its channel "
                           "and a speaker label, without telling the voices on one channel apart.");
}

std::string ModelManagementState::totalSizeText() const {
    return L10n::localized("L10n.ModelManagement.totalSize", "Total size: %@",
                           {platform::formatByteCount(totalSize_)});
}

std::string ModelManagementState::deleteConfirmationMessage() const {
    if (chosenModels().size() == 1)
        return L10n::localized("L10n.ModelManagement.deleteModelMessage",
                               "Delete 1 model?\nThis action cannot be undone.");
    return L10n::localized("L10n.ModelManagement.deleteModelsMessage",
                           "Delete %d models?\nThis action cannot be undone.",
                           {static_cast<std::int64_t>(chosenModels().size())});
}

} // namespace velnote
