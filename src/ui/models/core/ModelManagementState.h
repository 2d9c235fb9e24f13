#pragma once

#include "platform/concurrency/Executor.h"
#include "platform/concurrency/MainDispatcher.h"
#include "platform/concurrency/SerialExecutor.h"
#include "state/AppState.h"
#include "ui/models/core/ModelManager.h"
#include "ui/models/core/SpeechModelDownloader.h"
#include "ui/models/core/SpeechModelOffers.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace velnote {

// What the model management window shows and does, without the widgets: the list read from the
// store, the selection, the loading and error states, the delete confirmation and the total size;
// the speech models that can be downloaded and the one download under way; whether the speaker
// models are there. Main thread only; the store works on its own thread, the waits for it and the
// reading of the offers on the background executor, a download on a thread of its own, and their
// answers come back through the main dispatcher. The view redraws from the state whenever the
// change callback runs.
class ModelManagementState {
  public:
    struct Dependencies {
        std::shared_ptr<ModelManaging> store{};   // ModelManager::shared() when empty
        platform::MainDispatcher* main = nullptr; // MainDispatcher::shared()
        // Waits for the store and reads the offers and the speaker models; none: a thread of this
        // state's own. Never the shared pool: the store's listing needs its workers.
        platform::Executor* background = nullptr;
        // Downloads speech models; HubSpeechModelDownloader with the engine's defaults when empty.
        std::shared_ptr<SpeechModelDownloading> downloader{};
        // Whether speaker labelling has its models; none: taken as there.
        std::function<bool()> speakerModelsOnDisk{};
        // Where the summary step announces its model's download; none: no such download is shown.
        AppState* appState = nullptr;
        // Stops that download; cancelSummaryModelDownloads() when empty.
        std::function<void()> cancelSummaryDownload{};
    };

    ModelManagementState();
    explicit ModelManagementState(Dependencies dependencies);
    // Stops a download under way and waits for its thread.
    ~ModelManagementState();
    ModelManagementState(const ModelManagementState&) = delete;
    ModelManagementState& operator=(const ModelManagementState&) = delete;

    // Called after every change of the state below.
    void setOnChange(std::function<void()> onChange);

    const std::vector<ModelInfo>& models() const { return models_; }
    const std::set<std::string>& selectedModels() const { return selectedModels_; }
    bool isLoading() const { return isLoading_; }
    const std::optional<std::string>& errorMessage() const { return errorMessage_; }
    bool showDeleteConfirmation() const { return showDeleteConfirmation_; }
    std::int64_t totalSize() const { return totalSize_; }
    // The speech models that can be downloaded, read with the list; empty before the first reading.
    const std::vector<SpeechModelOffer>& offers() const { return offers_; }
    bool speakerModelsOnDisk() const { return speakerModelsOnDisk_; }
    // The variant being downloaded, if any: one at a time.
    const std::optional<std::string>& downloadingVariant() const { return downloadingVariant_; }
    // The download's progress ("Downloading base: 140 MB of 290 MB", "Converting base: ...") or
    // the failure of the last one; none otherwise.
    const std::optional<std::string>& downloadStatus() const { return downloadStatus_; }

    // The selection as the list reports it (ids of the selected rows).
    void setSelectedModels(std::set<std::string> ids);
    // "Clear" and "Delete" act only on a selection.
    bool hasSelection() const { return !selectedModels_.empty(); }
    void clearSelection();
    // "Delete" in the header: asks for the confirmation; nothing is removed yet.
    void requestDeletion();
    // The confirmation closed without its "Delete" button.
    void dismissDeleteConfirmation();

    // Each appearance of the window: reads the list and the offers anew (never from the store's
    // cache); the selection keeps only the models still listed.
    void loadModels();
    // The confirmation's "Delete": removes the selected listed models, then reloads; a failure
    // shows "Failed to delete models: ..." in place of the list and reloads it too, so the total
    // and the selection speak only of what is still there.
    void deleteSelectedModels();
    // Downloads and converts one offered variant, unless a download runs; reloads when it is done.
    void startDownload(const std::string& variant);

    // The summary model's download under way ("Downloading summary model: 1.2 GB of 4.7 GB"), which
    // the summary step runs and the window can only stop; none otherwise.
    std::optional<std::string> summaryDownloadStatus() const;
    // "Cancel" beside it: the download stops and the summary step fails with the reason.
    void cancelSummaryDownload();

    // Texts of the header and the confirmation (which counts the selected listed models).
    std::string totalSizeText() const;
    std::string deleteConfirmationMessage() const;
    // "Speaker models (Diarith): on this computer", or why they are unavailable.
    std::string speakerModelsText() const;

  private:
    // One reading of what the window shows from the disk.
    struct Reading {
        std::vector<ModelInfo> models;
        std::vector<SpeechModelOffer> offers;
        bool speakerModelsOnDisk = true;
    };

    void changed();
    // Reads the list, the offers and the speaker models again; an error shown stays.
    void readModels();
    void showReading(Reading read);
    void finishDownload(std::optional<std::string> failure);
    // The listed models whose rows are selected, in list order: what "Delete" removes.
    std::vector<ModelInfo> chosenModels() const;
    // Runs `resume` on the main thread with the future's outcome, unless this model is gone.
    template <class T, class F> void whenReady(std::future<T> future, F resume);

    Dependencies dependencies_;
    std::function<void()> onChange_;
    std::vector<ModelInfo> models_;
    std::set<std::string> selectedModels_;
    bool isLoading_ = true;
    std::optional<std::string> errorMessage_;
    bool showDeleteConfirmation_ = false;
    std::int64_t totalSize_ = 0;
    std::vector<SpeechModelOffer> offers_;
    bool speakerModelsOnDisk_ = true;
    std::optional<std::string> downloadingVariant_;
    std::optional<std::string> downloadStatus_;
    AppState::ObservationToken summaryStatusToken_;
    // Answers that arrive after the model is gone find this expired.
    std::shared_ptr<ModelManagementState*> self_;
    // The background executor when none was given; drains its waits before the store goes.
    std::unique_ptr<platform::SerialExecutor> ownBackground_;
    // The download under way; last, so it is stopped and joined before the members above go.
    std::jthread download_;
};

} // namespace velnote
