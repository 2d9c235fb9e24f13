#include "platform/ocr/TesseractRecognizer.h"

#include "platform/concurrency/ManualClock.h"
#include "support/HeapInUse.h"
#include "support/PollUntil.h"
#include "support/TempDir.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

namespace velnote::platform {
namespace {

// The screenshot monitor and the activity tracking ask with different languages in turn: neither
// may make the other load its engine again.
TEST(TesseractRecognizerTest, KeepsIdleEnginesOfDifferentLanguagesForTheirNextCall) {
    const auto installed = TesseractRecognizer::installedLanguages(TesseractRecognizer::tessdataDirectory());
    if (std::find(installed.begin(), installed.end(), "ja-JP") == installed.end()) {
        GTEST_SKIP() << "no Japanese recognition data";
    }
    TesseractRecognizer recognizer;
    const GrayImage blank{160, 80, std::vector<std::uint8_t>(160 * 80, 255)};
    const TextRecognitionRequest english{.languages = {"en-US"}, .customWords = {}};
    const TextRecognitionRequest both{.languages = {"ja-JP", "en-US"}, .customWords = {}};
    std::string error;
    for (const auto* request : {&english, &both, &english, &both, &english}) {
        recognizer.recognize(blank, *request, {}, error);
        EXPECT_EQ(error, "");
    }
    EXPECT_EQ(recognizer.enginesLoaded(), 2u);
}

// An engine holds tens of megabytes: once the recording that asked for text is over, the idle
// engines go after the delay, counted from the last call's end, and with the last of them the word
// lists the engines share across the process (megabytes a language); the next call loads one again.
TEST(TesseractRecognizerTest, IdleEnginesEndOnceNoCallCameForTheDelay) {
    using namespace std::chrono_literals;
    ManualClock clock;
    TimerScheduler timers(clock);
    TesseractRecognizer recognizer(TesseractRecognizer::tessdataDirectory(), &timers);
    const GrayImage blank{160, 80, std::vector<std::uint8_t>(160 * 80, 255)};
    // Japanese has the largest word lists; English alone where Japanese is not installed.
    const auto installed = TesseractRecognizer::installedLanguages(TesseractRecognizer::tessdataDirectory());
    const bool japanese = std::find(installed.begin(), installed.end(), "ja-JP") != installed.end();
    const TextRecognitionRequest request{.languages = japanese ? std::vector<std::string>{"ja-JP", "en-US"}
                                                               : std::vector<std::string>{"en-US"},
                                         .customWords = {}};
    const auto idleAfter = [&](Clock::Duration wait) {
        clock.advance(wait);
        // The release runs on the recognizer's own thread: give it the time to show.
        testing::pollUntil([&] { return recognizer.idleEngines() == 0; }, 2s);
        return recognizer.idleEngines();
    };
    const std::ptrdiff_t before = testing::heapInUse();
    std::string error;
    recognizer.recognize(blank, request, {}, error);
    ASSERT_EQ(error, "");
    EXPECT_EQ(idleAfter(TesseractRecognizer::kIdleReleaseDelay - 1s), 1u);
    recognizer.recognize(blank, request, {}, error);
    EXPECT_EQ(idleAfter(2s), 1u) << "the call restarted the wait";
    EXPECT_EQ(idleAfter(TesseractRecognizer::kIdleReleaseDelay), 0u) << "the idle engine is still held";
    // The engine is ended on that thread after it has left the idle list.
    testing::pollUntil([&] { return testing::heapInUse() - before < 256 * 1024; }, 5s);
    EXPECT_LT(testing::heapInUse() - before, 256 * 1024) << "the shared word lists are still held";
    recognizer.recognize(blank, request, {}, error);
    EXPECT_EQ(error, "");
    EXPECT_EQ(recognizer.enginesLoaded(), 2u) << "loaded again when next needed";
}

// Custom words reach the engine as a file. A process killed while its engine loads must leave
// nothing in the temporary folder: a child loading one is killed the moment anything appears there.
TEST(TesseractRecognizerTest, AKillWhileTheEngineLoadsLeavesNoFileBehind) {
    const testing::TempDir temporary;
    const int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, temporary.path().c_str(), IN_CREATE), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::setenv("TMPDIR", temporary.path().c_str(), 1);
        TesseractRecognizer recognizer;
        const GrayImage blank{160, 80, std::vector<std::uint8_t>(160 * 80, 255)};
        std::string error;
        recognizer.recognize(blank, {.languages = {"en-US"}, .customWords = {"Velnote", "Kickoff"}}, {},
                             error);
        ::_exit(error.empty() ? 0 : 1);
    }
    int status = 0;
    for (bool ended = false; !ended;) {
        pollfd created{watch, POLLIN, 0};
        if (::poll(&created, 1, 50) > 0)
            ::kill(child, SIGKILL);
        ended = ::waitpid(child, &status, WNOHANG) == child;
    }
    ::close(watch);
    EXPECT_TRUE(std::filesystem::is_empty(temporary.path()));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the engine did not load";
}

} // namespace
} // namespace velnote::platform
