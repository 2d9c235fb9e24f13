#include "processing/transcription/InputLanguage.h"

#include "platform/logging/Logger.h"
#include "session/l10n/L10n.h"
#include "support/TempDir.h"

#include <cstdlib>
#include <gtest/gtest.h>

namespace velnote {
namespace {

TEST(InputLanguageTest, AliasesResolveToTheCodesTheBackEndsTake) {
    const struct {
        std::optional<std::string> value;
        std::optional<std::string> code;
    } cases[] = {
        {"AUTO", std::nullopt},
        {" Automatic ", std::nullopt},
        {"自動判定", std::nullopt},
        {"自動", std::nullopt},
        {"日本語", "ja"},
        {"ja-JP", "ja"},
        {"English", "en"},
        {"英語", "en"},
        {"zh-Hant", "zh"},
        {"中文繁體", "zh"},
        {"zh-tw", "zh"},
        {"Simplified Chinese", "zh"},
        {"한국어", "ko"},
        {"Italiano", "it"},
        {"FRANÇAIS", "fr"},
        {"franc\u0327ais", "fr"},
        {"Português", "pt"},
        {"de", "de"},
        {"\u3000es\n", "es"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(InputLanguage::resolved(c.value), c.code) << c.value.value_or("<none>");
}

// Unset or unusable: the engine detects the language, as the preferences say ("auto-detect").
TEST(InputLanguageTest, AnUnsetOrUnknownLanguageIsDetected) {
    const struct {
        std::optional<std::string> value;
        const char* logLine;
    } cases[] = {
        {std::nullopt, "inputLanguage is empty; fallback to auto"},
        {"", "inputLanguage is empty; fallback to auto"},
        {" \u3000", "inputLanguage is empty; fallback to auto"},
        {" XX ", "unsupported inputLanguage=xx; fallback to auto"},
        {"ru", "unsupported inputLanguage=ru; fallback to auto"},
    };
    for (const auto& c : cases) {
        platform::LogCapture log;
        EXPECT_EQ(InputLanguage::resolved(c.value), std::nullopt) << c.value.value_or("<none>");
        EXPECT_TRUE(log.contains(c.logLine)) << c.value.value_or("<none>");
        EXPECT_EQ(log.records().back().category, "transcribe");
    }
}

// Under a Japanese interface too: English speech is not forced into Japanese. The interface
// language is fixed once per process, so a process of its own runs under the Japanese locale.
TEST(InputLanguageTest, AnUnsetLanguageIsDetectedUnderAJapaneseInterface) {
    const testing::ScopedEnv locale("LC_ALL", "ja_JP.UTF-8");
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::exit(L10n::isJapanese() && !InputLanguage::resolved(std::nullopt) &&
                                  !InputLanguage::resolved(" ") && InputLanguage::resolved("日本語") == "ja"
                              ? 0
                              : 1),
                ::testing::ExitedWithCode(0), "");
}

} // namespace
} // namespace velnote
