#include "ui/preview/core/SummaryPreviewState.h"

#include "platform/concurrency/SerialExecutor.h"
#include "platform/concurrency/TimerScheduler.h"
#include "platform/fs/Files.h"
#include "session/folder/SessionLock.h"
#include "session/folder/SessionMetadataStore.h"
#include "session/folder/SummaryVersionStore.h"
#include "state/support/AppStateFixture.h"
#include "support/FileSizeLimit.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <tuple>

namespace velnote {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

class FakeQueue final : public ResummarizeQueue {
  public:
    std::future<void> retrySummaryOnly(const fs::path& sessionDir) override {
        retried.push_back(sessionDir);
        return ready();
    }
    std::future<void> pushSnapshotsForced() override {
        ++pushes;
        return ready();
    }
    std::vector<fs::path> retried;
    int pushes = 0;

  private:
    static std::future<void> ready() {
        std::promise<void> done;
        done.set_value();
        return done.get_future();
    }
};

class RecordingAlerts final : public ErrorAlertPresenter {
  public:
    void showCriticalAlert(const Alert& alert, std::function<void()> dismissed) override {
        messages.push_back(alert.message);
        dismissed();
    }
    std::vector<std::string> messages;
};

class SummaryPreviewStateTest : public testing::AppStateFixture {
  protected:
    void SetUp() override {
        session_ = dir_ / "2025-01-31T09-15-00Z";
        fs::create_directories(session_ / "summary_versions");
        SessionMetadata metadata;
        metadata.config.summary.provider = "openai";
        metadata.config.summary.providerModel = "gpt-4.1";
        metadata.steps.summary = StepState::fresh(StepStatus::done);
        SessionMetadataStore::write(metadata, session_);
        platform::writeFileAtomically(session_ / "summary.md", "# Latest");
        platform::writeFileAtomically(session_ / "summary_versions" / "2025-01-30T08-00-00Z.md", "# Old");
        snapshot_.id = session_;
        snapshot_.dirName = session_.filename().string();
        state().setErrorAlertPresenter(alerts_);
    }

    std::unique_ptr<SummaryPreviewState> makeModel(std::optional<SummaryVersion> initial = std::nullopt) {
        auto model = std::make_unique<SummaryPreviewState>(
            snapshot_, std::move(initial),
            SummaryPreviewState::Dependencies{
                .appState = &state(),
                .main = &main_,
                .files = &files_,
                .waiting = &files_,
                .timers = &timers_,
                .defaults = UserDefaults(settings_),
                .queue = queue_,
                .closeSummaryWindow = [this](const fs::path& file) { closed_.push_back(file); },
                .showSessionMonitor = [this] { ++monitorShown_; },
            });
        return model;
    }

    void startAndLoad(SummaryPreviewState& model) {
        model.start();
        ASSERT_TRUE(main_.runUntil([&] { return !model.isLoadingFile(); }, std::chrono::seconds(5)));
    }

    // Moves the clock past the save delay and waits until the write has come back.
    void passSaveDelay(SummaryPreviewState& model) {
        clock_.advance(SummaryPreviewState::kSaveDelay);
        ASSERT_TRUE(main_.runUntil([&] { return !model.isSaving(); }, std::chrono::seconds(5)));
    }

    std::string summaryText() const { return platform::readFile(session_ / "summary.md"); }

    std::vector<std::string> archivedTexts() const {
        std::vector<std::string> archived;
        for (const auto& version : SummaryVersionStore::allVersions(session_)) {
            if (!version.isLatest)
                archived.push_back(platform::readFile(version.url));
        }
        std::sort(archived.begin(), archived.end());
        return archived;
    }

