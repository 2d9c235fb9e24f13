#include "processing/queue/SessionDiscovery.h"

#include "platform/concurrency/ManualClock.h"
#include "platform/concurrency/SerialExecutor.h"
#include "platform/fs/Files.h"
#include "platform/json/IsoDate.h"
#include "platform/json/Json.h"
#include "processing/sessions/SessionSnapshotBuilder.h"
#include "session/folder/SessionLock.h"
#include "session/folder/SessionMetadataStore.h"
#include "support/ChildProcess.h"
#include "support/QueueTestSupport.h"
#include "support/TempDir.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <limits>
#include <sched.h>
#include <sys/mount.h>

namespace velnote {
namespace {
namespace fs = std::filesystem;
using testing::kDone;
using namespace std::chrono_literals;

// A lock whose owner cannot be a live process (beyond every pid_max).
void writeStaleLock(const fs::path& dir) {
    platform::writeFileAtomically(
        SessionLock::fileIn(dir),
        R"({"acquiredAt":"2024-01-01T00:00:00Z","pid":2147483647,"step":"summary"})");
}

class SessionDiscoveryTest : public ::testing::Test {
  protected:
    fs::path session(const std::string& name, const std::function<void(SessionMetadata&)>& edit) {
        const fs::path dir = dir_ / name;
        testing::makeSession(dir, clock_, [&](SessionMetadata& m) {
            m.steps = {kDone, kDone, kDone};
            edit(m);
        });
        return dir;
    }
    std::chrono::sys_seconds now() const {
        return std::chrono::floor<std::chrono::seconds>(clock_.wallNow());
    }

