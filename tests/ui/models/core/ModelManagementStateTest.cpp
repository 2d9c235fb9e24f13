#include "ui/models/core/ModelManagementState.h"

#include "engine/foundation/HubError.h"
#include "engine/speech/Vocalith.h"
#include "platform/concurrency/ManualClock.h"
#include "platform/concurrency/SerialExecutor.h"
#include "platform/concurrency/ThreadPool.h"
#include "platform/settings/SettingsStore.h"
#include "support/FakeHub.h"
#include "support/TempDir.h"
#include "support/ThreadsExhausted.h"

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <limits>
#include <mutex>

namespace velnote {
namespace {

using namespace std::chrono_literals;

// A store whose answers the test gives when it likes.
class FakeStore final : public ModelManaging {
  public:
    std::future<std::vector<ModelInfo>> listAllModels(ModelListRefresh refresh) override {
        std::lock_guard lock(mutex_);
        refreshes.push_back(refresh);
        listings.emplace_back();
        return listings.back().get_future();
    }
    std::future<void> deleteModels(std::vector<ModelInfo> models) override {
        std::lock_guard lock(mutex_);
        deletions.push_back(std::move(models));
        deletionAnswers.emplace_back();
        return deletionAnswers.back().get_future();
    }

    std::mutex mutex_;
    std::vector<ModelListRefresh> refreshes;
    std::deque<std::promise<std::vector<ModelInfo>>> listings;
    std::vector<std::vector<ModelInfo>> deletions;
    std::deque<std::promise<void>> deletionAnswers;
};

// A downloader that sends its scripted reports, then waits for the test's word: made (the
// variant folder written) or failed.
class FakeDownloader final : public SpeechModelDownloading {
  public:
    explicit FakeDownloader(std::filesystem::path base) : base_(std::move(base)) {}

    std::optional<std::filesystem::path> downloadBase() const override { return base_; }
    void download(const std::string& variant, const basalith::ProgressCallback& progress,
                  const std::stop_token& stop) override {
        for (const auto& report : reports)
            progress(report);
        std::unique_lock lock(mutex_);
        released_.wait(lock, stop, [this] { return outcome_.has_value(); });
        const std::optional<std::exception_ptr> outcome = std::exchange(outcome_, std::nullopt);
        if (!outcome)
            throw std::runtime_error("stopped");
        if (*outcome)
            std::rethrow_exception(*outcome);
        for (const char* model :
             {"MelSpectrogram.mlmodelc", "AudioEncoder.mlmodelc", "TextDecoder.mlmodelc"}) {
            const auto file = base_ / "models" / vocalith::Vocalith::kDefaultModelRepo /
                              ("openai_whisper-" + variant) / model / "model.gguf";
            std::filesystem::create_directories(file.parent_path());
            std::ofstream(file) << "gguf";
        }
    }
    // Lets the download end: made when `failure` is empty, else failing with it.
    void release(std::string failure = {}) {
        failWith(failure.empty() ? nullptr : std::make_exception_ptr(std::runtime_error(failure)));
    }
    // Lets the download end with `error`, or made when it is null.
    void failWith(std::exception_ptr error) {
        std::lock_guard lock(mutex_);
        outcome_ = std::move(error);
        released_.notify_all();
    }

    std::vector<basalith::DownloadProgress> reports;

  private:
    std::filesystem::path base_;
    std::mutex mutex_;
    std::condition_variable_any released_;
    std::optional<std::exception_ptr> outcome_;
};

ModelInfo model(std::string name, std::int64_t size, ModelType type = ModelType::summarization) {
    return {.id = "/m/" + name, .name = name, .type = type, .path = "/m/" + name, .size = size};
}

class ModelManagementStateTest : public ::testing::Test {
  protected:
    ModelManagementStateTest() {
        viewModel_.setOnChange([this] { ++changes_; });
    }

    // Runs main-thread jobs until `done` holds.
    void settle(const std::function<bool()>& done) { ASSERT_TRUE(main_.runUntil(done, 5s)); }

    void loadShowing(std::vector<ModelInfo> models) {
        viewModel_.loadModels();
        store_->listings.back().set_value(std::move(models));
        settle([this] { return !viewModel_.isLoading(); });
    }

