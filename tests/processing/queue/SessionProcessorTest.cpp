#include "processing/queue/SessionProcessor.h"

#include "platform/concurrency/ManualClock.h"
#include "platform/fs/Files.h"
#include "session/folder/SessionLock.h"
#include "support/ChildProcess.h"
#include "support/QueueTestSupport.h"
#include "support/TempDir.h"

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <future>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <thread>
#include <unistd.h>

namespace velnote {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::FakeSessionServices;

class SessionProcessorTest : public ::testing::Test {
  protected:
    SessionProcessor::Callbacks callbacks() {
        const auto record = [this](std::string event) {
            std::lock_guard lock(mutex_);
            events_.push_back(std::move(event));
        };
        return {[record] { record("snapshots"); },
                [record](const fs::path& dir) { record("notify:" + dir.filename().string()); },
                [record](const fs::path& path) { record("summaryWritten:" + path.filename().string()); }};
    }
    // Runs the processor and records a lock wait given up as "givenUp:<folder>".
    void process(const fs::path& dir, std::stop_token stop = {}) {
        if (!processor_.process(dir, std::move(stop))) {
            std::lock_guard lock(mutex_);
            events_.push_back("givenUp:" + dir.filename().string());
        }
    }
    std::vector<std::string> events() {
        std::lock_guard lock(mutex_);
        return events_;
    }
    fs::path session(const std::string& name, const std::function<void(SessionMetadata&)>& edit = {}) {
        const fs::path dir = dir_ / name;
        testing::makeSession(dir, clock_, edit);
        return dir;
    }
    std::chrono::sys_seconds now() const {
        return std::chrono::floor<std::chrono::seconds>(clock_.wallNow());
    }

