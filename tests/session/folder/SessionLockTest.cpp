#include "session/folder/SessionLock.h"

#include "platform/concurrency/ManualClock.h"
#include "platform/fs/Files.h"
#include "platform/json/IsoDate.h"
#include "platform/logging/Logger.h"
#include "platform/process/ProcessIdentity.h"
#include "session/folder/SessionMetadataStore.h"
#include "support/BadJson.h"
#include "support/ChildProcess.h"
#include "support/DescriptorsExhausted.h"
#include "support/FileSizeLimit.h"
#include "support/SessionSamples.h"
#include "support/TempDir.h"

#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace velnote {
namespace {
namespace fs = std::filesystem;
using platform::Json;
using platform::ManualClock;
using namespace std::chrono_literals;

class SessionLockTest : public ::testing::Test {
  protected:
    fs::path lockFile() const { return SessionLock::fileIn(dir_.path()); }
    void writeLock(const std::string& content) const { std::ofstream(lockFile()) << content; }
    std::string lockWithPid(std::int64_t pid) const {
        return R"({"pid":)" + std::to_string(pid) + R"(,"acquiredAt":"2025-01-31T09:15:00Z","step":"start"})";
    }
    // A clock whose wall time is `age` past the lock file's creation.
    ManualClock clockAtAge(ManualClock::Duration age) const {
        return ManualClock(ManualClock::SteadyTime{} + 24h, *platform::creationDate(lockFile()) + age);
    }

    testing::TempDir dir_;
};

constexpr ManualClock::Duration kGraceBeyond = 12s;

TEST_F(SessionLockTest, AcquireCreatesCompactContentOnce) {
    ManualClock clock;
    ASSERT_TRUE(SessionLock::acquire(dir_.path(), "transcription", clock));
    const std::string content = platform::readFile(lockFile());
    EXPECT_EQ(content.find('\n'), std::string::npos);
    EXPECT_EQ(content.find(' '), std::string::npos);
    const Json j = platform::parseJson(content);
    EXPECT_EQ(j, Json({{"pid", ::getpid()},
                       {"acquiredAt", "2024-01-01T00:00:00Z"},
                       {"step", "transcription"},
                       {"processStart", *platform::processStartTime(::getpid())}}));

    EXPECT_FALSE(SessionLock::acquire(dir_.path(), "summary", clock));
    EXPECT_EQ(platform::readFile(lockFile()), content);
    EXPECT_FALSE(SessionLock::isStale(dir_.path(), clock));
}

// A lock whose content the disk refuses (full; here the file size limit), wholly or in part, is
// not taken and leaves no file: an empty or cut lock is stale once its grace period is over, and
// the session, still running, would be queued again.
TEST_F(SessionLockTest, ALockWhoseContentCannotBeWrittenIsNotTaken) {
    ManualClock clock;
    for (const rlim_t room : {rlim_t{0}, rlim_t{20}}) {
        testing::FileSizeLimit limit;
        limit.set(room);
        EXPECT_THROW(SessionLock::acquire(dir_.path(), "start", clock), std::system_error)
            << room << " bytes";
        limit.lift();
        EXPECT_FALSE(fs::exists(lockFile())) << room << " bytes";
    }
    EXPECT_TRUE(SessionLock::acquire(dir_.path(), "start", clock));
}

TEST_F(SessionLockTest, AcquireRefusesAnyExistingFileAndAMissingFolder) {
    for (const std::string& existing : {std::string(), lockWithPid(testing::exitedProcessId())}) {
        writeLock(existing);
        EXPECT_FALSE(SessionLock::acquire(dir_.path(), "start"));
        EXPECT_EQ(platform::readFile(lockFile()), existing);
    }
    EXPECT_FALSE(SessionLock::acquire(dir_.path() / "missing", "start"));
    EXPECT_FALSE(fs::exists(dir_.path() / "missing"));
}

TEST_F(SessionLockTest, OnlyOneOfManyConcurrentAcquiresWins) {
    std::atomic<int> winners = 0;
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&] { winners += SessionLock::acquire(dir_.path(), "start") ? 1 : 0; });
    }
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(winners, 1);
}

