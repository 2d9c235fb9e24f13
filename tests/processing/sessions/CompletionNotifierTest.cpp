#include "processing/sessions/CompletionNotifier.h"

#include "platform/concurrency/MainDispatcher.h"
#include "platform/concurrency/ManualClock.h"
#include "platform/text/Characters.h"
#include "processing/queue/SessionRetryFiles.h"
#include "session/l10n/L10n.h"
#include "support/SessionFolderFixture.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

namespace velnote {
namespace {

namespace fs = std::filesystem;
using testing::kName;
using testing::writeSession;
using testing::writeText;

class RecordingCenter final : public platform::NotificationCenter {
  public:
    void setCategories(std::vector<platform::NotificationCategory>) override {}
    void setResponseHandler(ResponseHandler) override {}
    void add(const platform::NotificationRequest& request) override {
        if (refusing)
            throw platform::NotificationError("refused");
        requests.push_back(request);
    }
    std::vector<platform::NotificationRequest> requests;
    bool refusing = false;
};

class CompletionNotifierTest : public ::testing::Test {
  protected:
    CompletionNotifierTest() {
        CompletionNotifier::Dependencies deps;
        deps.center = &center;
        deps.clock = &clock;
        deps.mainDispatcher = &main;
        deps.setLastTranscriptPath = [this](std::optional<fs::path> p) { lastTranscript = std::move(p); };
        deps.showUndelivered = [this](std::string text) { undelivered.push_back(std::move(text)); };
        notifier.emplace(deps);
    }

    fs::path session(StepState transcription, StepState summary, bool withFiles = true) {
        writeSession(dir, 0, [&](SessionMetadata& m) {
            m.steps.transcription = transcription;
            m.steps.summary = summary;
        });
        if (withFiles) {
            writeText(dir / "transcript.txt", "t");
            writeText(dir / "summary.md", "s");
        }
        return dir;
    }

    static StepState failed(std::optional<std::string> error) {
        auto s = StepState::fresh(StepStatus::failed);
        s.error = std::move(error);
        return s;
    }

