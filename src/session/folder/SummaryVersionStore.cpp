#include "session/folder/SummaryVersionStore.h"

#include "platform/fs/Files.h"
#include "platform/fs/OpenFolder.h"
#include "platform/json/IsoDate.h"
#include "platform/text/Uuid.h"
#include "session/VelnoteLogger.h"
#include "session/folder/SessionFolder.h"

#include <algorithm>

namespace velnote {
namespace fs = std::filesystem;
using platform::Json;

namespace {

const char* const kSummary = "summary.md";
const char* const kRunConfig = "summary_config.json";
const char* const kSummaryVersions = "summary_versions";
// A run configuration is a few hundred bytes; a larger file is damaged.
constexpr std::size_t kMaxRunConfigBytes = 1024 * 1024;

// `wanted` when `taken` says it is free, else the first free "<base>_<n><ext>", else a UUID.
template <class Taken> std::string firstFreeName(const fs::path& wanted, const Taken& taken) {
    if (!taken(wanted.string()))
        return wanted.string();
    const std::string base = wanted.stem().string();
    const std::string ext = wanted.extension().string();
    for (int n = 2; n <= 999; ++n) {
        std::string candidate = base + "_" + std::to_string(n) + ext;
        if (!taken(candidate))
            return candidate;
    }
    return base + "_" + platform::Uuid::random().toString() + ext;
}

} // namespace

fs::path SummaryVersionStore::unusedPath(const fs::path& wanted) {
    const fs::path folder = wanted.parent_path();
    return folder / firstFreeName(wanted.filename(), [&](const std::string& name) {
               return platform::entryExists(folder / name);
           });
}

std::string SummaryVersionStore::unusedName(const platform::OpenFolder& folder, const std::string& wanted) {
    return firstFreeName(wanted, [&](const std::string& name) { return folder.contains(name); });
}

namespace {

SummaryVersion::Time toVersionTime(platform::FileTime time) {
    return std::chrono::time_point_cast<std::chrono::microseconds>(time);
}

SummaryVersion::Time modificationTimeOr(const fs::path& file) {
    if (const auto modified = platform::modificationDate(file))
        return toVersionTime(*modified);
    VelnoteLogger::app().error("SummaryVersionStore: failed to get attributes of {}: {}",
                               file.filename().string(), "cannot examine the file");
    return SummaryVersion::kDistantPast;
}

std::optional<SummaryRunConfig> loadRunConfig(const fs::path& file) {
    if (!platform::entryExists(file))
        return std::nullopt;
    std::string bytes;
    try {
        bytes = platform::readRegularFile(file, kMaxRunConfigBytes, platform::Links::refuse);
    } catch (const std::exception& e) {
        VelnoteLogger::app().error("SummaryVersionStore: failed to read config {}: {}",
                                   file.filename().string(), e.what());
        return std::nullopt;
    }
    try {
        return platform::decode<SummaryRunConfig>(platform::parseJson(bytes));
    } catch (const std::exception& e) {
        VelnoteLogger::app().error("SummaryVersionStore: failed to decode config {}: {}",
                                   file.filename().string(), e.what());
        return std::nullopt;
    }
}

// Whether `sessionDir` or its `entry` is a symbolic link, logged: nothing is listed through one.
bool linkIn(const fs::path& sessionDir, const fs::path& entry) {
    try {
        SessionFolder::refuseLinks(sessionDir, entry);
        return false;
    } catch (const std::system_error& e) {
        VelnoteLogger::app().error("SummaryVersionStore: {}", e.what());
        return true;
    }
}

} // namespace

std::string SummaryVersionStore::archiveStamp(std::chrono::system_clock::time_point time) {
    std::string stamp = platform::formatIsoDate(time);
    std::replace(stamp.begin(), stamp.end(), ':', '-');
    return stamp;
}

std::optional<std::chrono::sys_seconds> SummaryVersionStore::parseArchiveStamp(std::string_view name) {
    // "2025-01-31T09-15-00Z": the ISO form with "-" for ":" and always "Z".
    if (name.size() != 20 || name[13] != '-' || name[16] != '-' || name.back() != 'Z')
        return std::nullopt;
    std::string iso(name);
    iso[13] = ':';
    iso[16] = ':';
    return platform::parseIsoDate(iso);
}

std::unique_lock<std::mutex> SummaryVersionStore::lockLatest() {
    static std::mutex latest;
    return std::unique_lock(latest);
}

void SummaryVersionStore::archiveCurrent(const fs::path& sessionDir, const platform::Clock& clock) {
    archiveCurrent(platform::OpenFolder::require(sessionDir), clock);
}

void SummaryVersionStore::archiveCurrent(const platform::OpenFolder& session, const platform::Clock& clock) {
    if (!session.contains(kSummary))
        return;
    if (session.isLink(kSummary))
        throw platform::SymbolicLinkError(session.pathOf(kSummary));
    const platform::OpenFolder versions = session.createFolder(kSummaryVersions);
    const std::string target = unusedName(versions, archiveStamp(clock.wallNow()) + ".md");
    session.copyToNewFile(kSummary, versions, target);
    if (session.contains(kRunConfig))
        archiveBeside(session, kRunConfig, versions, target,
                      fs::path(target).replace_extension(".json").string(),
                      "SummaryVersionStore: failed to archive config");
}

void SummaryVersionStore::archiveBeside(const platform::OpenFolder& session, const std::string& file,
                                        const platform::OpenFolder& versions, const std::string& archived,
                                        const std::string& name, std::string_view what) {
    try {
        session.copyToNewFile(file, versions, name);
    } catch (const std::system_error& e) {
        if (platform::isOutOfSpace(e.code())) {
            std::error_code ignored;
            versions.removeFile(archived, ignored);
            throw;
        }
        VelnoteLogger::app().error("{}: {}", what, e.what());
    }
}

std::vector<SummaryVersion> SummaryVersionStore::allVersions(const fs::path& sessionDir) {
    std::vector<SummaryVersion> result;
    const fs::path summary = sessionDir / kSummary;
    if (linkIn(sessionDir, {}))
        return result;
    if (platform::entryExists(summary) && !linkIn(sessionDir, kSummary)) {
        result.push_back(
            {summary, modificationTimeOr(summary), true, loadRunConfig(sessionDir / kRunConfig)});
    }
    const fs::path versions = sessionDir / kSummaryVersions;
    if (!platform::entryExists(versions) || linkIn(sessionDir, kSummaryVersions))
        return result;

    std::vector<SummaryVersion> archived;
    std::error_code ec;
    for (const auto& file : platform::listDirectory(versions, platform::HiddenEntries::skip, ec)) {
        if (file.extension() != ".md" || platform::isSymbolicLink(file))
            continue;
        const std::string base = file.stem().string();
        const auto stamped = parseArchiveStamp(base);
        archived.push_back({file, stamped ? SummaryVersion::Time(*stamped) : modificationTimeOr(file), false,
                            loadRunConfig(versions / (base + ".json"))});
    }
    if (ec) {
        VelnoteLogger::app().error("SummaryVersionStore: failed to list versions directory: {}",
                                   ec.message());
        return result;
    }
    std::stable_sort(archived.begin(), archived.end(), [](const SummaryVersion& a, const SummaryVersion& b) {
        return a.createdAt > b.createdAt;
    });
    result.insert(result.end(), archived.begin(), archived.end());
    return result;
}

void SummaryVersionStore::saveRunConfig(const SummaryRunConfig& config, const fs::path& sessionDir) {
    try {
        saveRunConfig(config, platform::OpenFolder::require(sessionDir));
    } catch (const std::exception& e) {
        VelnoteLogger::app().error("SummaryVersionStore: failed to save run config: {}", e.what());
    }
}

void SummaryVersionStore::saveRunConfig(const SummaryRunConfig& config, const platform::OpenFolder& session) {
    try {
        session.writeFileAtomically(kRunConfig, platform::toCompactJson(Json(config)));
    } catch (const std::exception& e) {
        VelnoteLogger::app().error("SummaryVersionStore: failed to save run config: {}", e.what());
    }
}

} // namespace velnote