TEST_F(SessionLockTest, StaleByOwnerProcess) {
    EXPECT_TRUE(SessionLock::isStale(dir_.path())) << "no lock at all";
    struct Case {
        std::int64_t pid;
        bool stale;
    };
    const Case cases[] = {
        {::getpid(), false}, {testing::exitedProcessId(), true},
        {0, true},         // would name our own process group
        {-1, true},        // would name every process we may signal
        {1LL << 40, true}, // no process id is this large
    };
    for (const Case& c : cases) {
        writeLock(lockWithPid(c.pid));
        EXPECT_EQ(SessionLock::isStale(dir_.path()), c.stale) << c.pid;
    }
}

// Held only while the named process is this application, the very run that took the lock: a live
// pid of another program (pid 1, or a pid a crashed run left and another program took) or a pid
// used again by a later process is stale. Locks without the start time still name their owner.
TEST_F(SessionLockTest, ALockIsHeldOnlyByTheApplicationProcessThatTookIt) {
    const testing::ChildProcess otherProgram({"sleep", "30"});
    // Another process of this program, as a second instance would be.
    const pid_t sibling = ::fork();
    if (sibling == 0) {
        ::pause();
        ::_exit(0);
    }
    const std::uint64_t ourStart = *platform::processStartTime(::getpid());
    const auto withStart = [&](std::int64_t pid, std::uint64_t start) {
        Json j = platform::parseJson(lockWithPid(pid));
        j["processStart"] = start;
        return j.dump();
    };
    struct Case {
        const char* name;
        std::string content;
        bool stale;
    };
    const Case cases[] = {
        {"this process", withStart(::getpid(), ourStart), false},
        {"this process, written without its start", lockWithPid(::getpid()), false},
        {"another process of this program", withStart(sibling, *platform::processStartTime(sibling)), false},
        {"this pid, started at another time", withStart(::getpid(), ourStart + 1), true},
        {"pid 1", lockWithPid(1), true},
        {"pid 1 with a start", withStart(1, *platform::processStartTime(1)), true},
        {"a live process of another program", lockWithPid(otherProgram.pid()), true},
    };
    for (const Case& c : cases) {
        writeLock(c.content);
        EXPECT_EQ(SessionLock::isStale(dir_.path()), c.stale) << c.name;
        EXPECT_EQ(SessionLock::isHeld(dir_.path()), !c.stale) << c.name;
    }
    ::kill(sibling, SIGKILL);
    ::waitpid(sibling, nullptr, 0);
}

TEST_F(SessionLockTest, UndecodableLockIsStaleOnlyAfterTheGracePeriod) {
    struct Case {
        ManualClock::Duration age;
        bool stale;
    };
    // A file an hour "ahead" was made before the clock was set back.
    const Case cases[] = {{3s, false}, {9900ms, false}, {10s, true}, {12s, true}, {-5s, false}, {-1h, true}};
    for (const std::string& content :
         {std::string(), std::string(R"({"pid":1)"), std::string(R"({"pid":1})")}) {
        writeLock(content);
        for (const Case& c : cases) {
            platform::LogCapture capture;
            EXPECT_EQ(SessionLock::isStale(dir_.path(), clockAtAge(c.age)), c.stale)
                << "'" << content << "' at " << std::chrono::duration<double>(c.age).count() << " s";
            EXPECT_EQ(capture.contains("failed to decode lock file: " + dir_.path().filename().string()),
                      c.stale);
        }
    }
}

