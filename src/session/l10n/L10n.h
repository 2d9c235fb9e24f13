#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace velnote {

// One value for a "%d" / "%ld" / "%@" / "%s" / "%f" placeholder of a text.
using L10nArg = std::variant<std::int64_t, double, std::string>;

// User-visible texts by dotted key ("L10n.MenuBar.startRecording") in the
// interface language, from the string catalogue in the resources; the English
// default travels with each call. Thread-safe; the catalogue and the language
// are decided once per process.
class L10n {
  public:
    // The catalogue text for `key`, else `defaultText`; formatted with `args`
    // only when there are any ("%%" stays as written without arguments).
    static std::string localized(std::string_view key, std::string_view defaultText,
                                 const std::vector<L10nArg>& args = {});

    // The catalogue text for `key` in `language` ("ja"), else `defaultText`: for texts meant
    // for a language other than the interface's (a summary's output language).
    static std::string localizedIn(std::string_view language, std::string_view key,
                                   std::string_view defaultText, const std::vector<L10nArg>& args = {});

    // The language of the locale (LC_ALL, LC_MESSAGES, LANG) when it is Japanese, English or one
    // the catalogue has, else "en" ("C", an unset locale, "de_DE" when uncatalogued).
    static const std::string& interfaceLanguage();
    // True when the interface language is Japanese.
    static bool isJapanese();
    // "ja" when the interface is Japanese, else "en".
    static std::string defaultLanguageCode();

    // Preferred catalogue tags in lookup order, e.g. {"ja", "ja-JP", "ja", "en"}.
    static const std::vector<std::string>& preferredTags();

    // printf-style formatting of a catalogue or default text.
    static std::string format(std::string_view text, const std::vector<L10nArg>& args);
};

} // namespace velnote
