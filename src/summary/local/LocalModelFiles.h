#pragma once

#include "summary/core/SummaryRequests.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

// Turns a local model (a known GGUF file name such as "Qwen2.5-7B-Instruct-Q4_K_M.gguf", or the
// earlier id it maps from, see localSummaryModelFile) into a GGUF file on disk: a custom path
// the user gave, the model folders, two older folders whose files are copied over, or a download
// from the model hub. A file enters the persistent folder only whole: copied to a temporary name
// beside it, then renamed, or downloaded by the store's fetch, which keeps a file only once its
// content is the one the hub names; a download must also start with the GGUF magic.
namespace velnote::LlamaSummarizationPipeline {

// Where a known model's file lies on the model hub.
struct ModelSource {
    std::string hubBaseURL; // without a trailing "/"
    std::string repository; // "publisher/repository"
    std::string fileName;
};

// The bytes of a model download so far and its whole size (-1 while unknown).
using ModelFetchProgress = std::function<void(std::int64_t received, std::int64_t total)>;

// Fetches `source` into `destination`: refused before anything is written when the disk cannot
// hold it, continued where an earlier call stopped, and given its name only when its content is
// the one the hub names. Throws on failure (platform::CancellationError once stop is requested).
using ModelFetch = std::function<void(const ModelSource& source, const std::filesystem::path& destination,
                                      const ModelFetchProgress& progress, std::stop_token stop)>;

// Where models are looked for and fetched from.
struct LocalModelStore {
    std::optional<std::filesystem::path> persistent; // stored, copied and downloaded here
    std::optional<std::filesystem::path> cache;      // searched only
    std::vector<std::filesystem::path> legacy;       // searched and copied from, in this order
    std::string hubBaseURL;                          // the model hub, without a trailing "/"
    // Whether a known model missing on disk is fetched from the hub, and how (absent: it is not).
    bool download = false;
    ModelFetch fetch{};
    ModelFetchProgress progress{}; // hears a download's bytes

    // "Models" in the application's data and cache folders (absent when they cannot be located),
    // "Documents/Velnote/models" and ".cache/Velnote/models" in the home folder, the public hub,
    // and the fetch installed by installModelFetch (downloads allowed once one is installed).
    static LocalModelStore standard();
    // The application's download of model files, which this library cannot make itself (the
    // hub client stands above it). Installed once at start-up, before any summary runs.
    static void installModelFetch(ModelFetch fetch, ModelFetchProgress progress = {});
};

// The model file for `model`: the trimmed custom path when a file exists there; else the first
// accepted file name in the persistent folder, then the cache folder; else a legacy file copied
// into the persistent folder; else a download when the store allows one. Throws
// NativeSummarizationError (storageDirectoryUnavailable, modelFileMissing for a custom path of a
// model with no download entry, noModelSpec, modelNotDownloaded, modelDownloadFailed,
// modelNotFound),
// std::filesystem::filesystem_error or std::system_error for a file that cannot be made, what
// the fetch throws, and platform::CancellationError.
std::filesystem::path resolveModelPath(const std::string& model, const std::optional<std::string>& customPath,
                                       std::stop_token stop = {},
                                       const LocalModelStore& store = LocalModelStore::standard());

// The model file for `model` already on disk, without copying or downloading anything: the trimmed
// custom path when a file exists there, else the first accepted file name in the persistent
// folder, then the cache folder. std::nullopt when there is none (or no folder can be located).
std::optional<std::filesystem::path>
findModelFile(const std::string& model, const std::optional<std::string>& customPath,
              const LocalModelStore& store = LocalModelStore::standard());

// The downloadable file of a known model (its file name or earlier id, exact and case-sensitive);
// std::nullopt for any other.
std::optional<ModelSpec> modelSpec(const std::string& model, const std::string& hubBaseURL);
// Where that file lies on the hub; std::nullopt for an unknown id.
std::optional<ModelSource> modelSource(const std::string& model, const std::string& hubBaseURL);

// The size of a known model's download, about; std::nullopt for an unknown model.
std::optional<std::int64_t> modelDownloadBytes(const std::string& model);

// True when `modelFile` is the file a download of `model` writes into the store's persistent
// folder (and not a custom path, a copy or a file found elsewhere).
bool isDownloadedModelFile(const std::string& model, const std::filesystem::path& modelFile,
                           const LocalModelStore& store);

// The file names accepted for `model`, in the order they are tried; an unknown model gets those of
// "Qwen2.5-7B-Instruct-Q4_K_M.gguf".
std::vector<std::string> candidateModelFileNames(const std::string& model);

// Copies `legacyFile` into `directory` (created when missing) under its own name unless a file of
// that name is there already; returns the file in `directory`. The legacy file stays.
std::filesystem::path migrateLegacyModelIfNeeded(const std::filesystem::path& legacyFile,
                                                 const std::filesystem::path& directory);

// The model's file in `directory`, downloaded through `store.fetch` when missing. Throws
// NativeSummarizationError (noModelSpec, modelDownloadFailed: no fetch, or not a GGUF file, which
// is removed) and what the fetch throws.
std::filesystem::path downloadModelIfNeeded(const std::string& model, const std::filesystem::path& directory,
                                            std::stop_token stop, const LocalModelStore& store);

} // namespace velnote::LlamaSummarizationPipeline
