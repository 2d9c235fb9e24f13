#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velnote::platform {

// A character here is what a reader sees as one: an extended grapheme cluster.
// "👨‍👩‍👧" (three people joined by zero-width joiners) is one character, and so is
// "か" followed by a combining voiced sound mark. "\r\n" is one character too.
// Each invalid UTF-8 sequence counts as one character.

// The number of characters in `text`.
std::size_t characterCount(std::string_view text);

// The first `count` characters of `text`, whole: never a part of a cluster or
// of a UTF-8 sequence. All of `text` when it has `count` characters or fewer.
std::string prefixCharacters(std::string_view text, std::size_t count);

// The characters of `text` in order, as views into it; joined they give `text`.
std::vector<std::string_view> splitCharacters(std::string_view text);

// `text` with every code point that is neither a letter, mark or number of any
// script (Unicode categories L, M and N) nor one of the ASCII characters in
// `alsoKept` replaced by `replacement`; each invalid UTF-8 sequence is replaced
// as one. Runs are not collapsed: "a::b" with "_" gives "a__b".
std::string replacingNonAlphanumerics(std::string_view text, std::string_view alsoKept,
                                      std::string_view replacement);

// Whether every code point of `text` lies in one of the inclusive `ranges`; false when `text`
// holds invalid UTF-8, true for an empty text.
bool allCodePointsIn(std::string_view text, std::initializer_list<std::pair<char32_t, char32_t>> ranges);

// Whether `c` is of the writing that puts no spaces between words: Chinese and Japanese, with
// their punctuation and full-width forms (U+2E80 on), where a space parts sentences or phrases.
// Korean, in that range too, parts its words with spaces and is no such writing.
bool isWrittenWithoutSpaces(char32_t c);

// `first` and `second` parted by one space, or by none where both meet in such writing ("会議では"
// and "予算を" make "会議では予算を"). Either empty gives the other.
std::string joinedAsWords(std::string_view first, std::string_view second);

// The number `text` writes in decimal digits of any script ("42", "４２", "٤٢"), as a regular
// expression's \d matches them; std::nullopt for an empty text, anything else in it (a sign,
// white space, invalid UTF-8) or a value beyond the 64-bit range.
std::optional<std::int64_t> decimalValue(std::string_view text);

// Whether `text` holds a control character (Unicode category Cc: U+0000-U+001F, DEL and
// U+0080-U+009F), which no name, identifier or line of display text has.
bool hasControlCharacter(std::string_view text);

// `text` without its NUL bytes. Text from outside (a "\u0000" in JSON) may hold them; they are
// in no text a reader is shown, and a reader that stops at the first one loses the rest.
std::string withoutNul(std::string text);

// `text` as it may be shown to a reader: each control character except line feed and tab, and
// each character that reorders text around it (the bidirectional embeddings, overrides, isolates
// and marks: U+061C, U+200E, U+200F, U+202A-U+202E, U+2066-U+2069), written out as "\u{XXXX}"
// with at least four upper-case hexadecimal digits; each invalid UTF-8 sequence as U+FFFD.
// "a\x1bb" gives "a\u{001B}b". A name shown this way can neither move the text after it nor
// drive a terminal.
std::string withVisibleControls(std::string_view text);

// withVisibleControls on one line, with line feeds and tabs as spaces: a name shown in a title or
// a row, which a line break would split.
std::string withVisibleControlsOnOneLine(std::string_view text);

// `text` as one line of valid UTF-8: each control character (line breaks, tabs and NUL included)
// a space, each invalid sequence U+FFFD. A line from a recogniser or a child process that holds
// them would otherwise break the line-per-line files it is written to.
std::string withControlsAsSpaces(std::string_view text);

// `text` with "&", "<" and ">" as the character references "&amp;", "&lt;" and "&gt;": text that a
// reader of markup (a notification body, a WebVTT cue) must take as it stands.
std::string escapedMarkup(std::string_view text);

// `text` as one segment of a URL's path: every byte but ASCII letters, digits, "-", ".", "_" and
// "~" written as "%XX" (upper-case hexadecimal), so that a "/", "?", "#", ":" or blank in a name
// stays part of the name. "a b/c?" gives "a%20b%2Fc%3F".
std::string percentEncoded(std::string_view text);

// `path` with each "/"-separated part percentEncoded and the separators kept: "org/a b" gives
// "org/a%20b".
std::string percentEncodedPath(std::string_view path);

// Whether `text` is well-formed UTF-8: no stray continuation or truncated
// sequences, no overlong forms, no surrogates, nothing above U+10FFFF.
bool isValidUtf8(std::string_view text);

// `text` with each invalid UTF-8 sequence (a stray or truncated one, an overlong form, a
// surrogate) replaced by one U+FFFD; valid text comes back unchanged. The bytes of an unfinished
// character at the end become one U+FFFD.
std::string replacingInvalidUtf8(std::string_view text);

// `text` without a character cut off at its end (a lead byte followed by fewer continuation bytes
// than it announces), as when a byte stream stops mid-character; any other text comes back whole.
std::string_view withoutUnfinishedCharacter(std::string_view text);

// The most bytes kept of a text from outside (a server's reply, a name read from a file) where it
// is stored, shown, notified or logged: enough for any real message, never a whole reply.
inline constexpr std::size_t kMaxOutsideTextBytes = 4096;

// `text` when it has at most `maxBytes` bytes; otherwise its first `maxBytes` bytes or fewer, cut
// on a UTF-8 character boundary, followed by "…".
std::string boundedText(std::string_view text, std::size_t maxBytes = kMaxOutsideTextBytes);

} // namespace velnote::platform
