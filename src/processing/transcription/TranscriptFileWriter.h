#pragma once

#include "platform/concurrency/SystemClock.h"
#include "platform/fs/OpenFolder.h"
#include "processing/transcription/SessionTranscriptionOutput.h"
#include "processing/transcription/TranscriptEntry.h"

#include <filesystem>
#include <string>
#include <vector>

namespace velnote {

// Writes a session's "transcript.txt" (one line per entry, in the given order)
// and "transcript.raw.txt" (the bare texts) in UTF-8 with LF line ends. A
// different transcript already there is first kept in "transcript_versions"
// (TranscriptVersionStore), dated by `clock`.
class TranscriptFileWriter {
  public:
    explicit TranscriptFileWriter(const platform::Clock& clock = platform::SystemClock::shared())
        : clock_(clock) {}

    // Replaces both files atomically, "transcript.txt" first; creates no folder
    // but "transcript_versions". Throws when the earlier transcript cannot be kept.
    // An entry's line is written as singleLine gives it, so that each entry
    // stays one line of text. The raw texts are joined with LF, trimmed, and end
    // in one LF unless nothing remains (then the file is empty). Throws
    // std::system_error; when the raw file fails, "transcript.txt" is already new.
    SessionTranscriptionOutput write(const std::filesystem::path& sessionDir,
                                     const std::vector<TranscriptEntry>& entries,
                                     const std::vector<std::string>& rawTexts) const;
    // The same in the open session folder `session`: every file written and archived relative to
    // it, none through a symbolic link (platform::SymbolicLinkError).
    SessionTranscriptionOutput write(const platform::OpenFolder& session,
                                     const std::vector<TranscriptEntry>& entries,
                                     const std::vector<std::string>& rawTexts) const;

    // `line` with each line break ("\r\n", LF, CR, VT, FF, U+0085, U+2028,
    // U+2029) and each other control character (NUL, tab, escape, ...) replaced
    // by one space, and each invalid UTF-8 sequence by U+FFFD: a recogniser's
    // text is shown from the file, also in a terminal it would drive.
    static std::string singleLine(std::string_view line);

  private:
    const platform::Clock& clock_;
};

} // namespace velnote
