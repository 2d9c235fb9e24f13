#pragma once

// Earlier transcripts of a session, kept in its "transcript_versions" folder. Before a new
// transcript replaces "transcript.txt", archiveCurrent() copies the current one there under the
// UTC time ("2025-01-31T09-15-00Z.txt", with "transcript.raw.txt" beside it as
// "2025-01-31T09-15-00Z.raw.txt"; "_2" ... when taken), so a worse retry never costs the good
// transcript. Nothing here is ever renamed or overwritten, nor deleted but the copy of an archive
// that failed.

#include "platform/concurrency/SystemClock.h"
#include "platform/fs/OpenFolder.h"
#include "session/folder/SummaryVersion.h"

#include <filesystem>
#include <string>
#include <vector>

namespace velnote {

struct TranscriptVersion {
    std::filesystem::path url; // the archived "transcript.txt"
    SummaryVersion::Time createdAt{};

    // The archive's date in the user's locale.
    std::string label() const { return SummaryVersion::displayDate(createdAt); }
    bool operator==(const TranscriptVersion&) const = default;
};

class TranscriptVersionStore {
  public:
    TranscriptVersionStore() = delete;

    // Copies "transcript.txt" (and "transcript.raw.txt", when present) into "transcript_versions"
    // under the time `clock.wallNow()`, unless there is no transcript or it already reads
    // `replacement`, as new files only the owner may read. Throws std::system_error when the
    // transcript cannot be kept, or the disk has no room for its raw transcript
    // (SummaryVersionStore::archiveBeside), platform::SymbolicLinkError when the session folder,
    // "transcript.txt" or "transcript_versions" is a symbolic link (nothing is read or written
    // through one); a raw transcript that cannot be copied otherwise is logged and skipped.
    static void archiveCurrent(const std::filesystem::path& sessionDir, const std::string& replacement,
                               const platform::Clock& clock = platform::SystemClock::shared());
    // The same in the open session folder `session`, every file reached relative to it.
    static void archiveCurrent(const platform::OpenFolder& session, const std::string& replacement,
                               const platform::Clock& clock = platform::SystemClock::shared());

    // The archived transcripts, newest first (an archive whose name is no time counts by its
    // modification time); symbolic links among them are skipped. Never throws; a folder that
    // cannot be listed, or a session folder or "transcript_versions" that is a symbolic link,
    // gives none (logged).
    static std::vector<TranscriptVersion> archivedTranscripts(const std::filesystem::path& sessionDir);
};

} // namespace velnote
