#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velnote {

// The spoken language of a recording as the speech back-ends take it.
class InputLanguage {
  public:
    // The configured value (a code, an alias such as "Japanese" or "日本語", or
    // "auto"; trimmed and matched without regard to case) as one of the codes
    // ja, en, zh, ko, fr, de, es, it, pt; std::nullopt for automatic detection.
    // Traditional Chinese resolves to "zh". Absent, blank and unknown values
    // (logged) resolve to unsetInputLanguage(): "ja" under a Japanese interface,
    // else detection.
    static std::optional<std::string> resolved(const std::optional<std::string>& value);
    // The same under the interface language `interfaceLanguage` ("ja", "en").
    static std::optional<std::string> resolved(const std::optional<std::string>& value,
                                               std::string_view interfaceLanguage);
};

} // namespace velnote