// The lock of a live owner (this process), spoiled: read as undecodable (stale after the grace
// period), never as the owner's lock nor as an exception out of the queue's start-up repair.
TEST_F(SessionLockTest, BadInputIsUndecodableNotTheOwnersLock) {
    const Json valid = platform::parseJson(lockWithPid(::getpid()));
    for (const auto& bad : testing::badJsonVariants(valid, {.number = "/pid", .date = "/acquiredAt"})) {
        SCOPED_TRACE(bad.name);
        writeLock(bad.text);
        platform::LogCapture capture;
        EXPECT_TRUE(SessionLock::isStale(dir_.path(), clockAtAge(kGraceBeyond)));
        EXPECT_TRUE(capture.contains("failed to decode lock file"));
    }
}

// Not a lock this program writes: judged stale at once, without waiting on a FIFO's writer or
// reading a huge file into memory, so clearing it lets the session go on.
TEST_F(SessionLockTest, LockThatIsNoSmallRegularFileIsStale) {
    const fs::path lock = SessionLock::fileIn(dir_.path());
    ASSERT_EQ(::mkfifo(lock.c_str(), 0600), 0);
    EXPECT_TRUE(SessionLock::isStale(dir_.path()));
    SessionLock::release(dir_.path());
    writeLock(lockWithPid(::getpid()) + std::string(SessionLock::kMaxFileBytes, ' '));
    EXPECT_TRUE(SessionLock::isStale(dir_.path()));
}

TEST_F(SessionLockTest, ReleaseRemovesAnyLockAndIsSilentWhenNoneIsLeft) {
    writeLock(lockWithPid(::getpid()));
    platform::LogCapture capture;
    SessionLock::release(dir_.path());
    SessionLock::release(dir_.path());
    EXPECT_FALSE(fs::exists(lockFile()));
    EXPECT_TRUE(capture.records().empty());
}

class SessionLockClearStaleTest : public SessionLockTest {
  protected:
    void writeMetadata(const SessionSteps& steps, bool diarization, const std::string& provider) const {
        SessionConfig config = testing::sampleConfig();
        config.transcription.diarizationEnabled = diarization;
        config.summary.provider = provider;
        SessionMetadata m = SessionMetadata::initial(config, clock_);
        m.steps = steps;
        SessionMetadataStore::write(m, dir_.path());
    }
    void touch(const char* name) const { std::ofstream(dir_.path() / name) << "x"; }
    SessionSteps clear() const {
        SessionLock::clearStale(dir_.path(), clock_);
        return SessionMetadataStore::read(dir_.path()).steps;
    }

    ManualClock clock_;
    const std::chrono::sys_seconds now_ = std::chrono::floor<std::chrono::seconds>(clock_.wallNow());
    const std::chrono::sys_seconds earlier_ = now_ - std::chrono::hours(1);
};

TEST_F(SessionLockClearStaleTest, RunningStepsWithResultsBecomeDone) {
    StepState running{
        .status = StepStatus::running, .startedAt = earlier_, .error = "old error", .retryCount = 2};
    StepState runningCompleted = running;
    runningCompleted.completedAt = earlier_;
    writeMetadata({runningCompleted, StepState::fresh(StepStatus::skipped), running}, false, "openai");
    touch("transcript.txt");
    touch("summary.md");
    writeLock(lockWithPid(testing::exitedProcessId()));

    const SessionSteps steps = clear();
    EXPECT_FALSE(fs::exists(lockFile()));
    EXPECT_EQ(steps.transcription, (StepState{.status = StepStatus::done,
                                              .startedAt = earlier_,
                                              .completedAt = earlier_,
                                              .error = "old error",
                                              .retryCount = 2}));
    EXPECT_EQ(steps.summary, (StepState{.status = StepStatus::done,
                                        .startedAt = earlier_,
                                        .completedAt = now_,
                                        .error = "old error",
                                        .retryCount = 2}));
    EXPECT_EQ(steps.diarization, StepState::fresh(StepStatus::skipped));
}

