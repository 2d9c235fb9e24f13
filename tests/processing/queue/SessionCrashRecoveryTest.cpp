// A step that takes the whole process down (a model library aborting or faulting while it loads a
// model) must not do so at every launch: it is resumed once, and when the process dies in it
// again it fails with the reason and waits for the user. These tests end real processes: each
// start of the queue runs in a child process (this test program, re-run for the child test below).

#include "platform/concurrency/ManualClock.h"
#include "platform/concurrency/ModelLoading.h"
#include "platform/concurrency/ThreadPool.h"
#include "platform/fs/Files.h"
#include "platform/settings/SettingsStore.h"
#include "processing/queue/ProcessingQueue.h"
#include "support/ChildProcess.h"
#include "support/QueueTestSupport.h"
#include "support/TempDir.h"

#include <csignal>
#include <cstdlib>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <thread>

namespace velnote {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kBaseVariable = "VELNOTE_CRASH_TEST_BASE";
constexpr const char* kRunsVariable = "VELNOTE_CRASH_TEST_RUNS";

constexpr const char* kServerErrorVariable = "VELNOTE_CRASH_TEST_SERVER_ERROR";
// What a server answered, which the process dies telling (as a matcher once overflowed its stack).
const std::string kServerError = "status=400 body=" + std::string(2'000, 'x');

[[noreturn]] void die() {
    const rlimit noCoreFile{0, 0};
    ::setrlimit(RLIMIT_CORE, &noCoreFile);
    ::raise(SIGKILL);
    std::abort();
}

// Counts the run, then ends the process: the transcription while it loads a model (abort, as a
// library's failed assertion does), the summary outside any model load (SIGKILL). With the
// server error set, the summary fails with it instead.
void dieInStep(const std::string& step) {
    platform::appendToFile(std::getenv(kRunsVariable), step + "\n");
    if (step == "summary" && std::getenv(kServerErrorVariable) != nullptr)
        throw std::runtime_error(kServerError);
    if (step == "transcription") {
        const rlimit noCoreFile{0, 0};
        ::setrlimit(RLIMIT_CORE, &noCoreFile);
        const platform::ModelLoading::Scope loading;
        std::abort();
    }
    die();
}

// Tells a session's end, and dies telling the server's error.
void tellOrDie(const fs::path& sessionDir) {
    if (std::getenv(kServerErrorVariable) == nullptr)
        return;
    const auto error = SessionMetadataStore::read(sessionDir).steps.summary.error;
    if (error == kServerError)
        die();
    platform::appendToFile(std::getenv(kRunsVariable), "told: " + error.value_or("") + "\n");
}

class DyingSummaryService final : public SessionSummaryService {
  public:
    fs::path summarizeSession(const fs::path&, const fs::path&, const SessionConfig&,
                              std::stop_token) override {
        dieInStep("summary");
        return {};
    }
};

// The child: one launch of the queue on the working folder, with the real session lock, until
// the queue is idle (then the test passes) or the step ends the process.
TEST(ProcessingQueueCrashChild, RunsTheQueueUntilItIsIdleOrTheStepEndsTheProcess) {
    const char* base = std::getenv(kBaseVariable);
    if (base == nullptr)
        GTEST_SKIP() << "run by SessionCrashRecoveryTest in a child process";
    platform::ManualClock clock;
    platform::TimerScheduler timers{clock};
    platform::MainDispatcher main;
    platform::ThreadPool pool{2};
    testing::TempDir scratch;
    platform::SettingsStore settings{scratch / "settings.json"};
    AppState appState{AppState::Dependencies{
        .settings = &settings, .clock = &clock, .mainDispatcher = &main, .metadataExecutor = &pool}};
    testing::FakePowerStatus power;
    ProcessingQueue::Dependencies d;
    d.timers = &timers;
    d.power = &power;
    d.uptime = [] { return std::chrono::hours{1}; };
    d.utilityExecutor = &pool.executor(platform::Priority::utility);
    d.backgroundExecutor = &pool.executor(platform::Priority::background);
    d.mainDispatcher = &main;
    d.appState = &appState;
    d.transcribe = [](const fs::path&, const TranscriptionRequest&, const SessionConfig&,
                      std::stop_token) -> SessionTranscriptionOutput {
        dieInStep("transcription");
        return {};
    };
    d.summary = std::make_shared<DyingSummaryService>();
    d.clearChunkCaches = [](const std::vector<fs::path>&) {};
    d.timing.watcherDebounce = std::chrono::hours{1};
    d.timing.retryAfterFailure = {}; // a failed step is retried at once, at every launch
    ProcessingQueue queue(std::move(d));
    queue.setHooks(ProcessingQueueHooks{.pushSnapshotsToAppState = {}, .notifyCompletion = tellOrDie}).get();
    queue.start(base).get();
    const auto idle = [&] {
        return queue.executor()
            .submit([&] { return queue.runningDirs().empty() && queue.pendingDirs().empty(); })
            .get();
    };
    EXPECT_TRUE(testing::eventually(idle));
}

class SessionCrashRecoveryTest : public ::testing::Test {
  protected:
    SessionCrashRecoveryTest() { fs::create_directories(base_); }

    // One launch in a child process; its exit code, or -1 when a signal ended it.
    int launch(bool serverError = false) {
        testing::ScopedEnv serverErrorVariable(kServerErrorVariable,
                                               serverError ? std::optional<std::string>("1") : std::nullopt);
        testing::ScopedEnv baseVariable(kBaseVariable, base_.string());
        testing::ScopedEnv runsVariable(kRunsVariable, runs_.string());
        testing::ChildProcess child(
            {fs::read_symlink("/proc/self/exe").string(), "--gtest_filter=ProcessingQueueCrashChild.*"});
        return child.wait();
    }
    std::string runs() const { return platform::readFileIfPresent(runs_).value_or(""); }

    testing::TempDir dir_;
    fs::path base_ = dir_ / "WorkingSessions";
    fs::path runs_ = dir_ / "runs";
    platform::ManualClock clock_;
};

TEST_F(SessionCrashRecoveryTest, AStepTheProcessDiesInTwiceFailsWithTheReasonAndIsNotResumed) {
    struct Case {
        const char* step;
        StepState SessionSteps::*state;
        bool loadingModel; // what the first death leaves marked
        const char* reason;
    };
    for (const Case& c :
         {Case{"transcription", &SessionSteps::transcription, true,
               "the application stopped while loading the model"},
          Case{"summary", &SessionSteps::summary, false, "the application stopped during the summary"}}) {
        SCOPED_TRACE(c.step);
        fs::remove_all(base_);
        fs::remove(runs_);
        const fs::path session = base_ / c.step;
        testing::makeSession(session, clock_, [&](SessionMetadata& m) {
            if (c.state == &SessionSteps::summary)
                m.steps.transcription = m.steps.diarization = StepState{.status = StepStatus::done};
        });
        if (c.state == &SessionSteps::summary)
            platform::writeFileAtomically(session / "transcript.txt", "[00:00:00] hello\n");
        const std::string step = std::string(c.step) + "\n";

        EXPECT_EQ(launch(), -1);
        StepState state = testing::readSession(session).steps.*c.state;
        EXPECT_EQ(state.status, StepStatus::running);
        EXPECT_EQ(state.loadingModel, c.loadingModel);

        EXPECT_EQ(launch(), -1) << "resumed once";
        EXPECT_EQ(runs(), step + step);

        EXPECT_EQ(launch(), 0) << "the third launch neither resumes nor retries it";
        EXPECT_EQ(runs(), step + step);
        state = testing::readSession(session).steps.*c.state;
        EXPECT_EQ(state.status, StepStatus::failed);
        EXPECT_EQ(state.error, c.reason);
        EXPECT_FALSE(state.loadingModel);
        EXPECT_FALSE(fs::exists(SessionLock::fileIn(session)));
    }
}

// A step that failed is the step the process is in until its failure has been told: dying while
// telling it (a server's reply that brought the process down) is resumed once, then stops with
// the reason, which is told; it does not come back at each automatic retry.
TEST_F(SessionCrashRecoveryTest, DyingWhileAFailureIsToldIsACrashOfThatStep) {
    const fs::path session = base_ / "summary";
    testing::makeSession(session, clock_, [&](SessionMetadata& m) {
        m.steps.transcription = m.steps.diarization = StepState{.status = StepStatus::done};
    });
    platform::writeFileAtomically(session / "transcript.txt", "[00:00:00] hello\n");

    EXPECT_EQ(launch(true), -1);
    StepState state = testing::readSession(session).steps.summary;
    EXPECT_EQ(state.status, StepStatus::failed);
    EXPECT_TRUE(state.reportingFailure);

    EXPECT_EQ(launch(true), -1) << "resumed once";
    EXPECT_EQ(launch(true), 0) << "the third launch neither resumes nor retries it";
    const std::string reason = "the application stopped during the summary";
    EXPECT_EQ(runs(), "summary\nsummary\ntold: " + reason + "\n");
    state = testing::readSession(session).steps.summary;
    EXPECT_EQ(state.status, StepStatus::failed);
    EXPECT_EQ(state.error, reason);
    EXPECT_FALSE(state.reportingFailure);
}

// A failure told in full ends its report: the step failed by itself, and is retried as usual.
TEST_F(SessionCrashRecoveryTest, AFailureToldEndsItsReport) {
    testing::TempDir scratch;
    const fs::path session = scratch / "s";
    testing::makeSession(session, clock_, [&](SessionMetadata& m) {
        m.steps.summary.beginFailureReport(kServerError, std::nullopt);
        m.steps.summary.interruptedRuns = 1;
    });
    SessionProcessor::endFailureReports(session);
    const StepState state = testing::readSession(session).steps.summary;
    EXPECT_EQ(state.status, StepStatus::failed);
    EXPECT_FALSE(state.reportingFailure);
    EXPECT_EQ(state.interruptedRuns, 0);
    EXPECT_FALSE(state.stoppedByCrashGuard());
}

} // namespace
} // namespace velnote