    testing::TempDir dir_;
    platform::ManualClock clock_;
    SessionDiscovery discovery_{clock_, 300s};
    platform::LogCapture log_;
};

TEST_F(SessionDiscoveryTest, FailedStepsComeBackAfterTheWaitWhileTheirCountIsAtMostTwo) {
    const struct {
        const char* name;
        StepStatus status;
        std::int64_t retryCount;
        std::optional<std::chrono::seconds> failedAgo; // none: no completion time
        bool pending;
    } cases[] = {
        {"failed 299 s ago", StepStatus::failed, 2, 299s, false},
        {"failed 300 s ago", StepStatus::failed, 2, 300s, true},
        {"failed long ago, count 3", StepStatus::failed, 3, 100000s, false},
        {"failed without a time", StepStatus::failed, 0, std::nullopt, true},
        {"failed in the future (clock set back)", StepStatus::failed, 1, -10s, false},
        // Beyond the years of the clock's nanoseconds, a date stored all the same.
        {"failed in the year 9999", StepStatus::failed, 1,
         now() - *platform::parseIsoDate("9999-12-31T23:59:59Z"), false},
        {"failed in the year 1", StepStatus::failed, 1,
         now() - *platform::parseIsoDate("0001-01-01T00:00:00Z"), true},
        {"pending", StepStatus::pending, 0, std::nullopt, true},
        {"running", StepStatus::running, 0, std::nullopt, false},
        {"skipped", StepStatus::skipped, 0, std::nullopt, false},
    };
    for (const auto& c : cases) {
        for (const bool summary : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (summary ? " (summary)" : " (transcription)"));
            SessionMetadata meta;
            meta.steps = {kDone, kDone, kDone};
            StepState& step = summary ? meta.steps.summary : meta.steps.transcription;
            step = {c.status, {}, {}, "boom", c.retryCount};
            if (c.failedAgo)
                step.completedAt = now() - *c.failedAgo;
            EXPECT_EQ(discovery_.hasPendingStep(meta), c.pending);
        }
    }
    SessionMetadata diarization;
    diarization.steps = {kDone, {StepStatus::failed, {}, {}, "no speakers", 1}, kDone};
    EXPECT_FALSE(discovery_.hasPendingStep(diarization)) << "nothing would redo a failed diarization";
    diarization.steps.diarization = StepState::fresh(StepStatus::pending);
    EXPECT_TRUE(discovery_.hasPendingStep(diarization));
}

// The later steps need the transcript: while the transcription is failed and not due they do not
// bring the session back; and a step the process died in twice waits for the user.
TEST_F(SessionDiscoveryTest, ATranscriptionThatIsNotDueHoldsBackTheLaterSteps) {
    const struct {
        const char* name;
        std::int64_t retryCount;
        std::chrono::seconds failedAgo;
        std::int64_t interruptedRuns;
        bool pending;
    } cases[] = {
        {"retries used up", 3, 100000s, 0, false},
        {"waiting for its retry", 1, 100s, 0, false},
        {"due", 1, 300s, 0, true},
        {"the process died in it twice", 1, 100000s, 2, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SessionMetadata meta;
        meta.steps.transcription = {.status = StepStatus::failed,
                                    .completedAt = now() - c.failedAgo,
                                    .error = "boom",
                                    .retryCount = c.retryCount,
                                    .interruptedRuns = c.interruptedRuns};
        EXPECT_EQ(discovery_.hasPendingStep(meta), c.pending) << "diarization and summary pending";
    }
    SessionMetadata summaryOnly;
    summaryOnly.steps = {kDone, kDone,
                         StepState{.status = StepStatus::failed, .error = "stopped", .interruptedRuns = 2}};
    EXPECT_FALSE(discovery_.hasPendingStep(summaryOnly));
}

// A damaged "session.json" with a count below zero must not buy the step extra runs: it runs
// three times in all, as one whose count was never written.
TEST_F(SessionDiscoveryTest, ANegativeStoredCountGrantsNoExtraRuns) {
    for (const std::int64_t stored :
         {std::int64_t{-1}, std::int64_t{-1000}, std::numeric_limits<std::int64_t>::min()}) {
        SCOPED_TRACE(stored);
        const fs::path dir = session("damaged" + std::to_string(stored), [](SessionMetadata& m) {
            m.steps.transcription = {StepStatus::failed, {}, {}, "boom", 0};
        });
        const fs::path file = SessionMetadataStore::fileIn(dir);
        platform::Json j = platform::parseJson(platform::readFile(file));
        j["steps"]["transcription"]["retryCount"] = stored;
        platform::writeFileAtomically(file, j.dump());

        int runs = 0;
        for (; runs < 10 && discovery_.shouldEnqueuePendingSession(dir, ScanScope::regular, false, false);
             ++runs)
            SessionMetadataStore::update(
                dir, [](SessionMetadata& m) { m.steps.transcription.markFailed("boom", {}); });
        EXPECT_EQ(runs, 3);
        EXPECT_EQ(SessionMetadataStore::read(dir).steps.transcription.retryCount, 3);
    }
}

TEST_F(SessionDiscoveryTest, FullAndChangeScansAgreeOnWhatToQueue) {
    const auto pendingSummary = [](SessionMetadata& m) {
        m.steps.summary = StepState::fresh(StepStatus::pending);
    };
    const struct {
        const char* name;
        std::function<void(SessionMetadata&)> edit;
        bool regular; // the regular full scan queues it
        bool nightly; // the nightly full scan queues it
        bool change;  // the change scan queues it
    } cases[] = {
        {"work-left", pendingSummary, true, false, true},
        {"all-done", [](SessionMetadata&) {}, false, false, false},
        {"nightly",
         [&](SessionMetadata& m) {
             pendingSummary(m);
             m.config.system.nightlyBatch = true;
         },
         false, true, false},
        // Stopped by hand: every scan leaves it alone until a retry clears the mark.
        {"stopped",
         [&](SessionMetadata& m) {
             pendingSummary(m);
             m.manuallyStopped = true;
         },
         false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path dir = session(c.name, c.edit);
        EXPECT_EQ(discovery_.shouldEnqueuePendingSession(dir, ScanScope::regular, false, false), c.regular);
        EXPECT_EQ(discovery_.shouldEnqueuePendingSession(dir, ScanScope::nightlyOnly, false, false),
                  c.nightly);
        EXPECT_EQ(discovery_.shouldEnqueueOnChange(dir, false, false), c.change);
        EXPECT_FALSE(discovery_.shouldEnqueuePendingSession(dir, ScanScope::regular, true, false))
            << "already pending";
        EXPECT_FALSE(discovery_.shouldEnqueueOnChange(dir, false, true)) << "already running";
    }
    EXPECT_TRUE(log_.contains("session marked nightly-only; skipping immediate enqueue: nightly"));
    EXPECT_TRUE(log_.contains("new session enqueued: work-left"));
}

TEST_F(SessionDiscoveryTest, ScansRepairWhatAVanishedProcessLeftButNeverALiveLock) {
    const auto transcribing = [](SessionMetadata& m) { m.steps.transcription.status = StepStatus::running; };
    const fs::path withTranscript = session("with-transcript", transcribing);
    platform::writeFileAtomically(withTranscript / "transcript.txt", "[00:00:00] hi\n");
    const fs::path withoutTranscript = session("without-transcript", transcribing);
    const fs::path staleLock = session("stale-lock", transcribing);
    writeStaleLock(staleLock);
    const fs::path liveLock = session("live-lock", transcribing);
    ASSERT_TRUE(SessionLock::acquire(liveLock, "transcription", clock_));

    EXPECT_FALSE(discovery_.shouldEnqueuePendingSession(withTranscript, ScanScope::regular, false, false))
        << "repaired to done; nothing left";
    EXPECT_EQ(testing::readSession(withTranscript).steps.transcription.status, StepStatus::done);
    EXPECT_TRUE(discovery_.shouldEnqueuePendingSession(withoutTranscript, ScanScope::regular, false, false));
    EXPECT_EQ(testing::readSession(withoutTranscript).steps.transcription,
              (StepState{.status = StepStatus::pending, .interruptedRuns = 1}));
    EXPECT_TRUE(discovery_.shouldEnqueueOnChange(staleLock, false, false));
    EXPECT_FALSE(fs::exists(SessionLock::fileIn(staleLock)));
    EXPECT_TRUE(log_.contains("cleared stale lock during scan: stale-lock"));
    for (const bool change : {false, true}) {
        EXPECT_FALSE(
            change ? discovery_.shouldEnqueueOnChange(liveLock, false, false)
                   : discovery_.shouldEnqueuePendingSession(liveLock, ScanScope::regular, false, false));
    }
    EXPECT_EQ(testing::readSession(liveLock).steps.transcription.status, StepStatus::running);
}

// The full scans, the change scans and the start-up repair all come back to a damaged
// "session.json": it is logged once until the file changes.
TEST_F(SessionDiscoveryTest, ADamagedSessionFileIsLoggedOncePerChange) {
    const fs::path dir = dir_ / "2025-01-31T09-15-00Z";
    fs::create_directories(dir);
    platform::writeFileAtomically(SessionMetadataStore::fileIn(dir), "{\"createdAt\": ");
    const auto logged = [&] {
        std::size_t count = 0;
        for (const auto& record : log_.records())
            count += record.message.find("2025-01-31T09-15-00Z: invalid JSON") != std::string::npos;
        return count;
    };
    for (int scan = 0; scan < 10; ++scan) {
        EXPECT_FALSE(discovery_.shouldEnqueuePendingSession(dir, ScanScope::regular, false, false));
        EXPECT_FALSE(discovery_.shouldEnqueueOnChange(dir, false, false));
        discovery_.resetOrphanedRunningStates(dir_.path());
    }
    EXPECT_EQ(logged(), 1u);
    platform::writeFileAtomically(SessionMetadataStore::fileIn(dir), "garbage");
    EXPECT_FALSE(discovery_.shouldEnqueuePendingSession(dir, ScanScope::regular, false, false));
    EXPECT_EQ(logged(), 2u);
}

constexpr const char* kReadOnlyVariable = "VELNOTE_READ_ONLY_SESSION";
constexpr int kNoMountNamespace = 77;

// The child: the session folder mounted read-only in a mount namespace of its own (permissions
// would not bind a test run as root). Scanned again and again, the session is never queued and is
// logged once; its row says why it cannot be processed.
TEST(SessionDiscoveryReadOnlyChild, ScansAndListsTheReadOnlySession) {
    const char* variable = std::getenv(kReadOnlyVariable);
    if (variable == nullptr)
        GTEST_SKIP() << "run by SessionDiscoveryTest in a child process";
    const fs::path dir = variable;
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount(dir.c_str(), dir.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
        ::mount(nullptr, dir.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0)
        std::_Exit(kNoMountNamespace);
    platform::ManualClock clock;
    SessionDiscovery discovery{clock, 300s};
    platform::LogCapture log;
    for (int scan = 0; scan < 10; ++scan) {
        EXPECT_FALSE(discovery.shouldEnqueuePendingSession(dir, ScanScope::regular, false, false));
        EXPECT_FALSE(discovery.shouldEnqueueOnChange(dir, false, false));
    }
    std::size_t logged = 0;
    for (const auto& record : log.records())
        logged += record.message == "session folder is read-only, cannot process: read-only";
    EXPECT_EQ(logged, 1u);

    platform::SerialExecutor reads;
    SessionSnapshotBuilder builder({.workingDir = [&] { return dir.parent_path(); },
                                    .userDirResolver = [&] { return ResolvedDirectory{.url = dir / "none"}; },
                                    .readExecutor = &reads});
    const auto list = builder.snapshotAll({}, {});
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].damage, "The session folder is read-only, so it cannot be processed.");
}

TEST_F(SessionDiscoveryTest, AReadOnlySessionFolderIsNeitherQueuedNorLoggedAtEveryScan) {
    const fs::path dir = session(
        "read-only", [](SessionMetadata& m) { m.steps.summary = StepState::fresh(StepStatus::pending); });
    testing::ScopedEnv variable(kReadOnlyVariable, dir.string());
    testing::ChildProcess child(
        {fs::read_symlink("/proc/self/exe").string(), "--gtest_filter=SessionDiscoveryReadOnlyChild.*"});
    const int status = child.wait();
    if (status == kNoMountNamespace)
        GTEST_SKIP() << "no mount namespace for a read-only folder here";
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(discovery_.shouldEnqueuePendingSession(dir, ScanScope::regular, false, false))
        << "writable again outside the child";
}

// The crash guard fails a step the process died in twice; no automatic retry follows, so the
// failure is handed on to be told, at start-up and in later scans alike.
TEST_F(SessionDiscoveryTest, AStepTheCrashGuardFailsIsReported) {
    std::vector<std::string> reported;
    discovery_.setCrashGuardHandler(
        [&](const fs::path& dir) { reported.push_back(dir.filename().string()); });
    const auto diedTwice = [](SessionMetadata& m) {
        m.steps.summary = {.status = StepStatus::running, .interruptedRuns = 1};
    };
    const auto diedOnce = [](SessionMetadata& m) { m.steps.summary.status = StepStatus::running; };
    session("at-start", diedTwice);
    session("once", diedOnce);
    discovery_.resetOrphanedRunningStates(dir_.path());
    const fs::path later = session("in-a-scan", diedTwice);
    EXPECT_FALSE(discovery_.shouldEnqueuePendingSession(later, ScanScope::regular, false, false));
    EXPECT_EQ(reported, (std::vector<std::string>{"at-start", "in-a-scan"}));
    EXPECT_EQ(testing::readSession(later).steps.summary.status, StepStatus::failed);
}

// Years of finished sessions stay in the working folder, and every scan comes back to them: a file
// that left nothing to do is read again only once it changed. Each one is replaced below by bytes
// of the same size and time that do not decode, which a scan reading it would log.
TEST_F(SessionDiscoveryTest, AScanReadsAFinishedSessionsFileAgainOnlyOnceItChanged) {
    const auto failedNow = [&](SessionMetadata& m) { m.steps.summary.markFailed("offline", now()); };
    const fs::path done = session("done", [](SessionMetadata&) {});
    const fs::path stopped = session("stopped", [](SessionMetadata& m) {
        m.steps.summary = StepState::fresh(StepStatus::pending);
        m.manuallyStopped = true;
    });
    const fs::path pastRetries = session("past-retries", [&](SessionMetadata& m) {
        failedNow(m);
        m.steps.summary.retryCount = 3;
    });
    const fs::path retriedLater = session("retried-later", failedNow);
    const auto scanned = [&](const fs::path& dir) {
        const bool full = discovery_.shouldEnqueuePendingSession(dir, ScanScope::regular, false, false);
        const bool change = discovery_.shouldEnqueueOnChange(dir, false, false);
        EXPECT_EQ(full, change) << dir.filename();
        return full;
    };
    const auto unreadableLogged = [&](const fs::path& dir) {
        return log_.contains("failed to read session metadata during scan: " + dir.filename().string() + ":");
    };
    for (const auto& dir : {done, stopped, pastRetries})
        EXPECT_FALSE(scanned(dir)) << dir.filename();
    EXPECT_FALSE(scanned(retriedLater)) << "not due yet";
    clock_.advance(300s);
    EXPECT_TRUE(scanned(retriedLater)) << "its wait is read anew at every scan";

    for (const auto& dir : {done, stopped, pastRetries}) {
        const fs::path file = SessionMetadataStore::fileIn(dir);
        const auto size = fs::file_size(file);
        const auto time = fs::last_write_time(file);
        platform::writeFileAtomically(file, std::string(size, '{'));
        fs::last_write_time(file, time);
        EXPECT_FALSE(scanned(dir)) << dir.filename();
        EXPECT_FALSE(unreadableLogged(dir)) << dir.filename();
    }
    // A folder a scan no longer lists is forgotten; its file is read when it comes back.
    discovery_.forgetAllBut({stopped, pastRetries});
    EXPECT_FALSE(scanned(done));
    EXPECT_TRUE(unreadableLogged(done));
    // A change of the file is read.
    testing::makeSession(stopped, clock_, [](SessionMetadata& m) {
        m.steps = {kDone, kDone, StepState::fresh(StepStatus::pending)};
    });
    EXPECT_TRUE(scanned(stopped));
}

TEST_F(SessionDiscoveryTest, ListsOnlyVisibleFolders) {
    fs::create_directories(dir_ / "2025-01-01T00-00-00Z");
    fs::create_directories(dir_ / ".hidden");
    platform::writeFileAtomically(dir_ / "plain.txt", "x");
    fs::create_directory_symlink(dir_ / "2025-01-01T00-00-00Z", dir_ / "link");
    EXPECT_EQ(SessionDiscovery::listSessionFolders(dir_.path(), "failed"),
              (std::vector<fs::path>{dir_ / "2025-01-01T00-00-00Z"}));
    EXPECT_TRUE(
        SessionDiscovery::listSessionFolders(dir_ / "missing", "failed to list base directory").empty());
    EXPECT_TRUE(log_.contains("failed to list base directory: missing: "));
}

} // namespace
} // namespace velnote