// A re-run (a retried summary, say) that the process died in finds the result of the run before
// it: that file tells nothing about the re-run, which runs once more rather than count as done.
TEST_F(SessionLockClearStaleTest, AResultOlderThanTheRunningStepDoesNotMakeItDone) {
    const StepState rerun{.status = StepStatus::running, .startedAt = earlier_, .retryCount = 1};
    writeMetadata({rerun, StepState::fresh(StepStatus::skipped), rerun}, false, "openai");
    for (const char* name : {"transcript.txt", "summary.md"}) {
        touch(name);
        fs::last_write_time(dir_.path() / name, fs::file_time_type::clock::from_sys(earlier_ - 1s));
    }
    StepState resumed = StepState::fresh(StepStatus::pending);
    resumed.retryCount = 1;
    resumed.interruptedRuns = 1;

    const SessionSteps steps = clear();
    EXPECT_EQ(steps.transcription, resumed);
    EXPECT_EQ(steps.summary, resumed);
    EXPECT_EQ(platform::readFile(dir_.path() / "summary.md"), "x");
}

// "session.json" holds dates of any year 0000-9999; the files' dates are the clock's, whose
// nanoseconds end in 1677 and 2262. A start beyond them was compared with the result's date by
// overflowing it.
TEST_F(SessionLockClearStaleTest, AStartBeyondTheClocksYearsIsComparedWithTheResultInItsPlace) {
    const auto date = [](const char* text) { return *platform::parseIsoDate(text); };
    const StepState future{.status = StepStatus::running, .startedAt = date("9999-12-31T23:59:59Z")};
    const StepState past{.status = StepStatus::running, .startedAt = date("0000-01-01T00:00:00Z")};
    writeMetadata({future, StepState::fresh(StepStatus::skipped), past}, false, "openai");
    touch("transcript.txt");
    touch("summary.md");
    writeLock(lockWithPid(testing::exitedProcessId()));

    const SessionSteps steps = clear();
    EXPECT_EQ(steps.transcription.status, StepStatus::pending); // its result cannot be of this run
    EXPECT_EQ(steps.summary.status, StepStatus::done);
}

TEST_F(SessionLockClearStaleTest, RunningStepsWithoutResultsRunOnceMoreKeepingTheirRetryCount) {
    struct Case {
        bool diarization;
        const char* provider;
        StepStatus diarizationAfter;
        StepStatus summaryAfter;
    };
    const Case cases[] = {
        {true, "openai", StepStatus::pending, StepStatus::pending},
        {false, "", StepStatus::skipped, StepStatus::skipped},
    };
    const StepState running{.status = StepStatus::running,
                            .startedAt = earlier_,
                            .completedAt = earlier_,
                            .error = "boom",
                            .retryCount = 1};
    const auto resumed = [](StepStatus status) {
        StepState state = StepState::fresh(status);
        state.retryCount = 1;
        state.interruptedRuns = status == StepStatus::pending ? 1 : 0;
        return state;
    };
    for (const Case& c : cases) {
        writeMetadata({running, running, running}, c.diarization, c.provider);
        const SessionSteps steps = clear();
        EXPECT_EQ(steps.transcription, resumed(StepStatus::pending));
        EXPECT_EQ(steps.diarization, StepState::fresh(c.diarizationAfter));
        EXPECT_EQ(steps.summary, resumed(c.summaryAfter));
    }
}