    fs::path session_;
    SessionStatusSnapshot snapshot_;
    platform::TimerScheduler timers_{clock_};
    std::shared_ptr<FakeQueue> queue_ = std::make_shared<FakeQueue>();
    std::shared_ptr<RecordingAlerts> alerts_ = std::make_shared<RecordingAlerts>();
    std::vector<fs::path> closed_;
    int monitorShown_ = 0;
    // Last: drains before the members its jobs use.
    platform::SerialExecutor files_;
};

TEST_F(SummaryPreviewStateTest, OpensTheNewestVersionEditableAndPresetsThePanel) {
    auto model = makeModel();
    EXPECT_TRUE(model->isLoadingFile());
    startAndLoad(*model);
    ASSERT_EQ(model->versions().size(), 2u);
    EXPECT_EQ(model->markdownSource(), "# Latest");
    ASSERT_TRUE(model->currentVersion());
    EXPECT_TRUE(model->currentVersion()->isLatest);
    EXPECT_FALSE(model->isReadOnly());
    EXPECT_EQ(model->selections().selectedProvider, "openai");
    EXPECT_EQ(model->selections().selectedProviderModel, "gpt-4.1");
}

TEST_F(SummaryPreviewStateTest, ArchivedVersionsAndClosedSessionsAreReadOnly) {
    auto model = makeModel();
    startAndLoad(*model);
    model->toggleResummarizePanel();
    EXPECT_TRUE(model->isResummarizePanelShown());

    model->selectVersion(model->versions()[1]);
    EXPECT_TRUE(model->isReadOnly());
    EXPECT_FALSE(model->isResummarizePanelShown()); // hidden, though still asked for
    ASSERT_TRUE(main_.runUntil([&] { return model->markdownSource() == "# Old"; }, std::chrono::seconds(5)));

    snapshot_.isClosed = true;
    auto closed = makeModel();
    startAndLoad(*closed);
    EXPECT_TRUE(closed->currentVersion()->isLatest);
    EXPECT_TRUE(closed->isReadOnly());
}

TEST_F(SummaryPreviewStateTest, WithoutVersionsReadsSummaryFileAndShowsLatestWord) {
    fs::remove_all(session_ / "summary_versions");
    fs::remove(session_ / "summary.md");
    auto model = makeModel();
    startAndLoad(*model);
    EXPECT_FALSE(model->currentVersion());
    EXPECT_EQ(model->markdownSource(), ""); // a missing file shows as empty text
    EXPECT_EQ(model->currentVersionLabel(), "Latest");
    EXPECT_FALSE(model->isReadOnly());
    EXPECT_FALSE(model->unreadableReason());
}

// An empty editor over a file that could not be read must not let an edit replace that file.
TEST_F(SummaryPreviewStateTest, ASummaryThatCannotBeReadIsShownEmptyAndReadOnly) {
    // The window says why (the log alone did before).
    const std::vector<std::tuple<std::string, std::function<void()>, std::string>> cases = {
        {"not UTF-8",
         [&] { platform::writeFileAtomically(session_ / "summary.md", "# Notes \xFF\xFE kept"); },
         "This version could not be read (the file is not UTF-8 text). It is shown read-only."},
        // Read whole, a file of any size filled the memory (a sparse one costs its writer nothing).
        {"past the largest summary shown",
         [&] {
             platform::writeFileAtomically(session_ / "summary.md", "# Latest");
             fs::resize_file(session_ / "summary.md", SummaryPreviewState::kMaxSummaryBytes + 1);
         },
         ""},
        {"a folder in its place",
         [&] {
             fs::remove(session_ / "summary.md");
             fs::create_directory(session_ / "summary.md");
         },
         ""}, // the system's own words
    };
    for (const auto& [name, spoil, reason] : cases) {
        SCOPED_TRACE(name);
        spoil();
        const std::string before = platform::readFileIfPresent(session_ / "summary.md").value_or("");
        auto model = makeModel();
        startAndLoad(*model);
        EXPECT_TRUE(model->markdownSource().empty()); // not printed: it may be the large file
        EXPECT_TRUE(model->isReadOnly());
        ASSERT_TRUE(model->unreadableReason());
        if (reason.empty())
            EXPECT_TRUE(model->unreadableReason()->starts_with("This version could not be read ("));
        else
            EXPECT_EQ(*model->unreadableReason(), reason);
        model->editSource("# Typed over it");
        model->disappear();
        model.reset();
        files_.submit([] {}).wait();
        EXPECT_TRUE(platform::readFileIfPresent(session_ / "summary.md").value_or("") == before);
    }
}

TEST_F(SummaryPreviewStateTest, ABurstOfEditsIsWrittenOnceAfterTheLastOne) {
    auto model = makeModel();
    startAndLoad(*model);
    model->editSource("# A");
    clock_.advance(milliseconds(300));
    main_.runPending();
    model->editSource("# AB");
    EXPECT_TRUE(model->isSaving());
    clock_.advance(milliseconds(300));
    main_.runPending();
    EXPECT_EQ(summaryText(), "# Latest"); // 0.3 s after the last edit: not yet
    passSaveDelay(*model);
    EXPECT_EQ(summaryText(), "# AB");
}

// The queue may write a new summary (a retry) while the window shows the one before: the next
// edit goes over it, and the summary it replaces is kept among the versions, once.
TEST_F(SummaryPreviewStateTest, ASummaryWrittenMeanwhileIsKeptBeforeAnEditReplacesIt) {
    auto model = makeModel();
    startAndLoad(*model);
    platform::writeFileAtomically(session_ / "summary.md", "# Regenerated");
    model->editSource("# Latest, edited");
    passSaveDelay(*model);
    model->editSource("# Latest, edited again");
    passSaveDelay(*model);
    EXPECT_EQ(summaryText(), "# Latest, edited again");
    std::vector<std::string> archived;
    for (const auto& version : SummaryVersionStore::allVersions(session_)) {
        if (!version.isLatest)
            archived.push_back(platform::readFile(version.url));
    }
    std::sort(archived.begin(), archived.end());
    EXPECT_EQ(archived, (std::vector<std::string>{"# Old", "# Regenerated"}));
}

// A save compares the file with what the saves before it left there: a failed one left the text it
// found, and one still queued will leave its own. Neither is a change by another writer to keep.
TEST_F(SummaryPreviewStateTest, EachSaveExpectsWhatTheSavesBeforeItLeftOnDisk) {
    auto model = makeModel();
    startAndLoad(*model);
    {
        testing::FileSizeLimit limit; // the disk takes no more
        limit.set(16);
        model->editSource("# Latest, with an edit that does not fit");
        passSaveDelay(*model);
    }
    EXPECT_EQ(summaryText(), "# Latest");
    EXPECT_EQ(alerts_->messages.size(), 1U);
    model->editSource("# Latest, edited");
    passSaveDelay(*model);
    EXPECT_EQ(summaryText(), "# Latest, edited");
    EXPECT_EQ(archivedTexts(), std::vector<std::string>{"# Old"});

    // Two saves wait behind a slow file job; the second runs before the first one's end is seen.
    std::promise<void> slowJob;
    files_.submit([done = slowJob.get_future().share()] { done.wait(); });
    for (const std::string text : {"# First queued", "# Second queued"}) {
        model->editSource(text);
        clock_.advance(SummaryPreviewState::kSaveDelay);
        main_.runPending();
    }
    slowJob.set_value();
    ASSERT_TRUE(main_.runUntil([&] { return !model->isSaving(); }, std::chrono::seconds(5)));
    EXPECT_EQ(summaryText(), "# Second queued");
    EXPECT_EQ(archivedTexts(), std::vector<std::string>{"# Old"});
}

TEST_F(SummaryPreviewStateTest, SwitchingToAnArchivedVersionStillSavesTheEdit) {
    auto model = makeModel();
    startAndLoad(*model);
    model->editSource("# Edited");
    model->selectVersion(model->versions()[1]);
    passSaveDelay(*model);
    EXPECT_EQ(summaryText(), "# Edited");
    EXPECT_EQ(platform::readFile(session_ / "summary_versions" / "2025-01-30T08-00-00Z.md"), "# Old");
}

// Going back to the latest version before its save had run used to show the text without the
// edit, and the next keystroke would have saved over it.
TEST_F(SummaryPreviewStateTest, ReturningToTheLatestBeforeTheSaveShowsTheEdit) {
    auto model = makeModel();
    startAndLoad(*model);
    model->editSource("# Edited");
    model->selectVersion(model->versions()[1]);
    ASSERT_TRUE(main_.runUntil([&] { return !model->isLoadingFile(); }, std::chrono::seconds(5)));
    model->selectVersion(model->versions()[0]);
    ASSERT_TRUE(main_.runUntil([&] { return !model->isLoadingFile(); }, std::chrono::seconds(5)));
    EXPECT_EQ(model->markdownSource(), "# Edited");
    EXPECT_EQ(summaryText(), "# Edited");
}

// Closing the window right after typing used to drop the edit.
TEST_F(SummaryPreviewStateTest, ClosingWithinTheSaveDelayKeepsTheEdit) {
    auto model = makeModel();
    startAndLoad(*model);
    model->editSource("# Typed just before closing");
    model->disappear();
    model.reset();
    files_.submit([] {}).wait();
    EXPECT_EQ(summaryText(), "# Typed just before closing");
}

TEST_F(SummaryPreviewStateTest, AnEditThatCannotBeSavedIsReportedAndStaysInTheWindow) {
    auto model = makeModel();
    startAndLoad(*model);
    fs::remove_all(session_); // the session was deleted meanwhile
    model->editSource("# Typed");
    passSaveDelay(*model);
    EXPECT_EQ(model->markdownSource(), "# Typed");
    EXPECT_EQ(alerts_->messages.size(), 1U);
    EXPECT_FALSE(fs::exists(session_));
}

// A session folder swapped for a link while its window is open: the edit reaches neither the
// folder the link names (with or without a summary of its own) nor anything of it.
TEST_F(SummaryPreviewStateTest, AnEditNeverGoesThroughALinkInTheSessionFolderPlace) {
    const std::optional<std::string> summariesThere[] = {std::nullopt, "# Latest"};
    for (const std::optional<std::string>& elsewhere : summariesThere) {
        SCOPED_TRACE(elsewhere.value_or("no summary there"));
        alerts_->messages.clear();
        auto model = makeModel();
        startAndLoad(*model);
        const fs::path other = dir_ / "elsewhere";
        fs::remove_all(other);
        fs::create_directory(other);
        if (elsewhere)
            platform::writeFileAtomically(other / "summary.md", *elsewhere);
        fs::rename(session_, dir_ / "moved");
        fs::create_directory_symlink(other, session_);
        model->editSource("# Typed");
        passSaveDelay(*model);
        EXPECT_EQ(platform::readFileIfPresent(other / "summary.md"), elsewhere);
        EXPECT_FALSE(fs::exists(other / "summary_versions"));
        EXPECT_EQ(alerts_->messages.size(), 1U);
        EXPECT_EQ(model->markdownSource(), "# Typed");
        model.reset();
        fs::remove(session_);
        fs::rename(dir_ / "moved", session_);
    }
}

TEST_F(SummaryPreviewStateTest, ResummarizeRewritesTheSessionAndHandsItToTheQueue) {
    fs::create_directories(session_ / "intermediate" / "notes");
    // Left by a run whose process is gone (pid 1 is no process of this application).
    platform::writeFileAtomically(SessionLock::fileIn(session_),
                                  R"({"acquiredAt":"2024-01-01T00:00:00Z","pid":1,"step":"summary"})");
    auto model = makeModel();
    startAndLoad(*model);
    auto selections = model->selections();
    selections.selectedProvider = "claude_api";
    selections.userNote = "  focus on decisions ";
    model->setSelections(selections);

    model->startResummarize();
    EXPECT_TRUE(model->isResummarizing());
    ASSERT_TRUE(main_.runUntil([&] { return monitorShown_ == 1; }, std::chrono::seconds(5)));

    const SessionMetadata written = SessionMetadataStore::read(session_);
    EXPECT_EQ(written.config.summary.provider, "claude_api");
    EXPECT_EQ(written.config.summary.userNote, "focus on decisions");
    EXPECT_EQ(written.steps.summary.status, StepStatus::pending);
    EXPECT_FALSE(fs::exists(session_ / "intermediate"));
    EXPECT_FALSE(fs::exists(session_ / "session.lock"));
    EXPECT_EQ(queue_->retried, std::vector<fs::path>{session_});
    EXPECT_EQ(queue_->pushes, 1);
    EXPECT_EQ(closed_, std::vector<fs::path>{session_ / "summary.md"});
    EXPECT_EQ(state().expandedSessionID(), session_);
}

// The summary step of this very process holds the lock: its run would write "summary.md" over the
// request, so the request is refused as the monitor's retry is, and the lock stays.
TEST_F(SummaryPreviewStateTest, ResummarizeWhileTheSummaryStepHoldsTheLockIsRefused) {
    ASSERT_TRUE(SessionLock::acquire(session_, "summary"));
    const std::string lock = platform::readFile(SessionLock::fileIn(session_));
    const std::string metadata = platform::readFile(SessionMetadataStore::fileIn(session_));
    auto model = makeModel();
    startAndLoad(*model);

    model->startResummarize();
    main_.runPending();
    EXPECT_FALSE(model->isResummarizing());
    EXPECT_EQ(platform::readFile(SessionLock::fileIn(session_)), lock);
    EXPECT_EQ(platform::readFile(SessionMetadataStore::fileIn(session_)), metadata);
    EXPECT_TRUE(queue_->retried.empty());
    ASSERT_EQ(alerts_->messages.size(), 1U);
    EXPECT_EQ(alerts_->messages[0], "The session is being processed. Try again after it stops.");
}

TEST_F(SummaryPreviewStateTest, AFailedMetadataUpdateAlertsAndChangesNothingElse) {
    fs::create_directories(session_ / "intermediate");
    fs::remove(session_ / "session.json");
    auto model = makeModel();
    startAndLoad(*model);
    model->startResummarize();
    main_.runPending();
    ASSERT_EQ(alerts_->messages.size(), 1u);
    EXPECT_EQ(alerts_->messages[0], "Could not save the re-summarize settings. Please try again.");
    EXPECT_FALSE(model->isResummarizing());
    EXPECT_TRUE(fs::exists(session_ / "intermediate"));
    EXPECT_TRUE(queue_->retried.empty());
    EXPECT_EQ(monitorShown_, 0);
}

TEST_F(SummaryPreviewStateTest, AFinishedResummarizeShowsTheNewestVersionAndAFailedOneKeepsTheText) {
    auto published = [&](StepStatus status) {
        SessionStatusSnapshot s = snapshot_;
        s.summary = StepState::fresh(status);
        state().setSessionSnapshots({s});
    };
    published(StepStatus::done);
    auto model = makeModel(SummaryVersionStore::allVersions(session_)[1]);
    startAndLoad(*model);
    EXPECT_EQ(model->markdownSource(), "# Old");
    model->startResummarize();
    ASSERT_TRUE(main_.runUntil([&] { return monitorShown_ == 1; }, std::chrono::seconds(5)));

    published(StepStatus::running);
    EXPECT_TRUE(model->isResummarizing());
    published(StepStatus::failed);
    EXPECT_FALSE(model->isResummarizing());
    EXPECT_EQ(model->markdownSource(), "# Old");

    model->startResummarize();
    published(StepStatus::running);
    platform::writeFileAtomically(session_ / "summary.md", "# Newest");
    published(StepStatus::done);
    ASSERT_TRUE(
        main_.runUntil([&] { return model->markdownSource() == "# Newest"; }, std::chrono::seconds(5)));
    EXPECT_TRUE(model->currentVersion()->isLatest);
    EXPECT_FALSE(model->isResummarizing());
}

} // namespace
} // namespace velnote
