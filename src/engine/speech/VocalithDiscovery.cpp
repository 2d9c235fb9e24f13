// The class-level operations of the engine: what this device should run, what the model repository
// offers, and the download of one variant folder through the hub client.

#include "engine/foundation/DeviceInfo.h"
#include "engine/foundation/DownloadProgress.h"
#include "engine/foundation/Helpers.h"
#include "engine/foundation/HubClient.h"
#include "engine/speech/TextFormat.h"
#include "engine/speech/Vocalith.h"
#include "engine/speech/WhisperError.h"
#include "engine/speech/models/CheckpointDownload.h"
#include "engine/speech/models/ModelUtilities.h"
#include "engine/speech/models/PublishedCheckpoints.h"
#include "platform/fs/Files.h"

#include <set>
#include <system_error>

namespace vocalith {

using basalith::HubClient;
using basalith::HubClientOptions;
using basalith::Logging;

namespace {

// Far larger than any model-support table; a file beyond it is refused unread.
constexpr std::uintmax_t kMaxConfigFileBytes = 4 * 1024 * 1024;

HubClient makeClient(const std::optional<std::filesystem::path>& downloadBase,
                     const std::optional<std::string>& token, const std::string& endpoint,
                     bool useBackgroundSession, bool offline = false) {
    return HubClient(HubClientOptions{.downloadBase = downloadBase,
                                      .token = token,
                                      .endpoint = endpoint,
                                      .useBackgroundSession = useBackgroundSession,
                                      .offline = offline});
}

// The distinct top-level folders of repository paths, in first-seen order.
std::vector<std::string> folderNames(const std::vector<std::string>& paths) {
    std::vector<std::string> folders;
    for (const auto& path : paths)
        folders.push_back(path.substr(0, path.find('/')));
    return basalith::orderedSet(folders);
}

std::string quotedList(const std::vector<std::string>& names) {
    std::string list = "[";
    for (std::size_t i = 0; i < names.size(); ++i)
        list += (i == 0 ? "\"" : ", \"") + names[i] + "\"";
    return list + "]";
}

// A download of several snapshots (one whose reports give its whole size) is described by the
// bytes of all its files, as the model status shows it: the file counts of each snapshot cover
// only that snapshot's files.
std::string describe(const basalith::DownloadProgress& progress, const basalith::DownloadTally& tally) {
    if (progress.stage == basalith::DownloadProgress::Stage::converting)
        return cFormat("Conversion progress: %lld of %lld tensors",
                       static_cast<long long>(progress.completedTensors),
                       static_cast<long long>(progress.totalTensors));
    if (progress.totalBytes >= 0) {
        const std::int64_t total = tally.totalBytes();
        return cFormat("Download progress: %lld of %lld bytes, %.1f%%%s%s",
                       static_cast<long long>(tally.bytes()), static_cast<long long>(total),
                       total > 0 ? static_cast<double>(tally.bytes()) * 100.0 / static_cast<double>(total)
                                 : 0.0,
                       progress.currentFile.empty() ? "" : ", fetching ", progress.currentFile.c_str());
    }
    return cFormat("Download progress: %lld of %lld files, %.1f%%%s%s",
                   static_cast<long long>(progress.completedFiles),
                   static_cast<long long>(progress.totalFiles), progress.fractionCompleted() * 100.0,
                   progress.currentFile.empty() ? "" : ", fetching ", progress.currentFile.c_str());
}

// The patterns a variant's folder is looked for by, in order.
std::vector<std::string> variantPatterns(const std::string& variant) {
    return {"*" + variant + "/*", "*openai*" + variant + "/*"};
}

// The variant's folder when it is on disk whole; the same patterns as a download, no network.
std::optional<std::filesystem::path> completeLocalVariant(const HubClient& local, const std::string& repo,
                                                          const std::string& variant) {
    for (const auto& pattern : variantPatterns(variant)) {
        const auto folders = folderNames(local.listFiles(repo, kRevision, {pattern}));
        if (folders.size() == 1) {
            const auto folder = local.localRepoLocation(repo) / folders.front();
            return isCompleteVariantFolder(folder) ? std::optional(folder) : std::nullopt;
        }
    }
    return std::nullopt;
}

ModelSupportConfig readModelSupportConfig(const std::filesystem::path& file) {
    std::error_code error;
    const auto size = std::filesystem::file_size(file, error);
    if (error)
        throw std::system_error(error, file.string());
    if (size > kMaxConfigFileBytes)
        throw std::runtime_error(file.string() + " is larger than " + std::to_string(kMaxConfigFileBytes) +
                                 " bytes");
    return modelSupportConfigFromJson(velnote::platform::parseJson(velnote::platform::readFile(file)));
}

} // namespace

std::string Vocalith::deviceName() {
    return basalith::DeviceInfo::current().hwModel;
}

ModelSupport Vocalith::recommendedModels() {
    const std::string device = deviceName();
    Logging::debug("Running on", device);
    return Constants::fallbackModelSupportConfig().modelSupport(device);
}

ModelSupport Vocalith::recommendedRemoteModels(const std::string& repo,
                                               const std::optional<std::filesystem::path>& downloadBase,
                                               const std::optional<std::string>& token,
                                               const std::string& remoteConfigName,
                                               const std::string& endpoint) {
    return fetchModelSupportConfig(repo, downloadBase, token, remoteConfigName, endpoint)
        .modelSupport(deviceName());
}

ModelSupportConfig Vocalith::fetchModelSupportConfig(const std::string& repo,
                                                     const std::optional<std::filesystem::path>& downloadBase,
                                                     const std::optional<std::string>& token,
                                                     const std::string& remoteConfigName,
                                                     const std::string& endpoint) {
    try {
        const HubClient client = makeClient(downloadBase, token, endpoint, false);
        Logging::debug("Searching for config file matching \"" + remoteConfigName + "\" in " + repo);
        const auto files = client.listFiles(repo, kRevision, {remoteConfigName});
        if (files.empty()) {
            Logging::info("No config files found matching \"" + remoteConfigName + "\" in " + repo +
                          ", using fallback");
            return Constants::fallbackModelSupportConfig();
        }
        if (files.size() > 1) {
            Logging::info("Multiple config files found (" + std::to_string(files.size()) +
                          "): " + quotedList(files) + ". Using first matching file: " + files.front());
        }
        const auto root = client.snapshot(repo, kRevision, {files.front()});
        return readModelSupportConfig(root / files.front());
    } catch (const std::exception& error) {
        Logging::error("Fetch model support config failed with error: " + std::string(error.what()));
        return Constants::fallbackModelSupportConfig();
    }
}

std::vector<std::string>
Vocalith::fetchAvailableModels(const std::string& repo, const std::vector<std::string>& matching,
                               const std::optional<std::filesystem::path>& downloadBase,
                               const std::optional<std::string>& token, const std::string& remoteConfigName,
                               const std::string& endpoint) {
    if (repo == kDefaultModelRepo) {
        // What the engine makes from published checkpoints; no network needed to know it.
        std::set<std::string> names;
        for (const auto& checkpoint : publishedCheckpoints()) {
            const std::string folder = checkpoint.folderName();
            if (std::any_of(matching.begin(), matching.end(), [&](const std::string& pattern) {
                    return basalith::globMatches(pattern, folder);
                }))
                names.insert(folder);
        }
        return ModelUtilities::formatModelFiles({names.begin(), names.end()});
    }
    const auto supported = fetchModelSupportConfig(repo, downloadBase, token, remoteConfigName, endpoint)
                               .modelSupport(deviceName())
                               .supported();
    std::set<std::string> names;
    for (const auto& pattern : matching) {
        for (auto& name : basalith::matchingGlob(supported, pattern))
            names.insert(std::move(name));
    }
    return ModelUtilities::formatModelFiles({names.begin(), names.end()});
}

std::optional<std::filesystem::path>
Vocalith::localVariantFolder(const std::string& variant,
                             const std::optional<std::filesystem::path>& downloadBase,
                             const std::string& repo) {
    try {
        const HubClient local = makeClient(downloadBase, std::nullopt,
                                           std::string(Constants::defaultRemoteEndpoint), false, true);
        return completeLocalVariant(local, repo, variant);
    } catch (const std::exception& error) {
        Logging::debug("No local model " + variant + ": " + error.what());
        return std::nullopt;
    }
}

std::filesystem::path Vocalith::download(const std::string& variant,
                                         const std::optional<std::filesystem::path>& downloadBase,
                                         bool useBackgroundSession, const std::string& repo,
                                         const std::optional<std::string>& token, const std::string& endpoint,
                                         const basalith::ProgressCallback& progressCallback,
                                         const std::stop_token& stop) {
    basalith::DownloadTally tally;
    const auto report = [&](const basalith::DownloadProgress& progress) {
        tally.add(progress);
        Logging::debug(describe(progress, tally));
        if (progressCallback)
            progressCallback(progress);
    };
    try {
        const HubClient local = makeClient(downloadBase, token, endpoint, useBackgroundSession, true);
        if (const auto folder = completeLocalVariant(local, repo, variant)) {
            Logging::debug("Using model " + folder->string() + " as it is on disk");
            return *folder;
        }
        const HubClient client = makeClient(downloadBase, token, endpoint, useBackgroundSession);
        if (const PublishedCheckpoint* checkpoint = findPublishedCheckpoint(variant);
            checkpoint != nullptr && repo == kDefaultModelRepo) {
            return downloadAndConvert(
                client, *checkpoint, client.localRepoLocation(repo) / checkpoint->folderName(), report, stop);
        }
        const auto patterns = variantPatterns(variant);
        std::string pattern = patterns[0];
        Logging::debug("Searching for models matching \"" + pattern + "\" in " + repo);
        auto folders = folderNames(client.listFiles(repo, kRevision, {pattern}, stop));
        if (folders.size() != 1) {
            Logging::debug("Multiple models found matching \"" + pattern + "\"");
            pattern = patterns[1];
            Logging::debug("Searching for models matching \"" + pattern + "\" in " + repo);
            folders = folderNames(client.listFiles(repo, kRevision, {pattern}, stop));
            if (folders.size() != 1) {
                throw WhisperError::modelsUnavailable(
                    (folders.empty() ? "No models found matching \"" : "Multiple models found matching \"") +
                    pattern + "\" in " + repo);
            }
        }
        Logging::debug("Downloading model " + folders.front() + "...");
        const auto root = client.snapshot(repo, kRevision, {pattern}, report, stop);
        return root / folders.front();
    } catch (const std::exception& error) {
        Logging::debug(error.what());
        throw;
    }
}

} // namespace vocalith
