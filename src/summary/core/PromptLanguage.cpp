#include "summary/core/PromptLanguage.h"

#include <algorithm>
#include <array>

namespace velnote {

PromptLanguage promptLanguageFor(std::string_view outputLanguage) {
    // The codes the output-language instruction names a language other than Japanese for; it asks
    // for Japanese for any other code.
    static constexpr std::array<std::string_view, 9> kOthers = {"en", "zh", "zh-tw", "ko", "fr",
                                                                "de", "es", "it",    "pt"};
    const bool other =
        outputLanguage.empty() || std::find(kOthers.begin(), kOthers.end(), outputLanguage) != kOthers.end();
    return other ? PromptLanguage::english : PromptLanguage::japanese;
}

std::string promptText(PromptLanguage language, std::string_view key, std::string_view english,
                       const std::vector<L10nArg>& args) {
    return L10n::localizedIn(language == PromptLanguage::japanese ? "ja" : "en", key, english, args);
}

} // namespace velnote
