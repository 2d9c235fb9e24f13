#include "platform/ocr/TesseractRecognizer.h"

#include "platform/concurrency/ManualClock.h"
#include "support/HeapInUse.h"
#include "support/PollUntil.h"

#include <algorithm>
#include <chrono>
#include <gtest/gtest.h>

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

} // namespace
} // namespace velnote::platform
