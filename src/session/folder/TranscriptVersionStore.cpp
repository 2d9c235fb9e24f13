#include "session/folder/TranscriptVersionStore.h"

#include "platform/fs/Files.h"
#include "platform/fs/OpenFolder.h"
#include "session/VelnoteLogger.h"
#include "session/folder/SessionFolder.h"
#include "session/folder/SummaryVersionStore.h"

#include <algorithm>

namespace velnote {
namespace fs = std::filesystem;

namespace {

const char* const kTranscript = "transcript.txt";
const char* const kRawTranscript = "transcript.raw.txt";
const char* const kTranscriptVersions = "transcript_versions";
const char* const kRawSuffix = ".raw";

bool reads(const platform::OpenFolder& session, const std::string& text) {
    try {
        return session.readFile(kTranscript, text.size() + 1) == text;
    } catch (const platform::SymbolicLinkError&) {
        throw;
    } catch (const std::exception&) {
        return false; // larger, or unreadable: the copy below tells
    }
}

SummaryVersion::Time dateOf(const fs::path& file) {
    if (const auto stamped = SummaryVersionStore::parseArchiveStamp(file.stem().string()))
        return SummaryVersion::Time(*stamped);
    if (const auto modified = platform::modificationDate(file))
        return std::chrono::time_point_cast<std::chrono::microseconds>(*modified);
    return SummaryVersion::kDistantPast;
}

} // namespace

void TranscriptVersionStore::archiveCurrent(const fs::path& sessionDir, const std::string& replacement,
                                            const platform::Clock& clock) {
    archiveCurrent(platform::OpenFolder::require(sessionDir), replacement, clock);
}

void TranscriptVersionStore::archiveCurrent(const platform::OpenFolder& session,
                                            const std::string& replacement, const platform::Clock& clock) {
    if (!session.contains(kTranscript) || reads(session, replacement))
        return;
    const platform::OpenFolder versions = session.createFolder(kTranscriptVersions);
    const std::string target = SummaryVersionStore::unusedName(
        versions, SummaryVersionStore::archiveStamp(clock.wallNow()) + ".txt");
    session.copyToNewFile(kTranscript, versions, target);
    if (session.contains(kRawTranscript))
        SummaryVersionStore::archiveBeside(session, kRawTranscript, versions, target,
                                           fs::path(target).stem().string() + kRawSuffix + ".txt",
                                           "TranscriptVersionStore: failed to archive the raw transcript");
}

std::vector<TranscriptVersion> TranscriptVersionStore::archivedTranscripts(const fs::path& sessionDir) {
    const fs::path versions = sessionDir / kTranscriptVersions;
    if (!platform::entryExists(versions))
        return {};
    try {
        SessionFolder::refuseLinks(sessionDir, kTranscriptVersions);
    } catch (const std::system_error& e) {
        VelnoteLogger::app().error("TranscriptVersionStore: {}", e.what());
        return {};
    }
    std::error_code ec;
    const auto files = platform::listDirectory(versions, platform::HiddenEntries::skip, ec);
    if (ec) {
        VelnoteLogger::app().error("TranscriptVersionStore: failed to list versions directory: {}",
                                   ec.message());
        return {};
    }
    std::vector<TranscriptVersion> archived;
    for (const auto& file : files) {
        if (file.extension() == ".txt" && !file.stem().string().ends_with(kRawSuffix) &&
            !platform::isSymbolicLink(file))
            archived.push_back({file, dateOf(file)});
    }
    std::stable_sort(archived.begin(), archived.end(),
                     [](const auto& a, const auto& b) { return a.createdAt > b.createdAt; });
    return archived;
}

} // namespace velnote
