#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace velnote {

// The texts of the live transcript: pure functions, callable from any thread.

// The time prefix of a line: "[mm:ss] " from the whole seconds elapsed since the recording
// started; minutes go on past 59 ("[60:00] ", "[100:00] "). A negative time counts as zero.
std::string liveTimePrefix(std::chrono::steady_clock::duration elapsed);

// Where `line` goes among `lines` kept in the order they were spoken: after every line with the
// same or an earlier time prefix. The two channels' results arrive in any order (the system audio's
// "[01:57]" after the microphone's "[02:01]"); a line without a prefix stays where it was put, and
// nothing is moved before it.
std::size_t spokenOrderPosition(const std::vector<std::string>& lines, std::string_view line);

// Whether an interim text is worth showing: at least two characters before trimming, and after
// trimming something other than the marks ".,。、?!？！".
bool shouldAcceptInterimText(std::string_view text);

// The texts of one pass's segments as one: each trimmed, empty ones and the model's marks for what
// is not speech ("[BLANK_AUDIO]", "[Music]") left out, parted as words are (platform::joinedAsWords:
// by a space, but none inside Chinese or Japanese, where a segment may end mid-sentence).
std::string joinedSegmentTexts(const std::vector<std::string>& texts);

// The channels' interim texts, empty ones left out, joined by " / ".
std::string joinedInterimTexts(const std::string& micText, const std::string& sysText);

// The lines joined by "\n", cut to their last `maxCharacters` characters (the cut may fall inside
// a line).
std::string transcriptTail(const std::vector<std::string>& lines, std::size_t maxCharacters);

} // namespace velnote