    platform::MainDispatcher main_;
    // Waits for the store's answers. Declared before the store, so it goes after it: the store's
    // unanswered promises break first, and the waits still queued end before the dispatcher goes.
    platform::SerialExecutor background_;
    std::shared_ptr<FakeStore> store_ = std::make_shared<FakeStore>();
    testing::TempDir variants_;
    std::shared_ptr<FakeDownloader> downloader_ = std::make_shared<FakeDownloader>(variants_.path());
    std::atomic<bool> speakerModels_ = true;
    ModelManagementState viewModel_{{.store = store_,
                                     .main = &main_,
                                     .background = &background_,
                                     .downloader = downloader_,
                                     .speakerModelsOnDisk = [this] { return speakerModels_.load(); }}};
    int changes_ = 0;
};

TEST_F(ModelManagementStateTest, LoadingAlwaysReadsTheDiskAndTotalsTheSizes) {
    EXPECT_TRUE(viewModel_.isLoading()) << "loading until the first reading ends";
    EXPECT_EQ(viewModel_.totalSizeText(), "Total size: 0 MB");

    loadShowing({model("a", 1'500'000), model("b", 2'000'000'000, ModelType::whisper)});
    EXPECT_THAT(store_->refreshes, ::testing::ElementsAre(ModelListRefresh::force));
    EXPECT_EQ(viewModel_.models().size(), 2U);
    EXPECT_EQ(viewModel_.totalSize(), 2'001'500'000);
    EXPECT_EQ(viewModel_.totalSizeText(), "Total size: 2 GB");
    EXPECT_GE(changes_, 2);

    // Sparse models may each weigh up to the integer range: the total stops there.
    constexpr std::int64_t kLargest = std::numeric_limits<std::int64_t>::max();
    loadShowing({model("a", kLargest), model("b", kLargest, ModelType::whisper), model("c", 5)});
    EXPECT_EQ(viewModel_.totalSize(), kLargest);
}

TEST_F(ModelManagementStateTest, ClearAndDeleteActOnlyOnASelection) {
    loadShowing({model("a", 1), model("b", 1), model("c", 1)});
    EXPECT_FALSE(viewModel_.hasSelection());
    viewModel_.requestDeletion();
    EXPECT_FALSE(viewModel_.showDeleteConfirmation());

    viewModel_.setSelectedModels({"/m/a"});
    EXPECT_TRUE(viewModel_.hasSelection());
    viewModel_.clearSelection();
    EXPECT_FALSE(viewModel_.hasSelection());

    viewModel_.setSelectedModels({"/m/a", "/m/b", "/m/c"});
    viewModel_.requestDeletion();
    EXPECT_TRUE(viewModel_.showDeleteConfirmation());
    EXPECT_EQ(viewModel_.deleteConfirmationMessage(), "Delete 3 models?\nThis action cannot be undone.");
    viewModel_.dismissDeleteConfirmation();
    main_.runPending();
    EXPECT_FALSE(viewModel_.showDeleteConfirmation());
    EXPECT_EQ(viewModel_.selectedModels().size(), 3U) << "dismissing keeps the selection";
    EXPECT_TRUE(store_->deletions.empty()) << "and deletes nothing";
}

TEST_F(ModelManagementStateTest, ConfirmedDeletionRemovesTheSelectedListedModelsThenReloads) {
    loadShowing({model("a", 1), model("b", 1), model("c", 1)});
    viewModel_.setSelectedModels({"/m/c", "/m/a", "/m/gone"});
    viewModel_.requestDeletion();
    viewModel_.deleteSelectedModels();
    EXPECT_FALSE(viewModel_.showDeleteConfirmation());
    ASSERT_EQ(store_->deletions.size(), 1U);
    std::vector<std::string> ids;
    for (const ModelInfo& m : store_->deletions[0])
        ids.push_back(m.id);
    EXPECT_THAT(ids, ::testing::ElementsAre("/m/a", "/m/c")) << "in list order; unknown ids ignored";

    store_->deletionAnswers.back().set_value();
    settle([this] { return store_->listings.size() == 2; });
    EXPECT_TRUE(viewModel_.isLoading());
    EXPECT_FALSE(viewModel_.hasSelection());
    store_->listings.back().set_value({model("b", 7)});
    settle([this] { return !viewModel_.isLoading(); });
    EXPECT_EQ(viewModel_.models().size(), 1U);
    EXPECT_EQ(viewModel_.totalSize(), 7);
}

TEST_F(ModelManagementStateTest, ASelectedModelGoneFromTheDiskIsNeitherSelectedNorCounted) {
    loadShowing({model("a", 1), model("b", 1), model("c", 1)});
    viewModel_.setSelectedModels({"/m/a", "/m/b", "/m/c"});
    loadShowing({model("b", 1)}); // a and c were removed elsewhere; the window is shown again
    EXPECT_EQ(viewModel_.selectedModels(), std::set<std::string>{"/m/b"});
    viewModel_.requestDeletion();
    EXPECT_EQ(viewModel_.deleteConfirmationMessage(), "Delete 1 model?\nThis action cannot be undone.");

    loadShowing({});
    EXPECT_FALSE(viewModel_.hasSelection()) << "nothing left to delete: Clear and Delete are off";
}

TEST_F(ModelManagementStateTest, AFailedDeletionShowsItsErrorAndKeepsTheSelectionUntilTheNextReading) {
    loadShowing({model("a", 1)});
    viewModel_.setSelectedModels({"/m/a"});
    viewModel_.deleteSelectedModels();
    store_->deletionAnswers.back().set_exception(std::make_exception_ptr(std::system_error(
        std::make_error_code(std::errc::no_such_file_or_directory), "\"a\" couldn't be removed")));
    settle([this] { return viewModel_.errorMessage().has_value(); });
    EXPECT_THAT(*viewModel_.errorMessage(),
                ::testing::StartsWith("Failed to delete models: \"a\" couldn't be removed: No such file"));
    EXPECT_TRUE(viewModel_.hasSelection());
    settle([this] { return store_->listings.size() == 2; });
    store_->listings.back().set_value({model("b", 2)}); // "a" went before the failure
    settle([this] { return !viewModel_.isLoading(); });
    EXPECT_TRUE(viewModel_.errorMessage()) << "the error stays while the list is read again";
    EXPECT_FALSE(viewModel_.hasSelection()) << "a removed model is no longer selected";
    EXPECT_EQ(viewModel_.totalSize(), 2);

    viewModel_.loadModels(); // the window shown again
    EXPECT_FALSE(viewModel_.errorMessage());
    EXPECT_TRUE(viewModel_.isLoading());
}

TEST_F(ModelManagementStateTest, OffersAndTheSpeakerModelsAreReadWithTheList) {
    speakerModels_ = false;
    EXPECT_TRUE(viewModel_.offers().empty());
    loadShowing({});
    settle([this] { return !viewModel_.offers().empty(); });
    EXPECT_EQ(viewModel_.offers().front().label().rfind("tiny (154 MB download, needs ", 0), 0U);
    EXPECT_THAT(viewModel_.speakerModelsText(),
                ::testing::StartsWith("Speaker models (Diarith): not on this computer"));
    speakerModels_ = true;
    loadShowing({});
    settle([this] { return viewModel_.speakerModelsOnDisk(); });
    EXPECT_EQ(viewModel_.speakerModelsText(), "Speaker models (Diarith): on this computer");
}

TEST_F(ModelManagementStateTest, ADownloadShowsItsProgressOneAtATimeThenReadsTheListAgain) {
    loadShowing({});
    settle([this] { return !viewModel_.offers().empty(); });
    basalith::DownloadProgress listed; // the engine's first reports: the whole size, what is on disk
    listed.totalBytes = 3'000'000;
    basalith::DownloadProgress config = listed;
    config.currentFile = "config.json";
    config.currentFileBytes = 1'000'000;
    basalith::DownloadProgress weights;
    weights.currentFile = "model.safetensors";
    weights.currentFileBytes = 1'500'000;
    basalith::DownloadProgress converting;
    converting.stage = basalith::DownloadProgress::Stage::converting;
    converting.completedTensors = 3;
    converting.totalTensors = 4;
    downloader_->reports = {listed, config, weights, converting};

    viewModel_.startDownload("tiny");
    EXPECT_EQ(viewModel_.downloadingVariant(), "tiny");
    EXPECT_EQ(viewModel_.downloadStatus(), "Downloading tiny: 0 MB of 154 MB")
        << "the table's figure at first";
    std::vector<std::string> statuses;
    viewModel_.setOnChange([&] {
        if (viewModel_.downloadStatus() &&
            (statuses.empty() || statuses.back() != *viewModel_.downloadStatus()))
            statuses.push_back(*viewModel_.downloadStatus());
    });
    settle([this] { return viewModel_.downloadStatus() == "Converting tiny: 3 of 4 tensors"; });
    EXPECT_THAT(statuses, ::testing::ElementsAre(
                              "Downloading tiny: 0 MB of 3 MB", "Downloading tiny: 1 MB of 3 MB",
                              "Downloading tiny: 2.5 MB of 3 MB", "Converting tiny: 3 of 4 tensors"));
    viewModel_.startDownload("base");
    EXPECT_EQ(viewModel_.downloadingVariant(), "tiny") << "one download at a time";

    downloader_->release();
    settle([this] { return store_->listings.size() == 2; });
    EXPECT_FALSE(viewModel_.downloadingVariant());
    EXPECT_FALSE(viewModel_.downloadStatus());
    store_->listings.back().set_value({model("openai_whisper-tiny", 5, ModelType::whisper)});
    settle([this] { return !viewModel_.isLoading() && viewModel_.offers().front().downloaded; });
    EXPECT_EQ(viewModel_.offers().front().label(), "tiny (154 MB, on disk)");

    downloader_->reports.clear();
    viewModel_.startDownload("base");
    downloader_->release("Not enough free disk space");
    settle([this] { return !viewModel_.downloadingVariant(); });
    EXPECT_EQ(viewModel_.downloadStatus(), "Failed to download base: Not enough free disk space");
    EXPECT_EQ(store_->listings.size(), 2U) << "nothing new to list after a failure";
    viewModel_.loadModels(); // the window opened again: the old failure is not shown anew
    EXPECT_FALSE(viewModel_.downloadStatus());
}

// The summary step's download of its model shows in the window while it runs, and the window's
// "Cancel" stops it.
TEST_F(ModelManagementStateTest, TheSummaryModelsDownloadIsShownAndCanBeCancelled) {
    platform::ManualClock clock;
    platform::SettingsStore settings{variants_.path() / "settings.json"};
    platform::ThreadPool pool{1};
    AppState appState{AppState::Dependencies{
        .settings = &settings, .clock = &clock, .mainDispatcher = &main_, .metadataExecutor = &pool}};
    int cancels = 0;
    ModelManagementState window({.store = store_,
                                 .main = &main_,
                                 .background = &background_,
                                 .downloader = downloader_,
                                 .appState = &appState,
                                 .cancelSummaryDownload = [&cancels] { ++cancels; }});
    int changes = 0;
    window.setOnChange([&changes] { ++changes; });
    EXPECT_EQ(window.summaryDownloadStatus(), std::nullopt);

    appState.setSummaryModelStatus("Downloading summary model: 1.2 GB of 4.7 GB");
    EXPECT_EQ(window.summaryDownloadStatus(), "Downloading summary model: 1.2 GB of 4.7 GB");
    EXPECT_GE(changes, 1);
    window.cancelSummaryDownload();
    EXPECT_EQ(cancels, 1);
    appState.setSummaryModelStatus(std::nullopt);
    EXPECT_EQ(window.summaryDownloadStatus(), std::nullopt);
}

// The hub's own errors carry its addresses: the window says what went wrong without them.
TEST_F(ModelManagementStateTest, AFailedDownloadSaysWhyWithoutTheHubsAddress) {
    using basalith::HubError;
    const struct {
        HubError error;
        std::string shown;
    } cases[] = {
        {HubError(HubError::Kind::network, "Couldn't resolve host name for https://hub.test/api/models/x"),
         "Failed to download base: there is no connection to the model hub"},
        {HubError(HubError::Kind::httpStatus, "HTTP 503 for https://hub.test/x", 503),
         "Failed to download base: HTTP 503"},
        {HubError(HubError::Kind::noSpace, "not enough disk space for https://hub.test/x: 9.0 GB needed"),
         "Failed to download base: there is not enough free space on the disk"},
    };
    for (const auto& failure : cases) {
        viewModel_.startDownload("base");
        downloader_->failWith(std::make_exception_ptr(failure.error));
        settle([this] { return !viewModel_.downloadingVariant(); });
        EXPECT_EQ(viewModel_.downloadStatus(), failure.shown);
    }
}

// With no thread to be had the download fails as any download does, not through the window's
// event loop, and can be started again.
TEST_F(ModelManagementStateTest, ADownloadWithoutAThreadSaysSoAndCanBeStartedAgain) {
    {
        testing::ThreadsExhausted exhausted;
        viewModel_.startDownload("base");
    }
    EXPECT_FALSE(viewModel_.downloadingVariant());
    ASSERT_TRUE(viewModel_.downloadStatus());
    EXPECT_THAT(*viewModel_.downloadStatus(), ::testing::StartsWith("Failed to download base: "));

    viewModel_.startDownload("base");
    EXPECT_EQ(viewModel_.downloadingVariant(), "base");
    downloader_->failWith(std::make_exception_ptr(std::runtime_error("offline")));
    settle([this] { return !viewModel_.downloadingVariant(); });
}

// The window's download sends the hub exactly what the engine alone sends: the sizes it shows come
// from the engine's own listing, not from a second one.
TEST_F(ModelManagementStateTest, ADownloadAsksTheHubNothingTheEngineDoesNotAskItself) {
    basalith::testing::FakeHub hub;
    hub.addFile("openai/whisper-tiny", "config.json", "no model's config"); // stops before the weights
    hub.addFile("openai/whisper-tiny", "tokenizer.json", std::string(2000, 't'));
    hub.addFile("openai/whisper-tiny", "model.safetensors", std::string(5000, 'w'));
    testing::TempDir alone;
    EXPECT_THROW(vocalith::Vocalith::download("tiny", alone.path(), false,
                                              vocalith::Vocalith::kDefaultModelRepo, std::nullopt,
                                              hub.endpoint()),
                 std::exception);
    const std::vector<std::string> engineRequests = hub.requests();
    ASSERT_FALSE(engineRequests.empty());

    testing::TempDir downloads;
    ModelManagementState window(
        {.store = store_,
         .main = &main_,
         .background = &background_,
         .downloader = std::make_shared<HubSpeechModelDownloader>(HubSpeechModelDownloader::Settings{
             .downloadBase = downloads.path(), .endpoint = hub.endpoint()})});
    window.startDownload("tiny");
    settle([&window] { return !window.downloadingVariant(); });
    ASSERT_TRUE(window.downloadStatus());
    EXPECT_THAT(*window.downloadStatus(), ::testing::StartsWith("Failed to download tiny: "));
    const std::vector<std::string> all = hub.requests();
    EXPECT_EQ(
        std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(engineRequests.size()), all.end()),
        engineRequests);
}

// A store that lists as the application's does: on a thread of its own, the two halves of a listing
// side by side on a pool.
class PooledStore final : public ModelManaging {
  public:
    explicit PooledStore(platform::Executor& pool) : pool_(pool) {}

    std::future<std::vector<ModelInfo>> listAllModels(ModelListRefresh) override {
        return own_.submit([this] {
            auto summaries = pool_.submit([] { return std::vector<ModelInfo>{model("a", 1)}; });
            auto speech =
                pool_.submit([] { return std::vector<ModelInfo>{model("b", 2, ModelType::whisper)}; });
            std::vector<ModelInfo> models = summaries.get();
            models.push_back(speech.get().front());
            return models;
        });
    }
    std::future<void> deleteModels(std::vector<ModelInfo>) override {
        return own_.submit([] {});
    }

  private:
    platform::Executor& pool_;
    platform::SerialExecutor own_;
};

TEST(ModelManagementStateReadingTest, TheListArrivesWhenThePoolHasItsFewestWorkers) {
    platform::MainDispatcher main;
    testing::TempDir downloads;
    const auto downloader = std::make_shared<FakeDownloader>(downloads.path());
    for (const bool givenThePool : {true, false}) {
        SCOPED_TRACE(givenThePool ? "the pool as the window's background" : "the window's own background");
        // Declared before the pool: the pool goes first, so a listing stuck on it breaks, not hangs.
        std::shared_ptr<PooledStore> store;
        platform::ThreadPool pool(2);
        store = std::make_shared<PooledStore>(pool);
        ModelManagementState state({.store = store,
                                    .main = &main,
                                    .background = givenThePool ? &pool : nullptr,
                                    .downloader = downloader,
                                    .speakerModelsOnDisk = [] { return true; }});
        state.loadModels();
        ASSERT_TRUE(main.runUntil([&state] { return !state.isLoading(); }, 10s));
        EXPECT_EQ(state.totalSize(), 3);
        EXPECT_FALSE(state.offers().empty());
    }
}

TEST_F(ModelManagementStateTest, AnAnswerArrivingAfterTheWindowModelIsGoneIsDropped) {
    std::promise<std::vector<ModelInfo>>* pending = nullptr;
    {
        ModelManagementState shortLived({.store = store_, .main = &main_, .background = &background_});
        shortLived.loadModels();
        pending = &store_->listings.back();
    }
    pending->set_value({model("a", 1)});
    background_.submit([] {}).get();
    main_.runUntil([] { return false; }, 50ms);
}

} // namespace
} // namespace velnote
