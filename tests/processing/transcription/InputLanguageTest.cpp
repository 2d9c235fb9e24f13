#include "processing/transcription/InputLanguage.h"

#include "platform/logging/Logger.h"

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
    for (const auto& c : cases) {
        for (const char* interface : {"ja", "en"})
            EXPECT_EQ(InputLanguage::resolved(c.value, interface), c.code) << c.value.value_or("<none>");
    }
}

// Unset or unusable: Japanese under a Japanese interface, else the engine detects the language.
TEST(InputLanguageTest, AnUnsetLanguageIsJapaneseOnlyUnderAJapaneseInterface) {
    const struct {
        std::optional<std::string> value;
        const char* interface;
        std::optional<std::string> code;
        const char* logLine;
    } cases[] = {
        {std::nullopt, "ja", "ja", "inputLanguage is empty; fallback to ja"},
        {"", "ja", "ja", "inputLanguage is empty; fallback to ja"},
        {" \u3000", "ja", "ja", "inputLanguage is empty; fallback to ja"},
        {" XX ", "ja", "ja", "unsupported inputLanguage=xx; fallback to ja"},
        {std::nullopt, "en", std::nullopt, "inputLanguage is empty; fallback to auto"},
        {"", "en", std::nullopt, "inputLanguage is empty; fallback to auto"},
        {"ru", "en", std::nullopt, "unsupported inputLanguage=ru; fallback to auto"},
        {std::nullopt, "fr", std::nullopt, "inputLanguage is empty; fallback to auto"},
    };
    for (const auto& c : cases) {
        platform::LogCapture log;
        EXPECT_EQ(InputLanguage::resolved(c.value, c.interface), c.code) << c.value.value_or("<none>");
        EXPECT_TRUE(log.contains(c.logLine)) << c.value.value_or("<none>") << " under " << c.interface;
        EXPECT_EQ(log.records().back().category, "transcribe");
    }
    // The process's own interface is English in the tests.
    EXPECT_EQ(InputLanguage::resolved(std::nullopt), std::nullopt);
}

} // namespace
} // namespace velnote
