#include "summary/local/LocalModelFiles.h"

#include "platform/concurrency/CancellationError.h"
#include "platform/error/LastingFailure.h"
#include "platform/fs/AppFolders.h"
#include "platform/fs/Files.h"
#include "platform/text/Whitespace.h"
#include "session/VelnoteLogger.h"
#include "session/config/LocalSummaryModel.h"
#include "summary/core/NativeSummarizationError.h"

#include <array>
#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <system_error>
#include <unistd.h>

namespace velnote::LlamaSummarizationPipeline {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kModelHubURL = "https://huggingface.co";
constexpr std::string_view kGgufMagic = "GGUF";

struct KnownModel {
    std::string_view fileName;
    std::string_view publisher;
    std::string_view repository;
    std::int64_t bytes; // the file's size on the hub, about
};

constexpr std::array kKnownModels{
    KnownModel{"Qwen2.5-3B-Instruct-Q4_K_M.gguf", "bartowski", "Qwen2.5-3B-Instruct-GGUF", 1'930'000'000},
    KnownModel{"Qwen3-8B-Q4_K_M.gguf", "Qwen", "Qwen3-8B-GGUF", 5'030'000'000},
    KnownModel{"Qwen2.5-7B-Instruct-Q4_K_M.gguf", "bartowski", "Qwen2.5-7B-Instruct-GGUF", 4'680'000'000},
    KnownModel{"Meta-Llama-3-8B-Instruct-Q4_K_M.gguf", "bartowski", "Meta-Llama-3-8B-Instruct-GGUF",
               4'920'000'000},
};

bool isFile(const fs::path& path) {
    std::error_code ignored;
    return fs::is_regular_file(path, ignored);
}

// Copies `source` to `destination` through a temporary file beside it, so that a copy cut short
// never stands at `destination`.
void copyWhole(const fs::path& source, const fs::path& destination) {
    platform::FileDescriptor in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.get() < 0)
        throw std::system_error(errno, std::generic_category(), "open " + source.string());
    platform::AtomicFileWriter out(destination);
    std::vector<char> buffer(std::size_t{1} << 20);
    for (;;) {
        const ssize_t n = ::read(in.get(), buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throw std::system_error(errno, std::generic_category(), "read " + source.string());
        if (n == 0)
            break;
        out.write(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
    }
    out.commit();
}

const KnownModel* knownModel(const std::string& model) {
    const std::string file = localSummaryModelFile(model);
    for (const KnownModel& known : kKnownModels) {
        if (known.fileName == file)
            return &known;
    }
    return nullptr;
}

NativeSummarizationError notDownloaded(const std::string& model, const fs::path& folder) {
    const KnownModel* known = knownModel(model);
    if (!known)
        return NativeSummarizationError::noModelSpec(model);
    return NativeSummarizationError::modelNotDownloaded(
        model, std::string(known->fileName),
        std::string(known->publisher) + "/" + std::string(known->repository), folder.string());
}

bool startsWithGgufMagic(const fs::path& file) {
    try {
        const platform::FileDescriptor fd = platform::openRegularFile(file);
        char head[4] = {};
        return ::read(fd.get(), head, sizeof head) == static_cast<ssize_t>(sizeof head) &&
               std::string_view(head, sizeof head) == kGgufMagic;
    } catch (const std::system_error&) {
        return false;
    }
}

struct InstalledFetch {
    std::mutex mutex;
    ModelFetch fetch;
    ModelFetchProgress progress;
};

InstalledFetch& installedFetch() {
    static InstalledFetch installed;
    return installed;
}

} // namespace

void LocalModelStore::installModelFetch(ModelFetch fetch, ModelFetchProgress progress) {
    InstalledFetch& installed = installedFetch();
    const std::lock_guard lock(installed.mutex);
    installed.fetch = std::move(fetch);
    installed.progress = std::move(progress);
}

LocalModelStore LocalModelStore::standard() {
    LocalModelStore store;
    if (auto support = platform::applicationSupportDirectory())
        store.persistent = *support / "Models";
    if (auto caches = platform::cachesDirectory())
        store.cache = *caches / "Models";
    if (auto home = platform::homeDirectory()) {
        store.legacy.push_back(*home / "Documents" / "Velnote" / "models");
        store.legacy.push_back(*home / ".cache" / "Velnote" / "models");
    }
    store.hubBaseURL = std::string(kModelHubURL);
    InstalledFetch& installed = installedFetch();
    const std::lock_guard lock(installed.mutex);
    store.fetch = installed.fetch;
    store.progress = installed.progress;
    store.download = static_cast<bool>(store.fetch);
    return store;
}

std::optional<ModelSource> modelSource(const std::string& model, const std::string& hubBaseURL) {
    const KnownModel* known = knownModel(model);
    if (!known)
        return std::nullopt;
    return ModelSource{.hubBaseURL = hubBaseURL,
                       .repository = std::string(known->publisher) + "/" + std::string(known->repository),
                       .fileName = std::string(known->fileName)};
}

std::optional<std::int64_t> modelDownloadBytes(const std::string& model) {
    const KnownModel* known = knownModel(model);
    return known ? std::optional(known->bytes) : std::nullopt;
}

bool isDownloadedModelFile(const std::string& model, const fs::path& modelFile,
                           const LocalModelStore& store) {
    const KnownModel* known = knownModel(model);
    return known && store.persistent && modelFile == *store.persistent / known->fileName;
}

std::optional<ModelSpec> modelSpec(const std::string& model, const std::string& hubBaseURL) {
    const KnownModel* known = knownModel(model);
    if (!known)
        return std::nullopt;
    return ModelSpec{.id = model,
                     .fileName = std::string(known->fileName),
                     .downloadURL = hubBaseURL + "/" + std::string(known->publisher) + "/" +
                                    std::string(known->repository) + "/resolve/main/" +
                                    std::string(known->fileName) + "?download=true"};
}

std::vector<std::string> candidateModelFileNames(const std::string& model) {
    const std::string file = localSummaryModelFile(model);
    if (file == "Qwen2.5-3B-Instruct-Q4_K_M.gguf")
        return {"qwen2.5-3b-instruct-q4_k_m.gguf", "Qwen2.5-3B-Instruct-Q4_K_M.gguf",
                "qwen2.5-3b-instruct.gguf"};
    if (file == "Qwen3-8B-Q4_K_M.gguf")
        return {"qwen3-8b-instruct-q4_k_m.gguf", "Qwen3-8B-Q4_K_M.gguf", "qwen3-8b-instruct.gguf"};
    if (file == "Meta-Llama-3-8B-Instruct-Q4_K_M.gguf")
        return {"meta-llama-3-8b-instruct-q4_k_m.gguf", "Meta-Llama-3-8B-Instruct-Q4_K_M.gguf",
                "llama3-8b-instruct.gguf"};
    return {"qwen2.5-7b-instruct-q4_k_m.gguf", "Qwen2.5-7B-Instruct-Q4_K_M.gguf", "qwen2.5-7b-instruct.gguf"};
}

std::optional<fs::path> findModelFile(const std::string& model, const std::optional<std::string>& customPath,
                                      const LocalModelStore& store) {
    if (customPath) {
        const std::string trimmed = platform::trimWhitespace(*customPath);
        if (!trimmed.empty() && isFile(trimmed))
            return trimmed;
    }
    if (!store.persistent || !store.cache)
        return std::nullopt;
    for (const fs::path& folder : {*store.persistent, *store.cache}) {
        for (const std::string& name : candidateModelFileNames(model)) {
            if (isFile(folder / name))
                return folder / name;
        }
    }
    return std::nullopt;
}

fs::path resolveModelPath(const std::string& model, const std::optional<std::string>& customPath,
                          std::stop_token stop, const LocalModelStore& store) {
    if (auto found = findModelFile(model, customPath, store))
        return *found;
    if (!store.persistent || !store.cache)
        throw NativeSummarizationError::storageDirectoryUnavailable();
    const std::vector<std::string> names = candidateModelFileNames(model);
    for (const fs::path& folder : store.legacy) {
        for (const std::string& name : names) {
            if (isFile(folder / name))
                return migrateLegacyModelIfNeeded(folder / name, *store.persistent);
        }
    }
    platform::throwIfCancelled(stop);
    // A file of the user's own ("custom") that has gone: no download can stand in for it, and its
    // path, not the setting's name, tells the user what is missing.
    if (const std::string path = customPath ? platform::trimWhitespace(*customPath) : std::string();
        !path.empty() && !knownModel(model))
        throw NativeSummarizationError::modelFileMissing(path);
    if (!store.download)
        throw notDownloaded(model, *store.persistent);
    const fs::path downloaded = downloadModelIfNeeded(model, *store.persistent, stop, store);
    if (isFile(downloaded))
        return downloaded;
    std::vector<std::string> searched;
    std::vector<fs::path> folders{*store.persistent, *store.cache};
    folders.insert(folders.end(), store.legacy.begin(), store.legacy.end());
    for (const fs::path& folder : folders) {
        for (const std::string& name : names)
            searched.push_back((folder / name).string());
    }
    throw NativeSummarizationError::modelNotFound(model, std::move(searched));
}

fs::path migrateLegacyModelIfNeeded(const fs::path& legacyFile, const fs::path& directory) {
    platform::createDirectories(directory);
    const fs::path destination = directory / legacyFile.filename();
    std::error_code error;
    if (!fs::exists(fs::symlink_status(destination, error))) {
        VelnoteLogger::summarize().info("migrating legacy model from={} to={}", legacyFile.string(),
                                        destination.string());
        copyWhole(legacyFile, destination);
    }
    return destination;
}

fs::path downloadModelIfNeeded(const std::string& model, const fs::path& directory, std::stop_token stop,
                               const LocalModelStore& store) {
    const std::optional<ModelSource> source = modelSource(model, store.hubBaseURL);
    if (!source)
        throw NativeSummarizationError::noModelSpec(model);
    const fs::path destination = directory / source->fileName;
    if (isFile(destination))
        return destination;
    if (!store.fetch)
        throw NativeSummarizationError::modelDownloadFailed(model, "no downloader", true);
    platform::createDirectories(directory);
    VelnoteLogger::summarize().info("model not found, downloading id={} to={}", model, destination.string());
    try {
        store.fetch(*source, destination, store.progress, stop);
    } catch (const platform::CancellationError&) {
        throw;
    } catch (const std::exception& error) {
        throw NativeSummarizationError::modelDownloadFailed(model, error.what(), platform::isLasting(error));
    }
    // A hub that serves a web page (a sign-in or error page) under the file's name must not
    // become the model.
    if (!startsWithGgufMagic(destination)) {
        std::error_code ignored;
        fs::remove(destination, ignored);
        throw NativeSummarizationError::modelDownloadFailed(model, "not a GGUF file", true);
    }
    VelnoteLogger::summarize().info("model downloaded path={}", destination.string());
    return destination;
}

} // namespace velnote::LlamaSummarizationPipeline
