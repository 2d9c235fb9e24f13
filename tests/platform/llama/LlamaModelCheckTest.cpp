#include "platform/llama/LlamaModelCheck.h"

#include "platform/process/ChildProcess.h"
#include "support/DescriptorsExhausted.h"
#include "support/FarDates.h"
#include "support/TempDir.h"
#include "support/TinyLlamaGguf.h"

#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace velnote {
namespace {

using platform::checkLlamaModelFile;
using platform::LlamaModelCheckOptions;
using testing::TempDir;

void writeText(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

std::string readText(const std::filesystem::path& path) {
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A stand-in checking program: adds a line to `log` for every run, then runs `body`.
std::filesystem::path fakeProgram(const TempDir& dir, const std::string& body) {
    const auto path = dir / "fake-check";
    writeText(path, "#!/bin/sh\necho run >> " + (dir / "runs").string() + "\n" + body + "\n");
    ::chmod(path.c_str(), 0700);
    return path;
}

TEST(LlamaModelCheckTest, RefusesFilesThatWouldAbortOrFailTheLoadWithoutEndingThisProcess) {
    TempDir dir;
    const auto good = dir / "good.gguf";
    testing::writeTinyLlamaGguf(good);
    const auto duplicate = dir / "duplicate.gguf";
    testing::writeTinyLlamaGguf(duplicate);
    testing::duplicateVocabularyToken(duplicate);
    const auto truncated = dir / "truncated.gguf";
    std::filesystem::copy_file(good, truncated);
    std::filesystem::resize_file(truncated, std::filesystem::file_size(good) / 2);
    const auto magicOnly = dir / "magic.gguf";
    writeText(magicOnly, "GGUF\x03\0\0\0" + std::string(64, '\xff'));
    const auto text = dir / "text.gguf";
    writeText(text, "not a model\n");

    EXPECT_EQ(checkLlamaModelFile(good), std::nullopt);
    for (const auto& bad : {duplicate, truncated, magicOnly, text, dir / "missing.gguf", dir.path()}) {
        SCOPED_TRACE(bad.filename().string());
        const std::optional<std::string> failure = checkLlamaModelFile(bad);
        ASSERT_TRUE(failure.has_value());
        EXPECT_FALSE(failure->empty());
    }
}

// A check that could not start for want of descriptors for the child's pipes says nothing of the
// file: it is checked once descriptors are back.
TEST(LlamaModelCheckTest, AFileIsCheckedOnceUntilItChanges) {
    TempDir dir;
    const auto model = dir / "model.gguf";
    writeText(model, "model bytes");
    const LlamaModelCheckOptions options{.program = fakeProgram(dir, "echo ok"),
                                         .timeLimit = std::chrono::seconds(30)};
    // A launch that fails, once where descriptors are free (see DescriptorsExhausted).
    ASSERT_TRUE(checkLlamaModelFile(model, {.program = dir / "no-such-program"}).has_value());
    try {
        testing::DescriptorsExhausted exhausted;
        checkLlamaModelFile(model, options);
        FAIL() << "the check ran without descriptors";
    } catch (const platform::ProcessLaunchError& error) {
        EXPECT_EQ(error.code(), std::errc::too_many_files_open);
    }

    EXPECT_EQ(checkLlamaModelFile(model, options), std::nullopt);
    EXPECT_EQ(checkLlamaModelFile(model, options), std::nullopt);
    EXPECT_EQ(readText(dir / "runs"), "run\n");
    writeText(model, "other model bytes");
    EXPECT_EQ(checkLlamaModelFile(model, options), std::nullopt);
    EXPECT_EQ(readText(dir / "runs"), "run\nrun\n");
    // A date past the clock's years (2262) overflowed as the file's key was made.
    testing::dateFileAt(model, testing::kYear2300);
    EXPECT_EQ(checkLlamaModelFile(model, options), std::nullopt);
    EXPECT_EQ(checkLlamaModelFile(model, options), std::nullopt);
    EXPECT_EQ(readText(dir / "runs"), "run\nrun\nrun\n");
}

TEST(LlamaModelCheckTest, FailuresGiveTheChildsReasonAndAnOverrunIsRefusedButCheckedAgain) {
    TempDir dir;
    const auto model = dir / "model.gguf";
    writeText(model, "model bytes");

    const LlamaModelCheckOptions failing{.program = fakeProgram(dir, "echo 'bad tensor data' >&2; exit 1"),
                                         .timeLimit = std::chrono::seconds(30)};
    EXPECT_EQ(checkLlamaModelFile(model, failing), "bad tensor data");

    const auto slow = dir / "slow.gguf";
    writeText(slow, "slow bytes");
    const LlamaModelCheckOptions stalling{.program = fakeProgram(dir, "sleep 30; echo ok"),
                                          .timeLimit = std::chrono::milliseconds(200)};
    EXPECT_EQ(checkLlamaModelFile(slow, stalling), "not loaded within 200 ms");
    EXPECT_EQ(checkLlamaModelFile(slow, stalling), "not loaded within 200 ms");
    EXPECT_EQ(readText(dir / "runs"), "run\nrun\nrun\n");

    // The limit is the check's own work: a machine busy with other work (here a check that waits
    // without working) stretches its time on the clock, up to ten times the limit, and is no fault
    // of the file; a check that works past the limit is refused.
    const auto waits = dir / "waits.gguf";
    writeText(waits, "waiting bytes");
    const LlamaModelCheckOptions waiting{.program = fakeProgram(dir, "sleep 1; echo ok"),
                                         .timeLimit = std::chrono::milliseconds(500)};
    EXPECT_EQ(checkLlamaModelFile(waits, waiting), std::nullopt);
    const auto works = dir / "works.gguf";
    writeText(works, "working bytes");
    const LlamaModelCheckOptions working{.program = fakeProgram(dir, "while :; do :; done"),
                                         .timeLimit = std::chrono::milliseconds(300)};
    EXPECT_EQ(checkLlamaModelFile(works, working), "not loaded within 300 ms");

    const LlamaModelCheckOptions missing{.program = dir / "no-such-program",
                                         .timeLimit = std::chrono::seconds(1)};
    ASSERT_TRUE(checkLlamaModelFile(dir / "slow.gguf", missing).has_value());
}

} // namespace
} // namespace velnote