    testing::TempDir dir_;
    platform::ManualClock clock_;
    FakeSessionServices services_;
    testing::RecordingLock lock_{clock_};
    platform::LogCapture log_;
    std::mutex mutex_;
    std::vector<std::string> events_;
    SessionProcessor processor_{
        {&clock_, services_.transcribeFunction(), services_.summaryService(), lock_.function(), 1s},
        callbacks()};
};

TEST_F(SessionProcessorTest, RunsOnlyTheStepsTheFileStillAsksFor) {
    const StepState done{.status = StepStatus::done};
    const struct {
        const char* name;
        std::function<void(SessionMetadata&)> edit;
        FakeSessionServices::Script transcription;
        std::vector<std::string> calls;
        std::function<void(const SessionMetadata&)> check;
    } cases[] = {
        {"all-pending",
         [](SessionMetadata& m) {
             m.config.transcription.diarizationEnabled = true;
             m.steps.diarization = StepState::fresh(StepStatus::pending);
         },
         {},
         {"transcribe:all-pending", "summary:all-pending"},
         [&](const SessionMetadata& m) {
             EXPECT_EQ(m.steps.transcription.status, StepStatus::done);
             EXPECT_EQ(m.steps.transcription.startedAt, now());
             EXPECT_EQ(m.steps.transcription.completedAt, now());
             EXPECT_EQ(m.steps.diarization, (StepState{.status = StepStatus::done, .completedAt = now()}));
             EXPECT_EQ(m.steps.summary.status, StepStatus::done);
         }},
        {"summary-retry",
         [&](SessionMetadata& m) {
             m.steps.transcription = done;
             m.steps.diarization = done;
             m.steps.summary = {StepStatus::failed, {}, {}, "old error", 1};
         },
         {},
         {"summary:summary-retry"},
         [&](const SessionMetadata& m) {
             EXPECT_EQ(m.steps.transcription, done);
             EXPECT_EQ(m.steps.summary, (StepState{.status = StepStatus::done,
                                                   .startedAt = now(),
                                                   .completedAt = now(),
                                                   .error = "old error",
                                                   .retryCount = 1}))
                 << "success keeps the old error text and count";
         }},
        {"all-done",
         [&](SessionMetadata& m) {
             m.steps = {done, done, done};
         },
         {},
         {},
         [&](const SessionMetadata& m) {
             EXPECT_EQ(m.steps, (SessionSteps{.transcription = done, .diarization = done, .summary = done}));
         }},
        {"no-diarization",
         [](SessionMetadata& m) {
             m.config.transcription.diarizationEnabled = false;
             m.steps.diarization = StepState::fresh(StepStatus::pending);
         },
         {},
         {"transcribe:no-diarization", "summary:no-diarization"},
         [&](const SessionMetadata& m) {
             EXPECT_EQ(m.steps.diarization, (StepState{.status = StepStatus::skipped, .completedAt = now()}));
         }},
        // The back-end fell back to lines without speakers: not "done".
        {"diarization-fallback",
         [](SessionMetadata& m) {
             m.config.transcription.diarizationEnabled = true;
             m.steps.diarization = StepState::fresh(StepStatus::pending);
         },
         {false, true, std::nullopt, "speaker model missing"},
         {"transcribe:diarization-fallback", "summary:diarization-fallback"},
         [&](const SessionMetadata& m) {
             EXPECT_EQ(m.steps.transcription.status, StepStatus::done);
             EXPECT_EQ(m.steps.diarization, (StepState{.status = StepStatus::failed,
                                                       .completedAt = now(),
                                                       .error = "speaker model missing",
                                                       .retryCount = 1}));
             EXPECT_EQ(m.steps.summary.status, StepStatus::done);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path dir = session(c.name, c.edit);
        fs::create_directories(dir / "intermediate");
        services_.script(std::string("transcribe:") + c.name, c.transcription);
        process(dir, {});

        std::vector<std::string> calls;
        for (const auto& call : services_.allCalls())
            if (call.ends_with(c.name))
                calls.push_back(call);
        EXPECT_EQ(calls, c.calls);
        c.check(testing::readSession(dir));
        EXPECT_FALSE(fs::exists(SessionLock::fileIn(dir))) << "released";
        EXPECT_EQ(fs::exists(dir / "intermediate"),
                  c.calls.empty() || c.calls.back().rfind("summary", 0) != 0)
            << "a summary run starts without the old notes";
        EXPECT_TRUE(log_.contains(std::string("processing done: ") + c.name));
        const auto all = events();
        EXPECT_NE(std::find(all.begin(), all.end(), std::string("notify:") + c.name), all.end());
    }
    EXPECT_EQ(services_.summaryInputs().front(), dir_ / "all-pending" / "transcript.txt");
    EXPECT_EQ(services_.summaryInputs()[1], dir_ / "summary-retry" / "transcript.txt");
    const auto request = services_.requests().front();
    EXPECT_EQ(request.sessionDir, dir_ / "all-pending");
    EXPECT_TRUE(request.diarizationEnabled);
}

TEST_F(SessionProcessorTest, TheRemoteServiceGetsTheModelTypedForItTheOnDeviceOneItsOwn) {
    const struct {
        const char* name;
        TranscriptionProvider provider;
        std::optional<std::string> providerModel;
        std::string sent;
    } cases[] = {
        {"remote-typed", TranscriptionProvider::openAI, " whisper-large-v3 ", "whisper-large-v3"},
        {"remote-blank", TranscriptionProvider::openAI, "  ", "medium"},
        {"remote-none", TranscriptionProvider::openAI, std::nullopt, "medium"},
        {"on-device", TranscriptionProvider::localWhisper, "whisper-1", "medium"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        process(session(c.name, [&](SessionMetadata& m) {
            m.config.transcription.whisperModel = "medium";
            m.config.transcription.provider = c.provider;
            m.config.transcription.providerModel = c.providerModel;
        }));
        EXPECT_EQ(services_.requests().back().model, c.sent);
    }
}

TEST_F(SessionProcessorTest, AFailedStepKeepsItsErrorTextAndCountsOneMoreRetry) {
    const fs::path dir = session("failing", [](SessionMetadata& m) {
        m.steps.transcription = {StepStatus::failed, {}, {}, "before", 2};
    });
    services_.script("transcribe:failing", {false, true, "network down", std::nullopt});
    process(dir, {});

    const auto meta = testing::readSession(dir);
    EXPECT_EQ(meta.steps.transcription, (StepState{.status = StepStatus::failed,
                                                   .startedAt = now(),
                                                   .completedAt = now(),
                                                   .error = "network down",
                                                   .retryCount = 3,
                                                   .reportingFailure = true}))
        << "the failure is being told until the queue's notification ends it";
    EXPECT_EQ(meta.steps.summary.status, StepStatus::pending) << "the summary never ran";
    EXPECT_EQ(services_.calls("summary:failing"), 0);
    EXPECT_TRUE(log_.contains("processing failed: failing error=network down"));
    // One publication when the step started, one when the run ended.
    EXPECT_EQ(events(), (std::vector<std::string>{"snapshots", "snapshots", "notify:failing"}));
    EXPECT_FALSE(fs::exists(SessionLock::fileIn(dir)));

    // Unreadable metadata is a failure of the run too: lock released, completion reported.
    const fs::path broken = dir_ / "broken";
    fs::create_directories(broken);
    platform::writeFileAtomically(broken / "session.json", "{");
    process(broken, {});
    EXPECT_EQ(events().back(), "notify:broken");
    EXPECT_FALSE(fs::exists(SessionLock::fileIn(broken)));
}

// A summary step that only calls `work`.
class CallingSummary final : public SessionSummaryService {
  public:
    explicit CallingSummary(std::function<void()> work) : work_(std::move(work)) {}
    fs::path summarizeSession(const fs::path& sessionDir, const fs::path&, const SessionConfig&,
                              std::stop_token) override {
        work_();
        return sessionDir / "summary.md";
    }

  private:
    std::function<void()> work_;
};

// The user renames the session folder while a step runs: the step fails, and the folder under its
// new name records that and is left without the run's lock, which would otherwise keep it
// "running" (and out of every scan, retry, close and delete) as long as this process lives.
TEST_F(SessionProcessorTest, AFolderRenamedDuringAStepRecordsTheFailureAndLosesTheLock) {
    for (const char* step : {"transcription", "summary"}) {
        SCOPED_TRACE(step);
        const bool summary = std::string_view(step) == "summary";
        const fs::path dir = session(std::string("renamed-") + step, [&](SessionMetadata& m) {
            if (summary)
                m.steps.transcription = StepState{.status = StepStatus::done};
        });
        const fs::path renamed = dir_ / (std::string("by-the-user-") + step);
        const std::function<void()> rename = [&] {
            fs::rename(dir, renamed);
            throw std::system_error(std::make_error_code(std::errc::no_such_file_or_directory), "moved");
        };
        SessionProcessor processor{{&clock_,
                                    [&](const fs::path&, const TranscriptionRequest&, const SessionConfig&,
                                        std::stop_token) -> SessionTranscriptionOutput {
                                        rename();
                                        return {};
                                    },
                                    std::make_shared<CallingSummary>(rename), lock_.function(), 1s},
                                   callbacks()};
        EXPECT_TRUE(processor.process(dir, {}));

        EXPECT_FALSE(fs::exists(SessionLock::fileIn(renamed)));
        const SessionSteps steps = testing::readSession(renamed).steps;
        const StepState& failed = summary ? steps.summary : steps.transcription;
        EXPECT_EQ(failed.status, StepStatus::failed);
        EXPECT_EQ(failed.error, "moved: No such file or directory");
    }
}

TEST_F(SessionProcessorTest, TriesTheStartLockThreeTimesOneSecondApartThenGivesUp) {
    const fs::path dir = session("busy");
    const std::string before = platform::readFile(dir / "session.json");
    ASSERT_TRUE(SessionLock::acquire(dir, "elsewhere", clock_)); // another holder
    const auto t0 = clock_.now();

    std::thread run([&] { process(dir, {}); });
    for (std::size_t attempt = 1; attempt <= 3; ++attempt) {
        ASSERT_TRUE(lock_.waitForAttempts("busy", attempt));
        clock_.advance(attempt < 3 ? 1s : 999ms);
    }
    EXPECT_TRUE(events().empty()) << "the pause after the third attempt is still running";
    clock_.advance(1ms);
    run.join();

    const auto attempts = lock_.attempts("busy");
    ASSERT_EQ(attempts.size(), 3u);
    for (std::size_t i = 0; i < attempts.size(); ++i) {
        EXPECT_EQ(attempts[i].at - t0, std::chrono::seconds(i));
        EXPECT_EQ(attempts[i].step, "start");
        EXPECT_FALSE(attempts[i].taken);
    }
    EXPECT_EQ(events(), (std::vector<std::string>{"givenUp:busy"}));
    EXPECT_TRUE(log_.contains("lock acquire failed after retries (race), skip: busy"));
    EXPECT_EQ(platform::readFile(dir / "session.json"), before) << "nothing written";
    EXPECT_TRUE(fs::exists(SessionLock::fileIn(dir))) << "the other holder's lock stays";

    // Freed before the third attempt: that attempt takes it and the session is processed.
    std::thread second([&] { process(dir, {}); });
    ASSERT_TRUE(lock_.waitForAttempts("busy", 4));
    clock_.advance(1s);
    ASSERT_TRUE(lock_.waitForAttempts("busy", 5));
    SessionLock::release(dir);
    clock_.advance(1s);
    second.join();
    EXPECT_TRUE(lock_.attempts("busy")[5].taken);
    EXPECT_EQ(testing::readSession(dir).steps.summary.status, StepStatus::done);
}

TEST_F(SessionProcessorTest, CancellationResetsInterruptedStepsWithoutANotification) {
    const fs::path dir = session("paused", [](SessionMetadata& m) {
        m.steps.summary = {StepStatus::failed, {}, {}, "earlier", 2};
    });
    services_.script("transcribe:paused", {true, true, std::nullopt, std::nullopt});
    std::stop_source stop;
    std::thread run([&] { process(dir, stop.get_token()); });
    ASSERT_TRUE(services_.waitForCalls("transcribe:paused"));
    EXPECT_EQ(testing::readSession(dir).steps.transcription.status, StepStatus::running);
    stop.request_stop();
    run.join();

    const auto meta = testing::readSession(dir);
    EXPECT_EQ(meta.steps.transcription, StepState::fresh(StepStatus::pending));
    EXPECT_EQ(meta.steps.summary, StepState::fresh(StepStatus::pending));
    EXPECT_TRUE(log_.contains("processing cancelled, will retry: paused"));
    EXPECT_EQ(events(), (std::vector<std::string>{"snapshots", "snapshots"})); // started, then reset
    EXPECT_FALSE(fs::exists(SessionLock::fileIn(dir)));

    // Cancelled while waiting between lock attempts: gives up at once, without the clock moving.
    ASSERT_TRUE(SessionLock::acquire(dir, "elsewhere", clock_));
    std::stop_source stopWaiting;
    std::thread waiting([&] { process(dir, stopWaiting.get_token()); });
    ASSERT_TRUE(lock_.waitForAttempts("paused", 2)); // the first run's attempt and this one
    stopWaiting.request_stop();
    waiting.join();
    EXPECT_EQ(events().back(), "givenUp:paused");
}

TEST_F(SessionProcessorTest, ALockLostBetweenStepsAbandonsTheRunAsItStands) {
    const fs::path dir = session("stolen");
    lock_.refuse("transcription");
    process(dir, {});
    EXPECT_TRUE(log_.contains("lock lost during processing, aborting: stolen"));
    EXPECT_EQ(testing::readSession(dir).steps.transcription.status, StepStatus::running);
    EXPECT_EQ(services_.calls("transcribe:stolen"), 0);
    EXPECT_TRUE(events().empty()) << "no snapshot, no notification";
}

// Records the provider each summary was made with.
class ProviderRecordingSummary final : public SessionSummaryService {
  public:
    fs::path summarizeSession(const fs::path& dir, const fs::path&, const SessionConfig& config,
                              std::stop_token) override {
        providers.push_back(config.summary.provider);
        platform::writeFileAtomically(dir / "summary.md", "# Summary\n");
        return dir / "summary.md";
    }
    std::vector<std::string> providers;
};

enum class Request { waited, refused, accepted };

// The summary window's re-summarize request, made on another thread: checks the session lock and
// asks for the summary with another provider under the metadata lock. `waited` when that lock is
// taken: the request would wait for it.
Request requestResummarize(const fs::path& dir) {
    return std::async(
               std::launch::async,
               [&] {
                   if (!std::unique_lock(SessionMetadataStore::updateLock(), std::try_to_lock).owns_lock())
                       return Request::waited;
                   try {
                       SessionMetadataStore::update(dir, [&](SessionMetadata& m) {
                           if (SessionLock::isHeld(dir))
                               throw SessionLockHeldError(dir);
                           m.config.summary.provider = "requested";
                           m.steps.summary = StepState::fresh(StepStatus::pending);
                       });
                   } catch (const SessionLockHeldError&) {
                       return Request::refused;
                   }
                   return Request::accepted;
               })
        .get();
}

// A request made while a run takes its lock or moves it to the next step is never accepted and
// then overwritten by a run going on with the provider it read before.
TEST_F(SessionProcessorTest, AResummarizeRequestAsTheLockChangesIsRefusedOrHonoured) {
    for (const std::string step : {"start", "transcription", "summary"}) {
        SCOPED_TRACE(step);
        const fs::path dir = session("request-at-" + step);
        std::optional<Request> request;
        const auto summary = std::make_shared<ProviderRecordingSummary>();
        const auto acquire = [&](const fs::path& folder, std::string_view name) {
            if (name == step)
                request = requestResummarize(folder);
            return SessionLock::acquire(folder, name, clock_);
        };
        (void)SessionProcessor({&clock_, services_.transcribeFunction(), summary, acquire, 1s}, {})
            .process(dir, {});

        ASSERT_TRUE(request);
        if (*request != Request::accepted)
            continue;
        const SessionMetadata meta = testing::readSession(dir);
        const bool madeWithIt = summary->providers == std::vector<std::string>{"requested"};
        const bool stillAsked = meta.steps.summary.status == StepStatus::pending;
        EXPECT_TRUE(madeWithIt || stillAsked)
            << "made with " << (summary->providers.empty() ? "nothing" : summary->providers.back())
            << ", summary step " << rawValue(meta.steps.summary.status);
    }
}

constexpr const char* kFullDiskVariable = "VELNOTE_FULL_DISK_FOLDER";
constexpr int kNoTmpfs = 77;

// Writes a file into `folder` until its disk takes no more.
void fillDisk(const fs::path& folder) {
    const int fd = ::open((folder / "filler").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    const std::string block(64 * 1024, 'f');
    for (std::size_t size = block.size(); size > 0; size /= 2) {
        while (::write(fd, block.data(), size) == static_cast<ssize_t>(size)) {
        }
    }
    ::close(fd);
}

class FillingSummary : public SessionSummaryService {
  public:
    fs::path summarizeSession(const fs::path& dir, const fs::path&, const SessionConfig&,
                              std::stop_token) override {
        fillDisk(dir.parent_path());
        throw std::system_error(ENOSPC, std::generic_category(), "write summary.md");
    }
};

// The child: a small disk of its own (a tmpfs in a mount namespace; permissions would not bind a
// test run as root) that fills up before or during a step. The step's end is still recorded, so
// "session.json" never goes on claiming a step pending or running, and the run is told.
TEST(SessionProcessorFullDiskChild, TheStepADiskFilledUpEndsIsRecordedAsFailed) {
    const char* variable = std::getenv(kFullDiskVariable);
    if (variable == nullptr)
        GTEST_SKIP() << "run by SessionProcessorTest in a child process";
    const fs::path disk = variable;
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=2m") != 0)
        std::_Exit(kNoTmpfs);
    const std::string full = std::strerror(ENOSPC);
    const struct {
        const char* name;
        bool fullAtStart;
        bool transcribed;
    } cases[] = {{"full when processing starts", true, false},
                 {"filled during the transcription", false, false},
                 {"filled during the summary", false, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        platform::ManualClock clock;
        testing::RecordingLock lock(clock);
        const fs::path dir = disk / "2025-01-31T09-15-00Z";
        testing::makeSession(dir, clock, [&](SessionMetadata& m) {
            if (c.transcribed)
                m.steps.transcription = StepState::fresh(StepStatus::done);
        });
        if (c.fullAtStart)
            fillDisk(disk);
        std::vector<std::string> told;
        SessionProcessor::Dependencies dependencies;
        dependencies.clock = &clock;
        dependencies.transcribe = [&](const fs::path&, const TranscriptionRequest&, const SessionConfig&,
                                      std::stop_token) -> SessionTranscriptionOutput {
            fillDisk(disk);
            throw std::system_error(ENOSPC, std::generic_category(), "write transcript.txt");
        };
        dependencies.summary = std::make_shared<FillingSummary>();
        dependencies.acquireLock = lock.function();
        SessionProcessor::Callbacks callbacks;
        callbacks.notifyCompletion = [&](const fs::path& session) {
            told.push_back(session.filename().string());
        };
        const SessionProcessor processor(std::move(dependencies), std::move(callbacks));
        EXPECT_TRUE(processor.process(dir, {}));

        EXPECT_EQ(told, std::vector<std::string>{dir.filename().string()});
        const SessionMetadata meta = SessionMetadataStore::read(dir);
        const StepState& step = c.transcribed ? meta.steps.summary : meta.steps.transcription;
        EXPECT_EQ(step.status, StepStatus::failed);
        EXPECT_NE(step.error.value_or("").find(full), std::string::npos) << step.error.value_or("none");
        EXPECT_TRUE(step.reportingFailure);
        EXPECT_NE(meta.steps.summary.status, StepStatus::running);
        fs::remove_all(dir);
        fs::remove(disk / "filler");
    }
}

TEST_F(SessionProcessorTest, AFullDiskStillRecordsHowTheStepEnded) {
    testing::ScopedEnv variable(kFullDiskVariable, dir_.path().string());
    testing::ChildProcess child(
        {fs::read_symlink("/proc/self/exe").string(), "--gtest_filter=SessionProcessorFullDiskChild.*"});
    const int status = child.wait();
    if (status == kNoTmpfs)
        GTEST_SKIP() << "no mount namespace for a small disk here";
    EXPECT_EQ(status, 0);
}

} // namespace
} // namespace velnote
