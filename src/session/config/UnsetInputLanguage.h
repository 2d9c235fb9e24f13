#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velnote {

// Which transcription asks: the recorded session's or the live transcript's.
enum class TranscriptionPath { session, live };

// The language a transcription takes when the recording's input language is unset (or holds
// nothing it can use): Japanese under a Japanese interface; otherwise none for the session
// transcription, so the engine detects the language of each window, and the interface language
// for the live transcript. `interfaceLanguage` is L10n::interfaceLanguage() outside tests.
std::optional<std::string> unsetInputLanguage(TranscriptionPath path, std::string_view interfaceLanguage);
std::optional<std::string> unsetInputLanguage(TranscriptionPath path);

} // namespace velnote
