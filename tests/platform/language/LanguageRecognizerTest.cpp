#include "platform/language/LanguageRecognizer.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

namespace velnote::platform {
namespace {

TEST(LanguageRecognizerTest, NamesTheLanguageMostOfTheTextIsIn) {
    EXPECT_EQ(dominantLanguage("The quick brown fox jumps over the lazy dog while the meeting goes on."),
              "en");
    EXPECT_EQ(dominantLanguage("今日の会議では来週のリリース計画について話し合いました。"), "ja");
    EXPECT_EQ(dominantLanguage("Die Besprechung beginnt morgen früh um neun Uhr im großen Saal."), "de");
    // Mostly Japanese with an English product name.
    EXPECT_EQ(dominantLanguage("Hushtape の新しいバージョンでは文字起こしがもっと速くなります。"), "ja");
}

TEST(LanguageRecognizerTest, NoLanguageWithoutLetters) {
    EXPECT_EQ(dominantLanguage(""), std::nullopt);
    EXPECT_EQ(dominantLanguage("12345 !!! ..."), std::nullopt);
    EXPECT_EQ(dominantLanguage("\xff\xfe broken"), std::nullopt);
}

// A view need not be followed by a NUL (a part of a larger text, the end of a mapped file): text
// ending where readable memory ends is read no further, whatever its last characters.
TEST(LanguageRecognizerTest, ReadsNothingPastTheEndOfTheText) {
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    void* mapping = ::mmap(nullptr, page * 2, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(mapping, MAP_FAILED);
    auto* const end = static_cast<char*>(mapping) + page;
    ASSERT_EQ(::mprotect(end, page, PROT_NONE), 0);
    const struct {
        std::string text;
        std::optional<std::string> language;
    } cases[] = {
        {"Qg\xd2\x9b", std::nullopt}, // ends in a two-byte character
        {"Die Besprechung beginnt morgen früh um neun Uhr im großen Saal.", "de"},
    };
    for (const auto& c : cases) {
        std::memcpy(end - c.text.size(), c.text.data(), c.text.size());
        EXPECT_EQ(dominantLanguage(std::string_view(end - c.text.size(), c.text.size())), c.language)
            << c.text;
    }
    ::munmap(mapping, page * 2);
}

} // namespace
} // namespace velnote::platform
