#include "processing/transcription/NativeTranscriptionError.h"

#include "support/ChildProcess.h"
#include "support/TempDir.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <string>

namespace velnote {
namespace {

TEST(NativeTranscriptionErrorTest, CasesDifferAndCarryTheirOwnText) {
    const NativeTranscriptionError noAudio(NativeTranscriptionError::Kind::noAudioChunks);
    const NativeTranscriptionError empty(NativeTranscriptionError::Kind::emptyTranscript);
    EXPECT_FALSE(noAudio == empty);
    EXPECT_TRUE(noAudio == NativeTranscriptionError(NativeTranscriptionError::Kind::noAudioChunks));
    EXPECT_FALSE(std::string(noAudio.what()).empty());
    EXPECT_NE(std::string(noAudio.what()), std::string(empty.what()));
}

// Silent stretches are not kept, so a recording in which nothing was heard has no audio at all;
// it ended "No recording chunks were found.", which told the user nothing of that.
TEST(NativeTranscriptionErrorTest, NoAudioSaysThatNothingWasHeard) {
    const std::string text = NativeTranscriptionError(NativeTranscriptionError::Kind::noAudioChunks).what();
    if (std::getenv("VELNOTE_TEST_JAPANESE") == nullptr) {
        EXPECT_NE(text.find("Nothing was heard"), std::string::npos) << text;
        EXPECT_EQ(text.find("chunk"), std::string::npos) << text;
        testing::ScopedEnv language("LANG", "ja_JP.UTF-8");
        testing::ScopedEnv all("LC_ALL", std::nullopt);
        testing::ScopedEnv messages("LC_MESSAGES", std::nullopt);
        testing::ScopedEnv mark("VELNOTE_TEST_JAPANESE", "1");
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        testing::ChildProcess child({"/proc/self/exe", std::string("--gtest_filter=") +
                                                           info->test_suite_name() + "." + info->name()});
        EXPECT_EQ(child.wait(), 0) << "the Japanese interface";
        return;
    }
    EXPECT_NE(text.find("音が聞こえませんでした"), std::string::npos) << text;
    EXPECT_EQ(text.find("チャンク"), std::string::npos) << text;
}

} // namespace
} // namespace velnote
