#include "processing/transcription/TranscriptTextSanitizer.h"

#include "session/settings/HallucinationFilterStore.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

namespace velnote {
namespace {

TEST(TranscriptTextSanitizerTest, NoiseBecomesEmptyAndSpeechIsTrimmed) {
    const TranscriptTextSanitizer sanitize({});
    const struct {
        const char* text;
        const char* result;
    } cases[] = {
        {" (applause) ", ""},
        {"[Music]", ""},
        {"[speaking in english]", ""},
        {"[ BLANK_AUDIO ]", ""},
        {"[silence)", ""},
        {" \n\t\u3000 ", ""},
        {"\u3000（拍手）\u3000", "（拍手）"}, // full-width brackets are not the noise pattern
        {"[音楽]", ""},
        {"a, a, a, a, a, a, a, a, a", ""},
        {"a, a, a, a, a, a, a, a", "a, a, a, a, a, a, a, a"},
        {"はい、はい、はい、はい、はい、はい、はい、はい、はい", ""},
        {"あ・あ・あ・い・い・い・う・う・う", ""},
        {"嗯，嗯，嗯，嗯，嗯，嗯，嗯，嗯，嗯", ""}, // the full-width comma of Chinese
        {"好，好，好，好，好，好，好，好", "好，好，好，好，好，好，好，好"},
        {"a,b,c,d,e,a,b,c,d", "a,b,c,d,e,a,b,c,d"}, // 5 distinct of 9
        {",,,,,,,,", ""},                           // 9 empty pieces
        {"\u3000こんにちは\u3000", "こんにちは"},
        {"  hello world \n", "hello world"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(sanitize(c.text), c.result) << c.text;

    EXPECT_EQ(sanitize("[" + std::string(60, 'a') + "]"), "");
    const std::string longer = "[" + std::string(61, 'a') + "]";
    EXPECT_EQ(sanitize(longer), longer) << "more than 60 inside is no aside";
}

TEST(TranscriptTextSanitizerTest, PiecesOfAListAreTrimmedOfSpacesButNotOfLineBreaks) {
    EXPECT_TRUE(TranscriptTextSanitizer::isHallucination("x,\u3000x, x ,x,x\t,x,y,z,w"));
    EXPECT_FALSE(TranscriptTextSanitizer::isHallucination("x,x\n,\nx,x\n\n,\n\nx,x,x,x,x"))
        << "\"x\" and \"x\\n\" are different pieces";
}

// A phrase goes where it makes whole sentences; real speech that opens with it stays whole.
TEST(TranscriptTextSanitizerTest, FilterPhrasesRemoveWholeSentencesOnly) {
    const TranscriptTextSanitizer sanitize({"ご視聴ありがとうございました", "", "Thank you",
                                            "ありがとうございました", "Thanks for watching", "감사합니다"});
    const struct {
        const char* text;
        const char* result;
    } cases[] = {
        {"Thank you for trying out the app.", "Thank you for trying out the app."},
        {"Thank you, everyone.", "Thank you, everyone."},
        {"Thank you", ""},
        {" Thank you. Thank you. ", ""},
        {"Great meeting. Thanks for watching!", "Great meeting."},
        {"We are done. Thank you. See you tomorrow.", "We are done. See you tomorrow."},
        {"thank you", "thank you"},                            // case-sensitive
        {"Thank youth", "Thank youth"},                        // never a piece of a word
        {"ご視聴ありがとうございました 次の話題", "次の話題"}, // a space parts Japanese sentences
        {"ご視聴ありがとうございました", ""},
        {"本日はありがとうございました。", "本日はありがとうございました。"}, // the end of a real sentence
        {"以上です。ありがとうございました。", "以上です。"},
        // Korean parts its words with spaces: a word of a sentence is no sentence of its own.
        {"정말 감사합니다 여러분", "정말 감사합니다 여러분"},
        {"회의를 마치겠습니다. 감사합니다", "회의를 마치겠습니다."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(sanitize(c.text), c.result) << c.text;

    const TranscriptTextSanitizer ordered({"Th", "Thanks"});
    EXPECT_EQ(ordered("Thanks"), "") << "a shorter phrase first no longer takes a longer one apart";

    const TranscriptTextSanitizer composed({"が"}); // precomposed
    EXPECT_EQ(composed("はい。か\u3099。"), "はい。") << "canonically equivalent forms match";
}

// A server may answer with megabytes of one phrase: each sentence removed in place moved the rest
// of the text again, minutes for this one.
TEST(TranscriptTextSanitizerTest, AnAnswerOfOnePhraseAgainAndAgainIsCleanedInOnePass) {
    const TranscriptTextSanitizer sanitize({"Thank you"});
    std::string text = "We are done.";
    for (int i = 0; i < 400'000; ++i)
        text += i % 1000 == 999 ? " Thank you for all." : " Thank you.";
    std::string kept = "We are done.";
    for (int i = 0; i < 400; ++i)
        kept += " Thank you for all.";
    EXPECT_EQ(sanitize(text), kept);

    // A long run of blanks before them: whether a sentence begins there was asked again for every
    // sentence removed, the blanks walked each time (hours for an answer of a few megabytes).
    const std::string blanks = "We are done." + std::string(100'000, ' ');
    text = blanks;
    for (int i = 0; i < 50'000; ++i)
        text += "Thank you. ";
    EXPECT_EQ(sanitize(text + "Bye."), blanks + "Bye.");
}

TEST(TranscriptTextSanitizerTest, ReadsTheEnabledPhrasesWhenCreated) {
    testing::TempDir dir;
    platform::SettingsStore store(dir / "settings.json");
    HallucinationFilterStore::saveEntries(
        {{platform::Uuid::random(), "字幕", true}, {platform::Uuid::random(), "off", false}}, store);
    const auto sanitize = TranscriptTextSanitizer::createTextSanitizer(store);
    HallucinationFilterStore::saveEntries({}, store);
    EXPECT_EQ(sanitize("字幕 off"), "off") << "a later change reaches only new sanitizers";
    EXPECT_EQ(TranscriptTextSanitizer::createTextSanitizer(store)("字幕 off"), "字幕 off");
}

} // namespace
} // namespace velnote
