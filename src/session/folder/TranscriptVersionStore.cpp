#include "session/folder/TranscriptVersionStore.h"

#include "platform/fs/Files.h"
#include "session/VelnoteLogger.h"
#include "session/folder/SummaryVersionStore.h"

#include <algorithm>

namespace velnote {
namespace fs = std::filesystem;

namespace {

const char* const kTranscript = "transcript.txt";
const char* const kRawTranscript = "transcript.raw.txt";
const char* const kVersions = "transcript_versions";
const char* const kRawSuffix = ".raw";

bool entryExists(const fs::path& path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

bool reads(const fs::path& file, const std::string& text) {
    try {
        return platform::readRegularFile(file, text.size() + 1) == text;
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
    const fs::path transcript = sessionDir / kTranscript;
    if (!entryExists(transcript) || reads(transcript, replacement))
        return;
    const fs::path versions = sessionDir / kVersions;
    platform::createDirectories(versions);
    const fs::path target = SummaryVersionStore::unusedPath(
        versions / (SummaryVersionStore::archiveStamp(clock.wallNow()) + ".txt"));
    fs::copy_file(transcript, target, fs::copy_options::none);

    const fs::path raw = sessionDir / kRawTranscript;
    if (!entryExists(raw))
        return;
    std::error_code ec;
    fs::copy_file(raw, versions / (target.stem().string() + kRawSuffix + ".txt"), fs::copy_options::none, ec);
    if (ec)
        VelnoteLogger::app().error("TranscriptVersionStore: failed to archive the raw transcript: {}",
                                   ec.message());
}

std::vector<TranscriptVersion> TranscriptVersionStore::archivedTranscripts(const fs::path& sessionDir) {
    const fs::path versions = sessionDir / kVersions;
    if (!entryExists(versions))
        return {};
    std::error_code ec;
    const auto files = platform::listDirectory(versions, platform::HiddenEntries::skip, ec);
    if (ec) {
        VelnoteLogger::app().error("TranscriptVersionStore: failed to list versions directory: {}",
                                   ec.message());
        return {};
    }
    std::vector<TranscriptVersion> archived;
    for (const auto& file : files) {
        if (file.extension() == ".txt" && !file.stem().string().ends_with(kRawSuffix))
            archived.push_back({file, dateOf(file)});
    }
    std::stable_sort(archived.begin(), archived.end(),
                     [](const auto& a, const auto& b) { return a.createdAt > b.createdAt; });
    return archived;
}

} // namespace velnote
