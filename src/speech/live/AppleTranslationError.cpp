#include "speech/live/AppleTranslationError.h"

#include "session/l10n/L10n.h"

namespace velnote {

AppleTranslationError AppleTranslationError::translationFailed(const std::string& reason) {
    return {Kind::translationFailed,
            L10n::isJapanese() ? "翻訳に失敗しました: " + reason : "Translation failed: " + reason};
}

AppleTranslationError AppleTranslationError::modelNotInstalled(const std::string& source,
                                                               const std::string& target) {
    return {Kind::modelNotInstalled,
            L10n::isJapanese()
                ? "翻訳モデル（" + source + "→" + target +
                      "）がインストールされていません。\n環境設定で「ローカル要約モデル」を選んで"
                      "ください（最初のローカル要約でダウンロードされます）。"
                : "Translation model (" + source + "→" + target +
                      ") is not installed.\nChoose a Local Summary Model in Preferences (the "
                      "first local summary downloads it)."};
}

AppleTranslationError AppleTranslationError::unsupportedLanguagePair(const std::string& source,
                                                                     const std::string& target) {
    return {Kind::unsupportedLanguagePair,
            L10n::isJapanese()
                ? "この言語ペア（" + source + "→" + target +
                      "）の翻訳にはローカルモデルが必要です。環境設定で「ローカル要約モデル」を選んでください"
                      "（最初の"
                      "ローカル要約でダウンロードされます）。"
                : "Translating " + source + "→" + target +
                      " needs a local model: choose a Local Summary Model in Preferences (the first local "
                      "summary downloads it)."};
}

} // namespace velnote
