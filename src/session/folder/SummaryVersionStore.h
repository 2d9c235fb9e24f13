#pragma once

// Earlier summaries of a session, kept in its "summary_versions" folder.
// Before a new "summary.md" replaces the current one, archiveCurrent() copies
// the current summary and its "summary_config.json" there under the UTC time
// ("2025-01-31T09-15-00Z.md" and ".json", "_2" ... "_999" or "_<UUID>" when
// taken). Nothing is ever deleted or renamed here but the copy of an archive
// that failed, and nothing is locked: a copy never replaces an existing file,
// so two archives cannot overwrite each other.

#include "platform/concurrency/SystemClock.h"
#include "platform/fs/OpenFolder.h"
#include "session/folder/SummaryRunConfig.h"
#include "session/folder/SummaryVersion.h"

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velnote {

class SummaryVersionStore {
  public:
    SummaryVersionStore() = delete;

    // Copies "summary.md" (and "summary_config.json", when present) into
    // "summary_versions" under the time `clock.wallNow()`, as new files only
    // the owner may read. Does nothing without a "summary.md". Throws
    // platform::SymbolicLinkError when the session folder, "summary.md" or
    // "summary_versions" is a symbolic link, std::system_error when the folder
    // cannot be created or the summary cannot be copied, or the disk has no room
    // for its configuration (as archiveBeside); a configuration that cannot be
    // copied otherwise (a link, its name taken) is logged and skipped.
    static void archiveCurrent(const std::filesystem::path& sessionDir,
                               const platform::Clock& clock = platform::SystemClock::shared());
    // The same in the open session folder `session`, every file reached relative to it.
    static void archiveCurrent(const platform::OpenFolder& session,
                               const platform::Clock& clock = platform::SystemClock::shared());

    // Held in this process by each writer of a session's "summary.md" (the summary step, a
    // summary window's save) from its look at the file to its write, so that none writes over a
    // text it has not seen. One for every session: each holds it for a few file operations.
    static std::unique_lock<std::mutex> lockLatest();

    // The current summary first, then the archived ".md" files (hidden files
    // and symbolic links skipped), newest first; equal dates keep the listing
    // order. None through a session folder, "summary.md" or "summary_versions"
    // that is a symbolic link (logged). Never throws.
    static std::vector<SummaryVersion> allVersions(const std::filesystem::path& sessionDir);

    // Copies the session's `file`, kept beside the version `archived` just copied into `versions`,
    // there as `name`. A copy the disk has no room for (platform::isOutOfSpace) removes `archived`
    // and throws, so that the caller replaces nothing and the earlier file is not lost; any other
    // failure (a link, the name taken) is logged after `what` and skipped.
    static void archiveBeside(const platform::OpenFolder& session, const std::string& file,
                              const platform::OpenFolder& versions, const std::string& archived,
                              const std::string& name, std::string_view what);

    // Writes "summary_config.json" compactly and atomically. Failures (a session
    // folder that is a symbolic link included) are logged.
    static void saveRunConfig(const SummaryRunConfig& config, const std::filesystem::path& sessionDir);
    static void saveRunConfig(const SummaryRunConfig& config, const platform::OpenFolder& session);

    // `wanted` when free, else the first free "<base>_<n><ext>" for n = 2...999,
    // else "<base>_<UUID><ext>".
    static std::filesystem::path unusedPath(const std::filesystem::path& wanted);
    // The same for the name `wanted` among the entries of `folder`.
    static std::string unusedName(const platform::OpenFolder& folder, const std::string& wanted);

    // The archive name for `time`: "yyyy-MM-ddTHH-mm-ssZ" in UTC.
    static std::string archiveStamp(std::chrono::system_clock::time_point time);
    // The time an archive name stands for, when the whole name is a stamp.
    static std::optional<std::chrono::sys_seconds> parseArchiveStamp(std::string_view name);
};

} // namespace velnote
