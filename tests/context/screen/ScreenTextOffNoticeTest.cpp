#include "context/screen/ScreenCaptureService.h"
#include "support/ChildProcess.h"
#include "support/TempDir.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <optional>
#include <string>

namespace velnote {
namespace {

struct Case {
    CaptureFailure failure;
    const char* english;
    const char* japanese;
};

const Case kCases[] = {
    {CaptureFailure::noScreen,
     "Screen text is off for this recording: the screen cannot be captured on this desktop.",
     "この録音では画面テキストはオフです。このデスクトップでは画面を取得できません。"},
    {CaptureFailure::portalMissing,
     "Screen text is off for this recording: on a Wayland desktop the screen can only be captured through "
     "the desktop portal, and none is running.",
     "この録音では画面テキストはオフです。Waylandのデスクトップでは画面はデスクトップポータル経由でしか取得"
     "できませんが、ポータルが動いていません。"},
    {CaptureFailure::portalRefused,
     "Screen text is off for this recording: the desktop portal refused to share the screen. Screen capture "
     "can be allowed in the desktop's privacy settings.",
     "この録音では画面テキストはオフです。デスクトップポータルが画面の共有を拒否しました。画面の取得はデスク"
     "トップのプライバシー設定で許可できます。"},
    {CaptureFailure::portalSilent,
     "Screen text is off for this recording: the desktop portal did not answer.",
     "この録音では画面テキストはオフです。デスクトップポータルが応答しませんでした。"},
    {CaptureFailure::portalUnusable,
     "Screen text is off for this recording: the desktop portal gave no picture that could be read.",
     "この録音では画面テキストはオフです。デスクトップポータルから読み取れる画像が届きませんでした。"},
};

// Each reason reads in the interface language; the Japanese one runs in a child, since the
// language is decided once per process.
TEST(ScreenTextOffNoticeTest, EachReasonIsToldInTheInterfaceLanguage) {
    const bool japanese = std::getenv("VELNOTE_TEST_JAPANESE") != nullptr;
    for (const Case& c : kCases)
        EXPECT_EQ(screenTextOffNotice(c.failure), japanese ? c.japanese : c.english);
    if (japanese)
        return;
    testing::ScopedEnv language("LANG", "ja_JP.UTF-8");
    testing::ScopedEnv all("LC_ALL", std::nullopt);
    testing::ScopedEnv messages("LC_MESSAGES", std::nullopt);
    testing::ScopedEnv mark("VELNOTE_TEST_JAPANESE", "1");
    testing::ChildProcess child({"/proc/self/exe", "--gtest_filter=ScreenTextOffNoticeTest.*"});
    EXPECT_EQ(child.wait(), 0) << "the Japanese interface";
}

} // namespace
} // namespace velnote
