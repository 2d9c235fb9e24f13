// The program's answers on the command line, from the built executable.
#include "platform/fs/Files.h"
#include "support/ChildProcess.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <string>

namespace velnote {
namespace {

struct Answer {
    int status;
    std::string out;
    std::string err;
};

// Runs the program with `argument` where no display or folder of the user's is to be had.
Answer run(const std::string& argument) {
    testing::TempDir dir;
    testing::ScopedEnv home("HOME", dir.path().string());
    testing::ScopedEnv data("XDG_DATA_HOME", (dir / "data").string());
    testing::ScopedEnv config("XDG_CONFIG_HOME", (dir / "config").string());
    testing::ScopedEnv cache("XDG_CACHE_HOME", (dir / "cache").string());
    testing::ScopedEnv display("DISPLAY", std::nullopt);
    testing::ScopedEnv wayland("WAYLAND_DISPLAY", std::nullopt);
    testing::ScopedEnv session("XDG_SESSION_TYPE", std::nullopt);
    testing::ScopedEnv leaks("ASAN_OPTIONS", "detect_leaks=0");
    const auto out = dir / "out";
    const auto err = dir / "err";
    testing::ChildProcess program({"sh", "-c", "exec \"$0\" \"$1\" >\"$2\" 2>\"$3\"", VELNOTE_EXECUTABLE,
                                   argument, out.string(), err.string()});
    const int status = program.wait();
    return {status, platform::readFile(out), platform::readFile(err)};
}

TEST(CommandLineServiceTest, HelpAnswersWithoutADisplay) {
    for (const char* option : {"--help", "-h"}) {
        const Answer answer = run(option);
        EXPECT_EQ(answer.status, 0) << option << answer.err;
        EXPECT_TRUE(answer.out.starts_with("Usage: velnote [options]\n")) << answer.out;
        EXPECT_NE(answer.out.find("--version"), std::string::npos) << answer.out;
        EXPECT_EQ(answer.err, "");
    }
}

} // namespace
} // namespace velnote
