#include "platform/fs/Files.h"
#include "session/config/SummaryProvider.h"
#include "session/folder/SessionMetadataStore.h"
#include "support/ChildProcess.h"
#include "support/PollUntil.h"
#include "support/PrivateDisplay.h"
#include "support/PrivateSessionBus.h"
#include "support/TempDir.h"

#include <csignal>
#include <gtest/gtest.h>
#include <optional>
#include <sys/stat.h>

namespace velnote {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A session whose summary is left to do, by a command-line tool that writes its process id and
// then never answers.
fs::path sessionWaitingForASummary(const testing::TempDir& dir) {
    const fs::path session = dir / "data/Velnote/WorkingSessions/2026-01-05T09-00-00Z";
    platform::createDirectories(session);
    SessionMetadata meta;
    meta.createdAt = std::chrono::sys_days{std::chrono::January / 5 / 2026} + 9h;
    meta.config.summary.provider = std::string(rawValue(SummaryProvider::claudeCLI));
    meta.steps.transcription = StepState::fresh(StepStatus::done);
    meta.steps.diarization = StepState::fresh(StepStatus::skipped);
    SessionMetadataStore::write(meta, session);
    platform::writeFileAtomically(session / "transcript.txt", "[00:00:01] Hello there.\n");

    platform::createDirectories(dir / "bin");
    const fs::path tool = dir / "bin/claude";
    platform::writeFileAtomically(tool, "#!/bin/sh\necho $$ > '" + (dir / "tool.pid").string() +
                                            "'\nexec sleep 600\n");
    ::chmod(tool.c_str(), 0755);
    return session;
}

// The display server goes away (killed, or the desktop session ended) while a summary runs. Qt
// then ended the process through exit(), whose destruction of the shared pool waited for the step:
// the application hung until the tool's own time limit, then aborted, and the step was left
// running, counted as a crash at the next start. It ends now, with the step to run again.
TEST(DisplayLossServiceTest, TheApplicationEndsWithItsProcessingStepLeftToRunAgain) {
    testing::PrivateSessionBus bus;
    testing::TempDir dir;
    const fs::path session = sessionWaitingForASummary(dir);
    std::optional<testing::PrivateDisplay> display(std::in_place);
    ASSERT_FALSE(display->name().empty());
    const fs::path log = dir / "app.log";
    testing::ChildProcess app({VELNOTE_EXECUTABLE},
                              {.environment = {"DISPLAY=" + display->name(), "QT_QPA_PLATFORM=xcb",
                                               "XDG_DATA_HOME=" + (dir / "data").string(),
                                               "XDG_CONFIG_HOME=" + (dir / "config").string(),
                                               "XDG_CACHE_HOME=" + (dir / "cache").string(),
                                               "PATH=" + (dir / "bin").string() + ":" + std::getenv("PATH"),
                                               "ASAN_OPTIONS=detect_leaks=0"},
                               .output = log.string()});
    const auto toolPid = [&] { return platform::readFileIfPresent(dir / "tool.pid").value_or(""); };
    ASSERT_TRUE(testing::pollUntil([&] { return !toolPid().empty(); }, 120s)) << platform::readFile(log);
    const pid_t tool = std::stoi(toolPid());

    display.reset();
    // A bound against a hang: the tool would answer only after ten minutes.
    const bool ended = testing::pollUntil([&] { return app.ended(); }, 120s);
    if (!ended)
        ::kill(app.pid(), SIGKILL);
    ASSERT_TRUE(ended) << platform::readFile(log);
    // Ended: gone, or a zombie its new parent has yet to reap.
    const auto toolEnded = [tool] {
        const auto stat = platform::readFileIfPresent("/proc/" + std::to_string(tool) + "/stat");
        return !stat || stat->find(") Z ") != std::string::npos;
    };
    EXPECT_TRUE(testing::pollUntil(toolEnded, 30s)) << "the tool was left running";
    const StepState summary = SessionMetadataStore::read(session).steps.summary;
    EXPECT_EQ(summary.status, StepStatus::pending) << platform::readFile(log);
    EXPECT_EQ(summary.interruptedRuns, 0);
}

} // namespace
} // namespace velnote