// The process died in a step it was already running again after dying in it: the step fails with
// the reason, keeps its interrupted runs (so no scan retries it) and waits for the user.
TEST_F(SessionLockClearStaleTest, AStepTheProcessDiesInTwiceFailsWithTheReason) {
    struct Case {
        bool loadingModel;
        const char* transcriptionError;
        const char* summaryError;
    };
    for (const Case& c : {Case{true, "the application stopped while loading the model",
                               "the application stopped while loading the model"},
                          Case{false, "the application stopped during the transcription",
                               "the application stopped during the summary"}}) {
        const StepState again{.status = StepStatus::running,
                              .startedAt = earlier_,
                              .retryCount = 1,
                              .interruptedRuns = 1,
                              .loadingModel = c.loadingModel};
        writeMetadata({again, StepState::fresh(StepStatus::pending), again}, true, "local");
        const SessionSteps steps = clear();
        EXPECT_EQ(steps.transcription, (StepState{.status = StepStatus::failed,
                                                  .startedAt = earlier_,
                                                  .completedAt = now_,
                                                  .error = c.transcriptionError,
                                                  .retryCount = 2,
                                                  .interruptedRuns = 2}));
        EXPECT_EQ(steps.summary.error, c.summaryError);
        EXPECT_EQ(steps.diarization, StepState::fresh(StepStatus::pending));
    }
}

TEST_F(SessionLockClearStaleTest, StepsNotRunningAreLeftAlone) {
    const SessionSteps before{
        .transcription = StepState{.status = StepStatus::failed,
                                   .startedAt = earlier_,
                                   .completedAt = earlier_,
                                   .error = "boom",
                                   .retryCount = 2},
        .diarization = StepState::fresh(StepStatus::pending),
        .summary = StepState{.status = StepStatus::done, .startedAt = earlier_, .completedAt = now_}};
    writeMetadata(before, true, "");
    EXPECT_EQ(clear(), before);
}

// A live holder's lock is never cleared: its run goes on and would write over whatever the caller
// meant to start. A lock of another program's process is cleared and its steps repaired.
TEST_F(SessionLockClearStaleTest, OnlyALockWhoseHolderIsGoneIsCleared) {
    const StepState running{.status = StepStatus::running, .startedAt = earlier_};
    writeMetadata({StepState::fresh(StepStatus::done), StepState::fresh(StepStatus::skipped), running}, false,
                  "openai");
    ASSERT_TRUE(SessionLock::acquire(dir_.path(), "summary", clock_));
    const std::string held = platform::readFile(lockFile());
    const std::string metadata = platform::readFile(SessionMetadataStore::fileIn(dir_.path()));
    EXPECT_THROW(SessionLock::clearStale(dir_.path(), clock_), SessionLockHeldError);
    EXPECT_EQ(platform::readFile(lockFile()), held);
    EXPECT_EQ(platform::readFile(SessionMetadataStore::fileIn(dir_.path())), metadata);

    SessionLock::release(dir_.path());
    writeLock(lockWithPid(1));
    EXPECT_EQ(clear().summary.status, StepStatus::pending);
    EXPECT_FALSE(fs::exists(lockFile()));
}

// A lock that cannot be read for want of descriptors is presumed held, by scans, closes and
// deletions alike: taken for stale, a live run's lock was cleared (the clearing opened the folder,
// could not read the lock, and removed it when the repair that followed could not open
// "session.json" either), and a second run could take the session.
TEST_F(SessionLockClearStaleTest, ALockThatCannotBeReadForWantOfDescriptorsIsHeld) {
    const StepState running{.status = StepStatus::running, .startedAt = earlier_};
    writeMetadata({StepState::fresh(StepStatus::done), StepState::fresh(StepStatus::skipped), running}, false,
                  "openai");
    // Locks that cannot be read, once where descriptors are free (see DescriptorsExhausted): in a
    // folder that cannot be opened, and missing.
    EXPECT_TRUE(SessionLock::isStale(dir_ / "missing", clock_));
    EXPECT_TRUE(SessionLock::isStale(dir_.path(), clock_));
    ASSERT_TRUE(SessionLock::acquire(dir_.path(), "summary", clock_));
    const std::string held = platform::readFile(lockFile());
    for (const int spare : {0, 1}) {
        bool stale = true;
        try {
            testing::DescriptorsExhausted exhausted(spare);
            stale = SessionLock::isStale(dir_.path(), clock_);
            SessionLock::clearStale(dir_.path(), clock_);
        } catch (const std::exception&) {
        }
        EXPECT_FALSE(stale) << spare << " spare";
        EXPECT_EQ(platform::readFile(lockFile()), held) << spare << " spare";
    }
}

