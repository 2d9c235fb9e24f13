#include "session/config/UnsetInputLanguage.h"

#include "session/l10n/L10n.h"

namespace velnote {

std::optional<std::string> unsetInputLanguage(TranscriptionPath path, std::string_view interfaceLanguage) {
    if (interfaceLanguage == "ja" || path == TranscriptionPath::live)
        return std::string(interfaceLanguage);
    return std::nullopt;
}

std::optional<std::string> unsetInputLanguage(TranscriptionPath path) {
    return unsetInputLanguage(path, L10n::interfaceLanguage());
}

} // namespace velnote
