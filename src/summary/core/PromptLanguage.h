#pragma once

#include "session/l10n/L10n.h"

#include <string>
#include <string_view>
#include <vector>

namespace velnote {

// Which of the two sets of fixed texts a prompt, and the summary written from it, uses: the
// summary's output language decides, not the interface's, so that a model asked for English
// reads no Japanese instructions and labels, and the reverse.
enum class PromptLanguage { english, japanese };

// Japanese where the output-language instruction asks for Japanese ("ja", and any code it does
// not know), English for the other output languages and for none ("", no language asked): the
// instruction names the language itself.
PromptLanguage promptLanguageFor(std::string_view outputLanguage);

// The catalogue's Japanese text of `key` for Japanese, else `english`; formatted with `args`.
std::string promptText(PromptLanguage language, std::string_view key, std::string_view english,
                       const std::vector<L10nArg>& args = {});

} // namespace velnote