    testing::TempDir temp;
    fs::path dir = temp / kName;
    RecordingCenter center;
    platform::ManualClock clock;
    platform::MainDispatcher main;
    std::optional<std::optional<fs::path>> lastTranscript; // outer: whether it was set at all
    std::vector<std::string> undelivered;
    std::optional<CompletionNotifier> notifier;
};

TEST_F(CompletionNotifierTest, TextsForSuccessAndFailure) {
    const auto done = StepState::fresh(StepStatus::done);
    const auto pending = StepState::fresh(StepStatus::pending);
    const auto t = L10n::localized("L10n.Processing.transcription", "Transcription");
    const auto s = L10n::localized("L10n.Processing.summary", "Summary");
    const auto sep = L10n::localized("L10n.Processing.stepSeparator", ", ");
    const auto completed =
        L10n::localized("L10n.Notifications.processingCompletedTitle", "Velnote: Completed");
    const auto failedTitle = L10n::localized("L10n.Notifications.processingFailedTitle", "Velnote: Failed");
    struct Case {
        StepState transcription, summary;
        std::string title, body;
        bool hasError;
        std::optional<fs::path> lastTranscript;
    } cases[] = {
        {done, done, completed, kName + " " + t + sep + s + " completed. Click to open summary.", false,
         dir / "transcript.txt"},
        {done, failed("E"), failedTitle, kName + " " + s + " failed. E", true, dir / "transcript.txt"},
        {failed(std::nullopt), pending, failedTitle, kName + " processing failed.", true, std::nullopt},
        {failed(std::nullopt), failed("late"), failedTitle, kName + " " + t + sep + s + " failed. late", true,
         std::nullopt},
    };
    EXPECT_EQ(completed, "Hushtape: Completed");
    for (const auto& c : cases) {
        fs::remove_all(dir);
        center.requests.clear();
        session(c.transcription, c.summary);
        notifier->notifyCompletion(dir);
        main.runPending();

        ASSERT_EQ(center.requests.size(), 1u) << c.body;
        const auto& r = center.requests[0];
        EXPECT_EQ(r.identifier, "velnote.completion." + kName);
        EXPECT_EQ(r.title, c.title);
        EXPECT_EQ(r.body, c.body);
        EXPECT_EQ(r.categoryIdentifier, "VelnoteCompletionNotification");
        EXPECT_TRUE(r.playsDefaultSound);
        const platform::NotificationUserInfo info{{"sessionDir", dir.string()}, {"hasError", c.hasError}};
        EXPECT_EQ(r.userInfo, info);
        EXPECT_EQ(lastTranscript, std::optional<std::optional<fs::path>>(c.lastTranscript));
    }
}

TEST_F(CompletionNotifierTest, PostedOncePerSession) {
    session(StepState::fresh(StepStatus::done), StepState::fresh(StepStatus::done));
    clock.advance(std::chrono::hours(1));
    notifier->notifyCompletion(dir);
    notifier->notifyCompletion(dir);
    EXPECT_EQ(center.requests.size(), 1u);
    EXPECT_EQ(SessionMetadataStore::read(dir).completionNotificationSentAt,
              std::chrono::floor<std::chrono::seconds>(clock.wallNow()));
}

// A session notified as completed whose summary is retried later: a failure that will be retried
// again says nothing; the last one (past the retry limit, stopped by the crash guard, or of a cause
// only the user can mend) is told once, without the raw address of the server that refused.
TEST_F(CompletionNotifierTest, AFinalFailureAfterTheSessionWasNotifiedIsToldOnce) {
    const auto done = StepState::fresh(StepStatus::done);
    session(done, done);
    notifier->notifyCompletion(dir);
    ASSERT_EQ(center.requests.size(), 1u);

    const auto failAt = [&](StepState step, std::int64_t retries, std::int64_t interrupted,
                            bool waitsForUser = false) {
        clock.advance(std::chrono::minutes(5));
        step.retryCount = retries;
        step.interruptedRuns = interrupted;
        step.waitsForUser = waitsForUser;
        step.completedAt = std::chrono::floor<std::chrono::seconds>(clock.wallNow());
        SessionMetadataStore::update(dir, [&](SessionMetadata& m) { m.steps.summary = step; });
        clock.advance(std::chrono::seconds(1));
        notifier->notifyCompletion(dir);
    };
    failAt(failed("connection refused"), 1, 0);
    EXPECT_EQ(center.requests.size(), 1u) << "an automatic retry follows";

    failAt(failed("Could not connect to https://user:key@api.example.com:8443/v1/chat?k=1 (refused)"), 3, 0);
    ASSERT_EQ(center.requests.size(), 2u);
    const auto summary = L10n::localized("L10n.Processing.summary", "Summary");
    EXPECT_EQ(center.requests[1].body,
              kName + " " + summary + " failed. Could not connect to api.example.com:8443 (refused)");
    EXPECT_EQ(center.requests[1].userInfo.at("hasError"), platform::NotificationUserInfoValue(true));
    notifier->notifyCompletion(dir);
    EXPECT_EQ(center.requests.size(), 2u) << "told once";

    failAt(failed("the application stopped during the summary"), 1, 2); // the crash guard
    EXPECT_EQ(center.requests.size(), 3u);

    failAt(failed("The summary model is not on this computer."), 1, 0, true);
    ASSERT_EQ(center.requests.size(), 4u) << "at its first failure";
    EXPECT_EQ(center.requests[3].body,
              kName + " " + summary + " failed. The summary model is not on this computer.");
    notifier->notifyCompletion(dir);
    EXPECT_EQ(center.requests.size(), 4u);
}

// The user's Retry of a session whose failure was told: its success is told too. A Retry of a
// session with no failure (a stopped one) keeps the session's one notification.
TEST_F(CompletionNotifierTest, ARetryAfterAToldFailureTellsItsSuccess) {
    session(StepState::fresh(StepStatus::done), failed("E"));
    notifier->notifyCompletion(dir);
    ASSERT_EQ(center.requests.size(), 1u);

    SessionRetryFiles::resetRetrySessionMetadata(dir, clock);
    SessionMetadataStore::update(
        dir, [](SessionMetadata& m) { m.steps.summary = StepState::fresh(StepStatus::done); });
    notifier->notifyCompletion(dir);
    ASSERT_EQ(center.requests.size(), 2u);
    EXPECT_EQ(center.requests[1].title,
              L10n::localized("L10n.Notifications.processingCompletedTitle", "Velnote: Completed"));

    SessionMetadataStore::update(dir, [](SessionMetadata& m) { m.manuallyStopped = true; });
    SessionRetryFiles::resetRetrySessionMetadata(dir, clock);
    notifier->notifyCompletion(dir);
    EXPECT_EQ(center.requests.size(), 2u);
}

// Error texts come from servers: an address is shortened to its host in one pass however long
// the text, and the text told is bounded.
TEST_F(CompletionNotifierTest, AnErrorTextIsToldWithoutAddressesAndBounded) {
    const std::string letters(50'000, 'x');
    const std::string bounded = std::string(platform::kMaxOutsideTextBytes, 'x') + "…";
    const struct {
        std::string error, told;
    } cases[] = {
        {"(see http://h.example/a?b) now", "(see h.example) now"},
        {"ftp://user@h:21/p and mailto://@/x", "h:21 and @"},
        {"no_http://h/p since a://b://c", "no_http://h/p since b:"},
        {letters, bounded},
        {"https://" + letters, std::string(platform::kMaxOutsideTextBytes - 8, 'x') + "…"},
        {"https://h/" + letters, "h"},
    };
    const auto summary = L10n::localized("L10n.Processing.summary", "Summary");
    for (const auto& c : cases) {
        center.requests.clear();
        fs::remove_all(dir);
        session(StepState::fresh(StepStatus::done), failed(c.error));
        notifier->notifyCompletion(dir);
        ASSERT_EQ(center.requests.size(), 1u);
        EXPECT_EQ(center.requests[0].body, kName + " " + summary + " failed. " + c.told);
    }
}

TEST_F(CompletionNotifierTest, NothingToReportOrRefusedLeavesTheSessionUnmarked) {
    session(StepState::fresh(StepStatus::done), StepState::fresh(StepStatus::pending), false);
    notifier->notifyCompletion(dir); // transcript missing, summary pending
    main.runPending();
    EXPECT_TRUE(center.requests.empty());
    EXPECT_FALSE(lastTranscript.has_value());

    writeText(dir / "transcript.txt", "t");
    center.refusing = true; // no notification service: the news goes to the status line
    notifier->notifyCompletion(dir);
    main.runPending();
    EXPECT_FALSE(SessionMetadataStore::read(dir).completionNotificationSentAt.has_value());
    EXPECT_EQ(undelivered, std::vector<std::string>{kName + " Transcription completed."});
    center.refusing = false;
    notifier->notifyCompletion(dir); // a later run may notify
    EXPECT_EQ(center.requests.size(), 1u);
    EXPECT_EQ(undelivered.size(), 1u);
}

} // namespace
} // namespace velnote
