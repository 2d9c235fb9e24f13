#include "processing/transcription/TranscriptFileWriter.h"

#include "platform/fs/Files.h"
#include "platform/text/Characters.h"
#include "platform/text/Whitespace.h"
#include "session/folder/TranscriptVersionStore.h"

namespace velnote {
namespace {

// The bytes of the line break `text` starts with that are not one control character: CR LF, and
// the line and paragraph separators; 0 for none.
std::size_t breakLength(std::string_view text) {
    if (text.starts_with("\r\n"))
        return 2;
    return text.starts_with("\xE2\x80\xA8") || text.starts_with("\xE2\x80\xA9") ? 3 : 0;
}

} // namespace

SessionTranscriptionOutput TranscriptFileWriter::write(const std::filesystem::path& sessionDir,
                                                       const std::vector<TranscriptEntry>& entries,
                                                       const std::vector<std::string>& rawTexts) const {
    return write(platform::OpenFolder::require(sessionDir), entries, rawTexts);
}

SessionTranscriptionOutput TranscriptFileWriter::write(const platform::OpenFolder& session,
                                                       const std::vector<TranscriptEntry>& entries,
                                                       const std::vector<std::string>& rawTexts) const {
    std::string transcript;
    for (const auto& entry : entries)
        transcript += singleLine(entry.line) + "\n";
    TranscriptVersionStore::archiveCurrent(session, transcript, clock_);
    session.writeFileAtomically("transcript.txt", transcript);

    std::string joined;
    for (std::size_t i = 0; i < rawTexts.size(); ++i)
        joined += (i == 0 ? "" : "\n") + rawTexts[i];
    std::string raw = platform::trimWhitespace(joined);
    if (!raw.empty())
        raw += "\n";
    session.writeFileAtomically("transcript.raw.txt", raw);

    return {session.pathOf("transcript.txt"), std::nullopt, std::nullopt};
}

std::string TranscriptFileWriter::singleLine(std::string_view line) {
    std::string out;
    out.reserve(line.size());
    for (std::size_t i = 0; i < line.size();) {
        if (const std::size_t length = breakLength(line.substr(i)); length > 0) {
            out += ' ';
            i += length;
        } else {
            out += line[i++];
        }
    }
    return platform::withControlsAsSpaces(out);
}

} // namespace velnote
