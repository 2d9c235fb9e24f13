#include "session/l10n/L10nCatalog.h"

#include <gtest/gtest.h>

namespace velnote {
namespace {

// What the recording controller tells the user when a part cannot work on this desktop comes from
// the catalogue in both interface languages, not from an English default under a Japanese interface.
TEST(RecordingNoticeTextsTest, TheCatalogueHasThemInBothLanguages) {
    const auto file = L10nCatalog::locate();
    const L10nCatalog english = L10nCatalog::load(file, L10nCatalog::Locale::parse("en_US.UTF-8"));
    const L10nCatalog japanese = L10nCatalog::load(file, L10nCatalog::Locale::parse("ja_JP.UTF-8"));
    const struct {
        const char* key;
        const char* english;
        const char* japanese;
    } cases[] = {
        {"L10n.Recording.activityLogWaylandLimit",
         "On this Wayland desktop the activity log sees only applications that run through Xwayland; "
         "applications running natively on Wayland (most browsers and meeting apps) are not logged.",
         "このWaylandデスクトップでは、アクティビティログはXwayland経由で動くアプリしか見えません。Waylandで"
         "直接"
         "動くアプリ（多くのブラウザや会議アプリ）は記録されません。"},
        {"L10n.Recording.activityLogBlind",
         "The activity log cannot see which application is in front on this desktop, so it stays empty for "
         "this recording.",
         "このデスクトップでは前面のアプリを読み取れないため、この録音のアクティビティログは空になります。"},
        {"L10n.Recording.micStartFailed",
         "Failed to start the microphone: the sound server cannot be reached or refused the recording. It "
         "starts by itself as soon as it can.",
         "マイクの録音を開始できませんでした。サウンドサーバーに接続できないか、録音を開始できません。録音で"
         "き"
         "るようになると自動的に開始します。"},
        {"L10n.Recording.systemAudioStartFailed",
         "Failed to start system audio capture: the sound server cannot be reached or refused the recording. "
         "It starts by itself as soon as it can.",
         "システム音声の録音を開始できませんでした。サウンドサーバーに接続できないか、録音を開始できません。"
         "録"
         "音できるようになると自動的に開始します。"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(english.localized(c.key, "-"), c.english) << c.key;
        EXPECT_EQ(japanese.localized(c.key, "-"), c.japanese) << c.key;
    }
}

} // namespace
} // namespace velnote
