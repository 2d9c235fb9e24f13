#include "processing/transcription/TranscriptTextSanitizer.h"

#include "platform/text/CaseMapping.h"
#include "platform/text/Characters.h"
#include "platform/text/Normalization.h"
#include "platform/text/Regex.h"
#include "platform/text/Whitespace.h"
#include "session/VelnoteLogger.h"
#include "session/settings/HallucinationFilterStore.h"

#include <optional>
#include <set>
#include <unicode/uchar.h>
#include <unicode/utf8.h>
#include <unordered_set>

namespace velnote {
namespace {

const std::unordered_set<std::string>& knownNoisePhrases() {
    static const std::unordered_set<std::string> phrases = {"[silence]",
                                                            "[blank_audio]",
                                                            "[blank audio]",
                                                            "[inaudible]",
                                                            "[noise]",
                                                            "[music]",
                                                            "[applause]",
                                                            "[laughter]",
                                                            "[typing]",
                                                            "[keyboard]",
                                                            "[clicking]",
                                                            "[speaking in japanese]",
                                                            "[speaking in english]",
                                                            "[speaking in chinese]",
                                                            "[speaking in korean]",
                                                            "[ silence ]",
                                                            "[ blank_audio ]"};
    return phrases;
}

// Absent when it does not compile (logged once); the bracket test is then skipped.
const std::optional<platform::Regex>& bracketNoisePattern() {
    static const std::optional<platform::Regex> pattern = []() -> std::optional<platform::Regex> {
        try {
            return platform::Regex(R"(^\s*[\[\(][^\]\)]{1,60}[\]\)]\s*$)", {.caseInsensitive = true});
        } catch (const platform::RegexError& error) {
            VelnoteLogger::processing().error("failed to compile bracket noise regex: {}", error.what());
            return std::nullopt;
        }
    }();
    return pattern;
}

// Tab and the space separators: white space that is not a line break.
bool isSpaceOnly(UChar32 c) {
    return c == '\t' || u_charType(c) == U_SPACE_SEPARATOR;
}

std::string trimSpacesOnly(std::string_view text) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    int32_t begin = 0;
    while (begin < length) {
        int32_t next = begin;
        UChar32 c;
        U8_NEXT(bytes, next, length, c);
        if (c < 0 || !isSpaceOnly(c))
            break;
        begin = next;
    }
    int32_t end = length;
    while (end > begin) {
        int32_t previous = end;
        UChar32 c;
        U8_PREV(bytes, begin, previous, c);
        if (c < 0 || !isSpaceOnly(c))
            break;
        end = previous;
    }
    return std::string(text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin)));
}

bool isRepetitiveList(std::string_view text) {
    // "，" is the comma of Chinese, as "、" is the Japanese list mark.
    static constexpr std::string_view separators[] = {",", "、", "・", "，"};
    std::vector<std::string> pieces;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size();) {
        std::size_t matched = 0;
        for (const auto separator : separators) {
            if (text.substr(i).starts_with(separator))
                matched = separator.size();
        }
        if (matched == 0) {
            ++i;
            continue;
        }
        pieces.emplace_back(text.substr(start, i - start));
        i += matched;
        start = i;
    }
    pieces.emplace_back(text.substr(start));
    if (pieces.size() < 9)
        return false;
    std::set<std::string> distinct;
    for (const auto& piece : pieces)
        distinct.insert(platform::nfc(trimSpacesOnly(piece)));
    return static_cast<double>(distinct.size()) / static_cast<double>(pieces.size()) < 0.5;
}

bool isSentenceEnd(UChar32 c) {
    return c == '.' || c == '!' || c == '?' || c == 0x2026 /* … */ || c == 0x3002 /* 。 */ ||
           c == 0xFF01 /* ！ */ || c == 0xFF0E /* ． */ || c == 0xFF1F /* ？ */;
}

bool isWrittenWithoutSpaces(UChar32 c) {
    return c >= 0 && platform::isWrittenWithoutSpaces(static_cast<char32_t>(c));
}

UChar32 codePointBefore(std::string_view text, std::size_t at) {
    if (at == 0)
        return U_SENTINEL;
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    auto index = static_cast<int32_t>(at);
    UChar32 c;
    U8_PREV(bytes, 0, index, c);
    return c;
}

UChar32 codePointAt(std::string_view text, std::size_t at) {
    if (at >= text.size())
        return U_SENTINEL;
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    auto index = static_cast<int32_t>(at);
    UChar32 c;
    U8_NEXT(bytes, index, static_cast<int32_t>(text.size()), c);
    return c;
}

