#include "processing/cache/SpeechResultCache.h"

#include "platform/fs/AppFolders.h"
#include "platform/fs/Files.h"

#include <algorithm>
#include <system_error>
#include <unordered_set>

namespace velnote {
namespace fs = std::filesystem;
namespace {

const platform::Logger& log() {
    return VelnoteLogger::processing();
}

// Keeps every piece a plain part of one file name.
std::string escaped(std::string_view piece) {
    std::string out;
    for (const char c : piece) {
        if (c == '%')
            out += "%25";
        else if (c == '/')
            out += "%2F";
        else if (c == '\0')
            out += "%00";
        else
            out += c;
    }
    return out;
}

// "<session>_<chunk>": every entry of one chunk file starts with this and a ".".
std::string chunkKey(const fs::path& chunk) {
    return escaped(chunk.parent_path().parent_path().filename().string()) + "_" +
           escaped(chunk.stem().string());
}

// Whether `name` begins with one of `keys` and a ".": every "." in the name ends a key it may
// begin with, so a long recording's tens of thousands of chunks cost a few look-ups per entry.
bool startsWithKey(const std::string& name, const std::unordered_set<std::string>& keys) {
    for (auto dot = name.find('.'); dot != std::string::npos; dot = name.find('.', dot + 1)) {
        if (keys.contains(name.substr(0, dot)))
            return true;
    }
    return false;
}

struct FileInfo {
    fs::path url;
    std::int64_t size = 0;
    platform::FileTime date;
};

// The folder's regular, non-hidden files with their size and date; entries
// whose values cannot be read are left out. std::nullopt when listing fails.
// The folder is made by the first write: until then there is simply nothing cached.
std::vector<fs::path> cacheEntries(const fs::path& folder, platform::HiddenEntries hidden,
                                   std::error_code& error) {
    auto entries = platform::listDirectory(folder, hidden, error);
    if (error == std::errc::no_such_file_or_directory)
        error.clear();
    return entries;
}

std::optional<std::vector<FileInfo>> sizedEntries(const fs::path& folder, std::error_code& error) {
    const auto entries = cacheEntries(folder, platform::HiddenEntries::skip, error);
    if (error)
        return std::nullopt;
    std::vector<FileInfo> files;
    for (const auto& path : entries) {
        std::error_code ignored;
        if (!fs::is_regular_file(fs::symlink_status(path, ignored)))
            continue;
        // Not the standard library's date, which fails for a file dated past 2262 (written while
        // the clock was set years ahead): such an entry counts, as the newest.
        const auto stamp = platform::fileStamp(path);
        if (!stamp)
            continue;
        files.push_back({path, static_cast<std::int64_t>(stamp->size), stamp->modified});
    }
    return files;
}

} // namespace

fs::path SpeechResultCache::cacheDirectoryURL() {
    return platform::requiredCachesDirectory() / "TranscriptionCaches";
}

SpeechResultCache::SpeechResultCache() : SpeechResultCache(cacheDirectoryURL()) {}

SpeechResultCache::SpeechResultCache(fs::path folder) : folder_(std::move(folder)) {}

fs::path SpeechResultCache::stretchKey(const fs::path& first, const fs::path& last) {
    return first.parent_path() /
           (first.stem().string() + ".through_" + last.stem().string() + first.extension().string());
}

std::string SpeechResultCache::entryFileName(const fs::path& chunk, std::string_view model,
                                             const std::optional<std::string>& language) {
    return chunkKey(chunk) + "." + escaped(model) + "." + escaped(language ? *language : "auto") +
           ".transcription.json";
}

std::optional<platform::Json>
SpeechResultCache::loadCachedJson(const fs::path& chunk, std::string_view model,
                                  const std::optional<std::string>& language) const {
    const std::string name = entryFileName(chunk, model, language);
    std::string bytes;
    try {
        bytes = platform::readRegularFile(folder_ / name, kMaxEntryBytes);
    } catch (const std::system_error& error) {
        if (error.code() == std::errc::no_such_file_or_directory)
            log().debug("WhisperTranscriptionService: cache miss for {}", name);
        else
            logDecodeFailure(name, error.what());
        return std::nullopt;
    }
    try {
        auto json = platform::parseJson(bytes);
        if (!json.is_array())
            throw platform::JsonDecodeError("", "expected an array, found " + std::string(json.type_name()));
        return json;
    } catch (const platform::JsonDecodeError& error) {
        logDecodeFailure(name, error.what());
        return std::nullopt;
    }
}

void SpeechResultCache::saveCachedJson(const platform::Json& results, const fs::path& chunk,
                                       std::string_view model,
                                       const std::optional<std::string>& language) const {
    const fs::path target = folder_ / entryFileName(chunk, model, language);
    const std::string chunkName = chunk.filename().string();
    try {
        platform::createDirectories(folder_);
    } catch (const std::system_error& failure) {
        log().error("WhisperTranscriptionService: failed to create cache dir: {}", failure.code().message());
    }
    try {
        platform::writeFileAtomically(target, platform::toCompactJson(results));
    } catch (const std::exception& failure) {
        log().error("WhisperTranscriptionService: failed to write cache for {}: {}", chunkName,
                    failure.what());
    }
}

void SpeechResultCache::clearChunkCaches(const std::vector<fs::path>& chunks) const {
    std::error_code error;
    const auto entries = cacheEntries(folder_, platform::HiddenEntries::include, error);
    if (error) {
        log().error("WhisperTranscriptionService: failed to read cache dir contents: {}", error.message());
        return;
    }
    std::unordered_set<std::string> keys;
    for (const auto& chunk : chunks)
        keys.insert(chunkKey(chunk));
    std::vector<fs::path> doomed;
    for (const auto& path : entries) {
        if (startsWithKey(path.filename().string(), keys))
            doomed.push_back(path);
    }
    for (const auto& path : doomed) {
        std::error_code removal;
        fs::remove(path, removal);
        if (removal)
            log().error("WhisperTranscriptionService: failed to remove cache {}: {}",
                        path.filename().string(), removal.message());
    }
}

void SpeechResultCache::enforceCacheSizeLimit(std::int64_t maxSizeBytes) const {
    std::error_code error;
    auto files = sizedEntries(folder_, error);
    if (!files) {
        log().error("WhisperTranscriptionService: enforceCacheSizeLimit failed to read dir: {}",
                    error.message());
        return;
    }
    // A sparse file may claim up to 2^63 bytes: a sum of two such sizes is beyond 64 bits.
    __int128 total = 0;
    for (const auto& file : *files)
        total += file.size;
    if (total <= maxSizeBytes)
        return;
    log().info("WhisperTranscriptionService: cache size {}MB exceeds limit {}MB, enforcing limit",
               static_cast<std::int64_t>(total / 1048576), maxSizeBytes / 1048576);
    std::stable_sort(files->begin(), files->end(),
                     [](const auto& a, const auto& b) { return a.date < b.date; });
    for (const auto& file : *files) {
        if (total <= maxSizeBytes)
            break;
        std::error_code removal;
        if (fs::remove(file.url, removal)) {
            total -= file.size;
        } else {
            log().error("WhisperTranscriptionService: failed to remove old cache {}: {}",
                        file.url.filename().string(), removal ? removal.message() : "no such file");
        }
    }
}

void SpeechResultCache::logEncodeFailure(const std::string& chunkName, const std::string& reason) {
    log().error("WhisperTranscriptionService: failed to encode cache for {}: {}", chunkName, reason);
}

void SpeechResultCache::logDecodeFailure(const std::string& fileName, const std::string& reason) {
    log().error("WhisperTranscriptionService: failed to decode cache for {}: {}", fileName, reason);
}

} // namespace velnote
