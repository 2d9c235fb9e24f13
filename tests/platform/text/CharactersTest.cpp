#include "platform/text/Characters.h"

#include <gtest/gtest.h>
#include <limits>
#include <memory>
#include <optional>
#include <random>
#include <unicode/brkiter.h>
#include <unicode/utext.h>

namespace velnote::platform {
namespace {

const std::string family = "\U0001F468\u200D\U0001F469\u200D\U0001F467";
const std::string decomposedGaGi = "か\u3099き\u3099";

TEST(CharactersTest, CountsGraphemeClusters) {
    const struct {
        std::string text;
        std::size_t count;
    } cases[] = {
        {"", 0},       {"abc", 3},          {"こんにちは", 5},
        {family, 1},   {decomposedGaGi, 2}, {"\U0001F1EF\U0001F1F5", 1}, // flag: two regional indicators
        {"a\r\nb", 3}, {"\xFF\xFE", 2},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(characterCount(c.text), c.count) << c.text;
    }
}

TEST(CharactersTest, PrefixKeepsWholeClusters) {
    const struct {
        std::string text;
        std::size_t count;
        std::string prefix;
    } cases[] = {
        {"こんにちは", 2, "こん"},
        {family + "x", 1, family},
        {decomposedGaGi, 1, "か\u3099"},
        {"abc", 0, ""},
        {"abc", 10, "abc"},
        {"", 3, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(prefixCharacters(c.text, c.count), c.prefix) << c.text << " " << c.count;
    }
}

TEST(CharactersTest, ValidatesUtf8) {
    const struct {
        std::string text;
        bool valid;
    } cases[] = {
        {"", true},
        {"こんにちは" + family, true},
        {std::string("a\0b", 3), true},
        {"\x80", false},             // stray continuation byte
        {"\xE3\x81", false},         // truncated
        {"\xC0\xAF", false},         // overlong "/"
        {"\xED\xA0\x80", false},     // surrogate
        {"\xF4\x90\x80\x80", false}, // above U+10FFFF
    };
    for (const auto& c : cases) {
        EXPECT_EQ(isValidUtf8(c.text), c.valid) << c.text;
    }
}

TEST(CharactersTest, ReplacesEachInvalidSequenceByOneReplacementCharacter) {
    const std::string fffd = "\uFFFD";
    EXPECT_EQ(replacingInvalidUtf8("こんにちは" + family), "こんにちは" + family);
    EXPECT_EQ(replacingInvalidUtf8("a\xE3\x81"), "a" + fffd); // unfinished character at the end
    EXPECT_EQ(replacingInvalidUtf8("\xE3\x81"
                                   "a"),
              fffd + "a");                                           // cut short inside the text
    EXPECT_EQ(replacingInvalidUtf8("\x80\x80"), fffd + fffd);        // two stray bytes
    EXPECT_EQ(replacingInvalidUtf8("\xC0\xAF!"), fffd + fffd + "!"); // overlong: neither byte can start one
    EXPECT_EQ(replacingInvalidUtf8(std::string("a\0b", 3)), std::string("a\0b", 3));
}

TEST(CharactersTest, DropsOnlyACharacterCutOffAtTheEnd) {
    const struct {
        std::string text;
        std::string kept;
    } cases[] = {
        {"決定\xE4\xBA", "決定"},                 // two of three bytes
        {"ok\xF0\x9F\x98", "ok"},                 // three of four
        {"\xE3", ""},                             // a lead byte alone
        {"決定", "決定"},                         // whole characters stay
        {"a\x80", "a\x80"},                       // a stray byte is not a cut character
        {"\xE3\x81\x82\x80", "\xE3\x81\x82\x80"}, // one continuation too many: left to the caller
    };
    for (const auto& c : cases)
        EXPECT_EQ(withoutUnfinishedCharacter(c.text), c.kept) << c.text;
}

TEST(CharactersTest, BoundedTextCutsLongTextOnACharacterBoundary) {
    struct Case {
        std::string text;
        std::size_t maxBytes;
        std::string bounded;
    };
    const Case cases[] = {
        {"abc", 3, "abc"},
        {"abcd", 3, "abc…"},
        {"a\xE3\x81\x82"
         "b",
         3, "a…"}, // "あ" would be cut after its second byte
        {"\xE3\x81\x82\xE3\x81\x82", 3, "\xE3\x81\x82…"},
        {"", 0, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(boundedText(c.text, c.maxBytes), c.bounded) << c.text;
    const std::string reply(50'000, 'x');
    EXPECT_EQ(boundedText(reply), std::string(kMaxOutsideTextBytes, 'x') + "…");
}

TEST(CharactersTest, SplitGivesWholeClustersInOrder) {
    const std::vector<std::string_view> expected = {"a", family, "か\u3099", "\r\n", "\xFF"};
    const std::string text = "a" + family + "か\u3099\r\n\xFF";
    EXPECT_EQ(splitCharacters(text), expected);
    EXPECT_TRUE(splitCharacters("").empty());
}

// The characters as ICU's break iterator gives them over the whole text, the reference the walk
// must match wherever it takes a shortcut.
std::vector<std::string_view> referenceCharacters(std::string_view text) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UText, decltype(&utext_close)> utext(
        utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status), &utext_close);
    std::unique_ptr<icu::BreakIterator> breaks(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    breaks->setText(utext.get(), status);
    EXPECT_TRUE(U_SUCCESS(status));
    std::vector<std::string_view> characters;
    std::size_t start = 0;
    for (int32_t end = breaks->next(); end != icu::BreakIterator::DONE; end = breaks->next()) {
        characters.push_back(text.substr(start, static_cast<std::size_t>(end) - start));
        start = static_cast<std::size_t>(end);
    }
    return characters;
}

// Random texts of pieces from every kind the cluster rules treat apart, next to plain letters
// and kana: each is split, counted and cut exactly as the break iterator does.
TEST(CharactersTest, WalkMatchesTheBreakIteratorOnMixedTexts) {
    const std::vector<std::string> pieces = {
        "a",          "Z",          " ",          "\n",         "\r",          "\t",     std::string(1, '\0'),
        "é",          "か",         "漢",         "。",         "\u3099",      "\u0301", "\u200D",
        "\U0001F468", "\U0001F3FD", "\U0001F1EF", "\U0001F1F5", "\u0915",      "\u094D", "\u0903",
        "\u0600",     "\u1100",     "\u1161",     "\u11A8",     "\uAC00",      "\u200B", "\u2028",
        "\uFE0F",     "\xFF",       "\xE3\x81",   "\xC0\xAF",   "\xED\xA0\x80"};
    std::mt19937 random(7);
    std::uniform_int_distribution<std::size_t> pick(0, pieces.size() - 1);
    for (int round = 0; round < 3000; ++round) {
        std::string text;
        const auto length = 1 + random() % 12;
        for (std::size_t i = 0; i < length; ++i)
            text += pieces[pick(random)];
        const std::vector<std::string_view> expected = referenceCharacters(text);
        ASSERT_EQ(splitCharacters(text), expected) << ::testing::PrintToString(text);
        ASSERT_EQ(characterCount(text), expected.size());
        const std::size_t count = random() % (expected.size() + 1);
        std::size_t bytes = 0;
        for (std::size_t i = 0; i < count; ++i)
            bytes += expected[i].size();
        ASSERT_EQ(prefixCharacters(text, count), text.substr(0, bytes));
    }
}

TEST(CharactersTest, ControlCharactersAreCategoryCc) {
    const std::pair<std::string, bool> cases[] = {
        {"model-1", false}, {"caf\u00e9 \u00a0x", false},
        {"a\tb", true},     {std::string("a\0b", 3), true},
        {"a\x7f", true},    {"a\u0085", true},
        {"a\u009f", true},  {"\xc2", false},
    };
    for (const auto& [text, control] : cases)
        EXPECT_EQ(hasControlCharacter(text), control) << ::testing::PrintToString(text);
}

TEST(CharactersTest, CodePointsInRanges) {
    EXPECT_TRUE(allCodePointsIn("ひらがなー", {{U'ぁ', U'ん'}, {U'ー', U'ー'}}));
    EXPECT_FALSE(allCodePointsIn("ひらがな。", {{U'ぁ', U'ん'}}));
    EXPECT_FALSE(allCodePointsIn("ひ\xFF", {{0, 0x10FFFF}})) << "invalid UTF-8 is in no range";
    EXPECT_TRUE(allCodePointsIn("", {}));
}

TEST(CharactersTest, DecimalValueOfDigitsOfAnyScript) {
    const struct {
        std::string text;
        std::optional<std::int64_t> value;
    } cases[] = {
        {"0042", 42},
        {"９", 9},
        {"٤٢", 42},
        {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
        {"9223372036854775808", std::nullopt},
        {"", std::nullopt},
        {"-1", std::nullopt},
        {"1 2", std::nullopt},
        {"Ⅻ", std::nullopt}, // a number, but no decimal digit
        {"²", std::nullopt},
        {"1\xff", std::nullopt},
        {std::string("1\0", 2), std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(decimalValue(c.text), c.value) << c.text;
}

TEST(CharactersTest, ReplacesAllButLettersMarksNumbersAndTheKeptOnes) {
    EXPECT_EQ(replacingNonAlphanumerics("a::b c-d/é٣ア\u3099", "- ", "_"), "a__b c-d_é٣ア\u3099");
    EXPECT_EQ(replacingNonAlphanumerics("x\xFFy.", "", "_"), "x_y_");
    EXPECT_EQ(replacingNonAlphanumerics("", "", "_"), "");
}

TEST(CharactersTest, PercentEncodingKeepsOnlyUnreservedCharacters) {
    const struct {
        std::string text, segment, path;
    } cases[] = {
        {"Az09-._~", "Az09-._~", "Az09-._~"},
        {"a b?c#d", "a%20b%3Fc%23d", "a%20b%3Fc%23d"},
        {"org/model:v1", "org%2Fmodel%3Av1", "org/model%3Av1"},
        {"/../x/", "%2F..%2Fx%2F", "/../x/"},
        {"50%\n\x7F", "50%25%0A%7F", "50%25%0A%7F"},
        {"é", "%C3%A9", "%C3%A9"},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(percentEncoded(c.text), c.segment) << c.text;
        EXPECT_EQ(percentEncodedPath(c.text), c.path) << c.text;
    }
}

} // namespace
} // namespace velnote::platform