// The stale lock keeps the session until its steps are repaired: a run that took the session as
// soon as the lock went (the queue retries its lock) had its own running step turned into an
// interrupted one by the repair that came after.
TEST_F(SessionLockClearStaleTest, NoRunTakesTheSessionBeforeItsStepsAreRepaired) {
    const StepState running{.status = StepStatus::running, .startedAt = earlier_};
    writeMetadata({running, StepState::fresh(StepStatus::skipped), StepState::fresh(StepStatus::skipped)},
                  false, "");
    writeLock(lockWithPid(testing::exitedProcessId()));

    std::unique_lock repairs(SessionMetadataStore::updateLock());
    std::thread clearing([this] { SessionLock::clearStale(dir_.path(), clock_); });
    bool taken = false;
    for (int i = 0; i < 50 && !taken; ++i) {
        std::this_thread::sleep_for(20ms);
        taken = SessionLock::acquire(dir_.path(), "start", clock_);
    }
    repairs.unlock();
    clearing.join();
    EXPECT_FALSE(taken) << "the session was taken while its steps still told of the vanished run";
    EXPECT_FALSE(fs::exists(lockFile()));
    EXPECT_EQ(SessionMetadataStore::read(dir_.path()).steps.transcription.interruptedRuns, 1);
}

// Two callers judged the same lock stale (a scan and a window). The first cleared it and a new run
// took the session; the second, coming after, used to mark that run's running step interrupted and
// delete its lock, so the next scan queued the session again while it ran.
TEST_F(SessionLockClearStaleTest, ALockTakenAfterTheStaleOneWasClearedStays) {
    const StepState vanished{.status = StepStatus::running, .startedAt = earlier_};
    writeMetadata({vanished, StepState::fresh(StepStatus::skipped), StepState::fresh(StepStatus::skipped)},
                  false, "");
    writeLock(lockWithPid(testing::exitedProcessId()));

    std::unique_lock repairs(SessionMetadataStore::updateLock());
    std::exception_ptr outcome;
    std::thread late([&] {
        try {
            SessionLock::clearStale(dir_.path(), clock_);
        } catch (...) {
            outcome = std::current_exception();
        }
    });
    std::this_thread::sleep_for(200ms); // the late caller has judged the lock stale and waits
    // The first caller's work, then the new run: its lock and its running step.
    SessionLock::release(dir_.path());
    ASSERT_TRUE(SessionLock::acquire(dir_.path(), "transcription", clock_));
    const std::string held = platform::readFile(lockFile());
    const StepState newRun{.status = StepStatus::running, .startedAt = now_};
    writeMetadata({newRun, StepState::fresh(StepStatus::skipped), StepState::fresh(StepStatus::skipped)},
                  false, "");
    repairs.unlock();
    late.join();

    EXPECT_EQ(SessionMetadataStore::read(dir_.path()).steps.transcription, newRun);
    ASSERT_TRUE(fs::exists(lockFile()));
    EXPECT_EQ(platform::readFile(lockFile()), held);
    ASSERT_TRUE(outcome) << "the late caller reported the new run's lock cleared";
    EXPECT_THROW(std::rethrow_exception(outcome), SessionLockHeldError);
}

TEST_F(SessionLockClearStaleTest, MissingMetadataIsAnErrorAfterTheLockIsGone) {
    writeLock(lockWithPid(testing::exitedProcessId()));
    EXPECT_THROW(SessionLock::clearStale(dir_.path(), clock_), std::system_error);
    EXPECT_FALSE(fs::exists(lockFile()));
}

} // namespace
} // namespace velnote