std::size_t lengthOf(UChar32 c) {
    return static_cast<std::size_t>(U8_LENGTH(c));
}

std::size_t skipSpaces(std::string_view text, std::size_t at) {
    for (UChar32 c = codePointAt(text, at); c >= 0 && u_isUWhiteSpace(c); c = codePointAt(text, at))
        at += lengthOf(c);
    return at;
}

// Whether the phrase at [at, at + size) begins a sentence: the text's start or a sentence end
// before it, or a space after a character of a script without spaces between words.
bool beginsSentence(std::string_view text, std::size_t at) {
    std::size_t before = at;
    bool spaced = false;
    for (UChar32 c = codePointBefore(text, before); c >= 0 && u_isUWhiteSpace(c);
         c = codePointBefore(text, before)) {
        before -= lengthOf(c);
        spaced = true;
    }
    const UChar32 c = codePointBefore(text, before);
    return c < 0 || isSentenceEnd(c) || (spaced && isWrittenWithoutSpaces(c));
}

// Where the sentence the phrase at [at, end) makes ends, its closing marks and the spaces after
// them included; std::nullopt when the sentence goes on after the phrase ("Thank you for ...").
std::optional<std::size_t> sentenceEnd(std::string_view text, std::size_t end, UChar32 phraseLast) {
    std::size_t after = end;
    for (UChar32 c = codePointAt(text, after); c >= 0 && isSentenceEnd(c); c = codePointAt(text, after))
        after += lengthOf(c);
    const UChar32 next = codePointAt(text, after);
    if (after > end || next < 0)
        return skipSpaces(text, after);
    if (u_isUWhiteSpace(next) && isWrittenWithoutSpaces(phraseLast))
        return skipSpaces(text, after);
    return std::nullopt;
}

// Removes every place where the phrase makes whole sentences of the text; a phrase that opens a
// longer sentence ("Thank you" in "Thank you for trying it out") or sits inside a word stays.
// Whether a place begins a sentence is judged on the text as the removals before it left it.
// The kept text is built front to back: erased in place, each sentence moved the rest of the text,
// and an answer of megabytes of one phrase took minutes. A removal leaves the kept text as it was,
// so its judgement stands until the text grows: judged anew each time, the blanks before a run of
// removed sentences were walked once per sentence.
void removeSentences(std::string& text, std::string_view phrase) {
    const UChar32 last = codePointBefore(phrase, phrase.size());
    std::string kept; // text[0, copied) as the removals left it
    std::size_t copied = 0;
    std::size_t judgedSize = std::string::npos;
    bool keptEndsBeforeSentence = false;
    for (std::size_t at = text.find(phrase); at != std::string::npos;) {
        kept.append(text, copied, at - copied);
        copied = at;
        if (kept.size() != judgedSize) {
            judgedSize = kept.size();
            keptEndsBeforeSentence = beginsSentence(kept, kept.size());
        }
        const auto end = keptEndsBeforeSentence ? sentenceEnd(text, at + phrase.size(), last) : std::nullopt;
        if (end) {
            copied = *end;
            at = text.find(phrase, *end);
        } else {
            at = text.find(phrase, at + 1);
        }
    }
    kept.append(text, copied);
    text = std::move(kept);
}

} // namespace

TranscriptTextSanitizer::TranscriptTextSanitizer(std::vector<std::string> phrases) {
    for (const auto& phrase : phrases) {
        if (!phrase.empty())
            phrases_.push_back(platform::nfc(phrase));
    }
}

TextSanitizer TranscriptTextSanitizer::createTextSanitizer(platform::SettingsStore& settings) {
    return TranscriptTextSanitizer(HallucinationFilterStore::enabledPhrases(settings));
}

std::string TranscriptTextSanitizer::operator()(std::string_view text) const {
    std::string trimmed = platform::trimWhitespace(text);
    if (isHallucination(trimmed))
        return {};
    if (phrases_.empty())
        return trimmed;
    std::string cleaned = platform::nfc(trimmed);
    for (const auto& phrase : phrases_)
        removeSentences(cleaned, phrase);
    return platform::trimWhitespace(cleaned);
}

bool TranscriptTextSanitizer::isHallucination(std::string_view text) {
    const std::string trimmed = platform::trimWhitespace(text);
    if (trimmed.empty())
        return true;
    if (knownNoisePhrases().count(platform::lowercased(trimmed)))
        return true;
    if (const auto& pattern = bracketNoisePattern(); pattern && pattern->matches(trimmed))
        return true;
    return isRepetitiveList(trimmed);
}

} // namespace velnote
