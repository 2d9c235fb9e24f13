#include "capture/controller/support/ControllerFixture.h"
#include "shell/AppDelegate.h"
#include "shell/support/DelegateFakes.h"

#include <gtest/gtest.h>

namespace velnote {
namespace {
using namespace std::chrono_literals;

// What the application had on disk and in the queue when the delegate let it end.
struct AtTermination {
    bool replied = false;
    std::optional<double> recordingDuration;
    bool enqueued = false;
    std::vector<std::string> unclosedAtEnqueue;
    RecordingState state;
};

class QuitDuringRecordingServiceTest : public testing::ControllerFixture {};

// Also once a fatal error's alert is closed: the state shows `idle` while that error's stop still
// writes the session, and a quit then used to end the process under it.
TEST_F(QuitDuringRecordingServiceTest, QuitStopsTheRecordingWaitsForItsFilesAndOnlyThenEnds) {
    for (const bool afterFatalError : {false, true}) {
        SCOPED_TRACE(afterFatalError ? "after a fatal error" : "while recording");
        const auto sessionDir = start();
        ASSERT_TRUE(sessionDir);
        play("mic", 16000, 1, 1.0);
        clock_.advance(30s);
        if (afterFatalError) {
            alerts_->holdOpen = false;
            state_.presentError("The saved-sessions folder can no longer be used", true);
            ASSERT_EQ(state_.recordingState(), RecordingState::idle());
        }

        AtTermination seen;
        testing::QuittingApplication application([&] {
            seen.replied = true;
            seen.recordingDuration = SessionMetadataStore::read(*sessionDir).recordingDuration;
            seen.enqueued = calls_.contains("queue enqueue " + sessionDir->filename().string());
            seen.unclosedAtEnqueue = queue_->openAtEnqueue;
            seen.state = state_.recordingState();
        });
        testing::NoMicDetection mic;
        AppDelegate delegate({
            .application = &application,
            .micDetection = &mic,
            .appState = &state_,
            .mainDispatcher = &main_,
            .settings = &settings_,
            .stopAnsweringLaunches = [] {},
            .stopRecordingForQuit =
                [this](std::function<void()> done) { manager().stopRecordingForQuit(std::move(done)); },
        });

        EXPECT_EQ(delegate.applicationShouldTerminate(), AppDelegate::TerminateReply::later);
        EXPECT_FALSE(seen.replied); // the stop runs on; the application waits
        ASSERT_TRUE(pumpUntil([&] { return seen.replied; }));

        EXPECT_EQ(seen.recordingDuration, 30.0);
        EXPECT_TRUE(seen.enqueued);
        EXPECT_TRUE(seen.unclosedAtEnqueue.empty());
        EXPECT_EQ(seen.state, RecordingState::idle());
        EXPECT_FALSE(audioFiles(*sessionDir).empty());
        // Now idle: a further quit request ends at once.
        EXPECT_EQ(delegate.applicationShouldTerminate(), AppDelegate::TerminateReply::now);
        calls_.take();
        clock_.advance(5s);
    }
}

} // namespace
} // namespace velnote
