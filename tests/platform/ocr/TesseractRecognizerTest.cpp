#include "platform/ocr/TesseractRecognizer.h"

#include <algorithm>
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

} // namespace
} // namespace velnote::platform
