#include "engine/speech/models/CheckpointDownload.h"

#include "engine/foundation/FileLock.h"
#include "engine/foundation/HubError.h"
#include "engine/speech/WhisperError.h"
#include "platform/fs/Files.h"
#include "platform/logging/EngineLogging.h"
#include "platform/ml/convert/ConversionError.h"
#include "platform/ml/convert/ModelConverter.h"
#include "platform/ml/model/ModelWriter.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

namespace vocalith {

namespace fs = std::filesystem;
using basalith::DownloadProgress;
using basalith::HubClient;
using basalith::HubError;
using basalith::HubFile;
using velnote::platform::ml::ConversionError;

namespace {

constexpr const char* kWeightsFile = "model.safetensors";
constexpr std::uintmax_t kMaxConfigBytes = 1024 * 1024;
// The tokenizer and configuration files together are a few megabytes.
constexpr std::int64_t kMaxSmallFileBytes = 64 * 1024 * 1024;
// The weights' size against what config.json describes: F16 or F32, give or take biases and norms.
constexpr double kSizeTolerance = 0.1;

std::string megabytes(std::int64_t bytes) {
    return std::to_string((bytes + 500'000) / 1'000'000) + " MB";
}

// The checkpoint's files as listed, every required one among them.
// The checkpoint's files out of the repository's whole listing.
std::map<std::string, HubFile> checkpointFiles(const std::vector<HubFile>& repository,
                                               const PublishedCheckpoint& checkpoint) {
    std::map<std::string, HubFile> listed;
    for (const auto& file : repository) {
        if (basalith::matchesAnyPattern(file.path, checkpointFileNames()))
            listed.emplace(file.path, file);
    }
    for (const char* required : {kWeightsFile, "config.json", "tokenizer.json"}) {
        if (!listed.contains(required))
            throw WhisperError::modelsUnavailable(checkpoint.repo + " has no " + required);
    }
    for (const auto& [path, file] : listed) {
        if (path != kWeightsFile && file.size > kMaxSmallFileBytes)
            throw WhisperError::modelsUnavailable(checkpoint.repo + " lists " + path + " at " +
                                                  megabytes(*file.size) +
                                                  ", far more than such a file holds");
    }
    return listed;
}

CheckpointSizes readSizes(const fs::path& config) {
    std::error_code error;
    const auto size = fs::file_size(config, error);
    if (error || size > kMaxConfigBytes)
        throw WhisperError::modelsUnavailable("The checkpoint's config.json is missing or too large");
    try {
        return checkpointSizes(velnote::platform::parseJson(velnote::platform::readFile(config)));
    } catch (const velnote::platform::JsonDecodeError& e) {
        throw WhisperError::modelsUnavailable("The checkpoint's config.json cannot be read: " +
                                              std::string(e.what()));
    }
}

void checkWeightsSize(const HubFile& weights, const CheckpointSizes& sizes) {
    if (!weights.size)
        return;
    const auto fits = [&](double bytesPerParameter) {
        const double expected = bytesPerParameter * static_cast<double>(sizes.parameters);
        return std::abs(static_cast<double>(*weights.size) - expected) <= kSizeTolerance * expected;
    };
    if (!fits(2) && !fits(4)) {
        throw WhisperError::modelsUnavailable(std::string(kWeightsFile) + " (" + megabytes(*weights.size) +
                                              ") does not hold the " + std::to_string(sizes.parameters) +
                                              " weights that config.json describes");
    }
}

// Bytes of `file` already on disk, complete or partly downloaded.
std::int64_t bytesPresent(const fs::path& file) {
    std::error_code error;
    for (const fs::path& candidate : {file, fs::path(file.string() + HubClient::kIncompleteSuffix)}) {
        const auto size = fs::file_size(candidate, error);
        if (!error)
            return static_cast<std::int64_t>(size);
    }
    return 0;
}

void checkFreeSpace(const fs::path& destination, std::int64_t needed) {
    const auto free = basalith::freeSpace(destination);
    if (free && *free < needed) {
        throw WhisperError::modelsUnavailable("Not enough free disk space for " +
                                              destination.filename().string() + ": it needs " +
                                              megabytes(needed) + ", and " + megabytes(*free) + " are free");
    }
}

void convert(const fs::path& source, const fs::path& destination, const basalith::ProgressCallback& progress,
             const std::stop_token& stop) {
    const auto checkpoint = velnote::platform::ml::WhisperCheckpoint::load(source);
    std::error_code ignored;
    // What stands there cannot be loaded (checked by the caller): the conversion replaces it.
    fs::remove_all(destination, ignored);
    DownloadProgress state;
    state.stage = DownloadProgress::Stage::converting;
    bool completedElsewhere = false;
    try {
        completedElsewhere = velnote::platform::ml::convertCheckpoint(
                                 checkpoint, destination,
                                 [&](std::int64_t written, std::int64_t total) {
                                     state.completedTensors = written;
                                     state.totalTensors = total;
                                     if (progress)
                                         progress(state);
                                 },
                                 stop) == velnote::platform::ml::ConversionOutcome::alreadyThere;
    } catch (const ConversionError& error) {
        // velnote-convert-model takes no variant lock: finishing the same variant first, its folder
        // stands where ours was to be renamed. Ours is removed already; the complete one serves.
        if (error.code() != ConversionError::Code::writeFailed || !isCompleteVariantFolder(destination))
            throw;
        completedElsewhere = true;
    }
    if (completedElsewhere)
        basalith::Logging::info(destination.string() + " was completed by another conversion: using it");
}

bool entryExists(const fs::path& path) {
    std::error_code ignored;
    return fs::exists(fs::symlink_status(path, ignored));
}

// The files of the checkpoint that the download is to take away when it ends: every listed one,
// but those that stood whole in the cache before it began with no download of them unfinished
// there. Those are a copy someone made, the user or another program sharing the cache.
std::vector<std::string> ownFiles(const std::map<std::string, HubFile>& listed, const fs::path& root) {
    const bool unfinished = std::ranges::any_of(listed, [&root](const auto& entry) {
        return entryExists((root / entry.first).string() + HubClient::kIncompleteSuffix);
    });
    std::vector<std::string> files;
    for (const auto& [path, file] : listed) {
        if (unfinished || !entryExists(root / path))
            files.push_back(path);
    }
    return files;
}

// The download's own files with the client's bookkeeping beside them, then each folder on their
// way, up to the repository's owner's, that is left empty. Nothing else in the cache is touched.
void removeDownload(const fs::path& root, const std::vector<std::string>& files) {
    std::error_code ignored;
    std::set<fs::path, std::greater<>> folders{root, root.parent_path()}; // the deepest first
    for (const std::string& path : files) {
        const fs::path file = root / path;
        for (const char* suffix : {"", HubClient::kIncompleteSuffix, HubClient::kLockSuffix})
            fs::remove(file.string() + suffix, ignored);
        for (fs::path folder = file.parent_path(); folder.native().size() > root.native().size();
             folder = folder.parent_path())
            folders.insert(folder);
    }
    for (const fs::path& folder : folders)
        fs::remove(folder, ignored); // only while empty
}

// Every listed file together; -1 when a size is missing, the largest count when they overflow it.
std::int64_t listedBytes(const std::map<std::string, HubFile>& listed) {
    std::int64_t total = 0;
    for (const auto& [path, file] : listed) {
        if (!file.size || *file.size < 0)
            return -1;
        total = *file.size > INT64_MAX - total ? INT64_MAX : total + *file.size;
    }
    return total;
}

// Where the download starts from: nothing fetched yet, then each file already on disk, whole or in
// part, which the transfers that follow do not report unless they fetch it. A whole file is named
// with its bytes before it counts as completed, never both at once.
void reportStart(const std::map<std::string, HubFile>& listed, const fs::path& root,
                 const basalith::ProgressCallback& progress) {
    DownloadProgress state;
    state.totalFiles = static_cast<std::int64_t>(listed.size());
    progress(state);
    for (const auto& [path, file] : listed) {
        const std::int64_t present = bytesPresent(root / path);
        if (present == 0)
            continue;
        state.currentFile = path;
        state.currentFileBytes = present;
        state.currentFileTotalBytes = file.size.value_or(-1);
        progress(state);
        if (file.size == present)
            ++state.completedFiles;
    }
    state.currentFile.clear();
    progress(state);
}

// Sets `ownFilesOut` to what the download is to remove once the listing is known.
void fetchAndConvert(const HubClient& client, const PublishedCheckpoint& checkpoint,
                     const fs::path& destination, const basalith::ProgressCallback& reportProgress,
                     const std::stop_token& stop, std::vector<std::string>& ownFilesOut) {
    // Listed once: both transfers below work from this listing.
    const std::vector<HubFile> repository = client.listFileEntries(checkpoint.repo, kRevision, {}, stop);
    const auto listed = checkpointFiles(repository, checkpoint);
    ownFilesOut = ownFiles(listed, client.localRepoLocation(checkpoint.repo));
    // The transfers below each see part of the download: their reports carry the whole size.
    const std::int64_t totalBytes = listedBytes(listed);
    const basalith::ProgressCallback progress = [&](const DownloadProgress& report) {
        if (!reportProgress)
            return;
        DownloadProgress stamped = report;
        if (stamped.stage == DownloadProgress::Stage::downloading)
            stamped.totalBytes = totalBytes;
        reportProgress(stamped);
    };
    reportStart(listed, client.localRepoLocation(checkpoint.repo), progress);
    std::vector<std::string> smallFiles;
    for (const auto& [path, file] : listed) {
        if (path != kWeightsFile)
            smallFiles.push_back(path);
    }
    const fs::path root = client.snapshot(checkpoint.repo, kRevision, repository, smallFiles, progress, stop);
    const CheckpointSizes sizes = readSizes(root / "config.json");
    const HubFile& weights = listed.at(kWeightsFile);
    checkWeightsSize(weights, sizes);
    const std::int64_t weightBytes = weights.size.value_or(checkpoint.downloadBytes);
    checkFreeSpace(destination, std::max<std::int64_t>(0, weightBytes - bytesPresent(root / kWeightsFile)) +
                                    sizes.convertedBytes);

    std::vector<std::string> files;
    for (const auto& [path, file] : listed)
        files.push_back(path);
    basalith::Logging::debug("Downloading checkpoint " + checkpoint.repo + "...");
    client.snapshot(checkpoint.repo, kRevision, repository, files, progress, stop);
    basalith::Logging::debug("Converting " + checkpoint.repo + " into " + destination.string());
    convert(root, destination, progress, stop);
}

} // namespace

bool isCompleteVariantFolder(const fs::path& folder) {
    std::error_code error;
    for (const char* model :
         {velnote::platform::ml::kMelSpectrogramFolder, velnote::platform::ml::kAudioEncoderFolder,
          velnote::platform::ml::kTextDecoderFolder}) {
        if (!fs::is_regular_file(folder / model / velnote::platform::ml::kModelFileName, error))
            return false;
    }
    for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        if (basalith::isCacheBookkeeping(it->path().filename().string()))
            return false;
    }
    return !error;
}

// The folders on the way to `folder` that do not exist yet, innermost first.
std::vector<fs::path> missingFolders(const fs::path& folder) {
    std::vector<fs::path> missing;
    std::error_code error;
    for (fs::path at = folder; !at.empty() && at != at.parent_path() && !fs::exists(at, error);
         at = at.parent_path())
        missing.push_back(at);
    return missing;
}

fs::path downloadAndConvert(const HubClient& client, const PublishedCheckpoint& checkpoint,
                            const fs::path& destination, const basalith::ProgressCallback& progress,
                            const std::stop_token& stop) {
    const auto created = missingFolders(destination.parent_path());
    std::error_code ignored;
    try {
        velnote::platform::createDirectories(destination.parent_path()); // 0700, as every folder of ours
    } catch (const fs::filesystem_error&) {
        // The lock file or the converter names the folder that cannot be made.
    }
    const fs::path download = client.localRepoLocation(checkpoint.repo);
    const auto removeCreated = [&] {
        for (const auto& folder : created)
            fs::remove(folder, ignored); // only while empty
    };
    try {
        // One conversion of a variant at a time, across threads and processes; a waiter finds it done.
        basalith::FileLock lock = basalith::FileLock::acquire(
            destination.parent_path() / ("." + destination.filename().string() + ".lock"), stop);
        struct Unlock {
            basalith::FileLock& lock;
            ~Unlock() { lock.removeFile(); }
        } unlock{lock};
        // What a conversion killed mid-way left is gigabytes nobody would ever remove.
        velnote::platform::ml::removeAbandonedConversions(destination);
        if (isCompleteVariantFolder(destination))
            return destination;
        // The download goes while the lock is held: the next caller fetches into the same folder.
        std::vector<std::string> own;
        try {
            fetchAndConvert(client, checkpoint, destination, progress, stop, own);
        } catch (const HubError&) {
            // What arrived stays for the next call to continue; the client restarts what it cannot trust.
            throw;
        } catch (const ConversionError& error) {
            if (error.code() == ConversionError::Code::cancelled)
                throw HubError(HubError::Kind::cancelled,
                               "the conversion of " + checkpoint.repo + " was stopped");
            removeDownload(download, own);
            throw WhisperError::modelsUnavailable("Cannot convert " + checkpoint.repo + ": " + error.what());
        } catch (...) {
            removeDownload(download, own);
            throw;
        }
        removeDownload(download, own);
    } catch (...) {
        removeCreated();
        throw;
    }
    return destination;
}

} // namespace vocalith
