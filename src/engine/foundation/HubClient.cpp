#include "engine/foundation/HubClient.h"

#include "engine/foundation/FileLock.h"
#include "engine/foundation/Helpers.h"
#include "engine/foundation/HubRequest.h"
#include "platform/fs/AppFolders.h"
#include "platform/fs/FileDescriptor.h"
#include "platform/fs/Files.h"
#include "platform/json/Json.h"
#include "platform/numbers/Saturating.h"
#include "platform/text/Characters.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <limits>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace basalith {
namespace {

using velnote::platform::percentEncoded;
using velnote::platform::percentEncodedPath;

// A server may answer a range with fewer bytes than asked; the file continues with another range
// request as long as each answer adds bytes, up to this many answers per call.
constexpr int kMaxAnswersPerFile = 8;
// An answer that breaks off after adding bytes is continued with a range request at once, this many
// times per call, before the download fails.
constexpr int kMaxContinuationsPerFile = 3;

bool endsWith(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// A name for a message: control characters (NUL among them) shown as "?".
std::string printable(std::string_view text) {
    std::string shown(text);
    std::replace_if(
        shown.begin(), shown.end(), [](unsigned char c) { return c < 0x20 || c == 0x7F; }, '?');
    return shown;
}

std::string trimmedEndpoint(std::string endpoint) {
    while (!endpoint.empty() && endpoint.back() == '/')
        endpoint.pop_back();
    return endpoint;
}

template <typename Visit> bool everyPart(std::string_view path, Visit visit) {
    for (std::size_t start = 0;;) {
        const auto slash = path.find('/', start);
        if (!visit(
                path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start)))
            return false;
        if (slash == std::string_view::npos)
            return true;
        start = slash + 1;
    }
}

// A repository path from the hub becomes a local path: it must stay inside the repository folder and
// must not pass for one of the client's own files.
bool isSafeListedPath(std::string_view path) {
    return isContainedPath(path) &&
           everyPart(path, [](std::string_view part) { return !isCacheBookkeeping(part); });
}

// The validator that If-Range accepts: a strong ETag, else the date of last change.
std::string validatorOf(const AnswerHeaders& answer) {
    if (!answer.etag.empty() && answer.etag.rfind("W/", 0) != 0)
        return answer.etag;
    return answer.lastModified;
}

bool isComplete(const fs::path& file, std::optional<std::int64_t> listedSize) {
    std::error_code ec;
    if (!fs::is_regular_file(file, ec))
        return false;
    const auto size = fs::file_size(file, ec);
    return !ec && (!listedSize || static_cast<std::int64_t>(size) == *listedSize);
}

// Fails unless `path` is (or becomes) a regular file: a FIFO in its place fails at once instead
// of waiting for a reader.
velnote::platform::FileDescriptor openForAppending(const fs::path& path) {
    try {
        return velnote::platform::openRegularFile(path, O_WRONLY | O_APPEND | O_CREAT, 0600);
    } catch (const std::system_error&) {
        throw HubError(HubError::Kind::fileSystem, "cannot write " + path.string());
    }
}

// The folders of the cache are the user's alone (0700) whatever the umask. A failure shows at the
// file's own open.
void createFolders(const fs::path& folder) {
    try {
        velnote::platform::createDirectories(folder);
    } catch (const fs::filesystem_error&) {
    }
}

void touch(const fs::path& file) {
    createFolders(file.parent_path());
    openForAppending(file);
}

// Whether a validator can go into a request header as it is: line breaks or other control
// characters would break the request or add headers to it (libcurl sends a header as given).
bool isSendable(std::string_view validator) {
    return std::none_of(validator.begin(), validator.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7f;
    });
}

// The validator a lock file kept from an earlier run; "" (the kept bytes are fetched again) when
// it cannot be sent.
std::string keptValidator(const FileLock& lock) {
    std::string text = lock.content();
    return isSendable(text) ? text : std::string();
}

fs::path partialOf(const fs::path& target) {
    return target.string() + HubClient::kIncompleteSuffix;
}

fs::path lockOf(const fs::path& target) {
    return target.string() + HubClient::kLockSuffix;
}

// The ".incomplete" file of one download, opened for appending. A write the disk cannot take
// empties the file, so a failed download does not keep the disk full.
class PartialFile {
  public:
    explicit PartialFile(fs::path path) : path_(std::move(path)), fd_(openForAppending(path_)) {}
    std::int64_t size() const {
        struct stat status {};
        if (::fstat(fd_.get(), &status) != 0)
            fail();
        return static_cast<std::int64_t>(status.st_size);
    }
    // Empties the file but keeps it: it stays the marker of a file still missing.
    void truncate() const {
        if (::ftruncate(fd_.get(), 0) != 0)
            fail();
    }
    void append(std::string_view bytes) const {
        while (!bytes.empty()) {
            const ssize_t n = ::write(fd_.get(), bytes.data(), bytes.size());
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                const int error = errno;
                (void)::ftruncate(fd_.get(), 0);
                if (error == ENOSPC || error == EDQUOT)
                    throw HubError(HubError::Kind::noSpace,
                                   "the disk is full while writing " + path_.string());
                fail();
            }
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
    }
    void sync() const {
        if (::fsync(fd_.get()) != 0)
            fail();
    }
    const fs::path& path() const { return path_; }

  private:
    [[noreturn]] void fail() const {
        throw HubError(HubError::Kind::fileSystem, "cannot write " + path_.string());
    }

    fs::path path_;
    velnote::platform::FileDescriptor fd_;
};

std::string gigabytes(std::int64_t bytes) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f GB", static_cast<double>(bytes) / 1e9);
    return text;
}

// Refuses `bytes` more on the disk of `folder` unless kSpaceMargin stays free after them.
void requireSpace(const fs::path& folder, std::int64_t bytes, const std::string& what) {
    const std::optional<std::int64_t> free = freeSpace(folder);
    if (!free || bytes <= 0 || velnote::platform::saturatingAdd(bytes, HubClient::kSpaceMargin) <= *free)
        return;
    throw HubError(HubError::Kind::noSpace, "not enough disk space for " + what + ": " + gigabytes(bytes) +
                                                " needed, " + gigabytes(*free) + " free");
}

// The digest a listing entry names: its large-file object's SHA-256, else its git blob id.
std::optional<ContentDigest> listedDigest(const nlohmann::json& sibling, const std::string& url) {
    const auto named = [&](const char* key, const nlohmann::json& holder, std::size_t digits,
                           ContentDigest::Kind kind) -> std::optional<ContentDigest> {
        const auto found = holder.find(key);
        if (found == holder.end() || found->is_null())
            return std::nullopt;
        std::optional<std::string> hex;
        if (found->is_string())
            hex = hexDigest(found->get_ref<const std::string&>(), digits);
        if (!hex)
            throw HubError(HubError::Kind::invalidResponse,
                           std::string("bad ") + key + " in the listing from " + url);
        return ContentDigest{kind, std::move(*hex)};
    };
    if (const auto lfs = sibling.find("lfs"); lfs != sibling.end() && !lfs->is_null()) {
        if (!lfs->is_object())
            throw HubError(HubError::Kind::invalidResponse, "bad lfs entry in the listing from " + url);
        return named("sha256", *lfs, 64, ContentDigest::Kind::sha256);
    }
    return named("blobId", sibling, 40, ContentDigest::Kind::gitBlob);
}

// One answer for a file: appends its body to `file` and returns the file's whole size as the
// answer gave it, when it did.
struct FileAnswer {
    const std::string& url;
    const std::optional<std::string>& token;
    PartialFile& file;
    FileLock& lock;
    std::string& validator;
    std::optional<std::int64_t> listedSize;
    DownloadProgress& progress;
    const ProgressCallback& report;
    std::optional<ContentDigest> named{}; // the SHA-256 the last answer's ETag names
    std::int64_t bodyBytes = 0;           // what the last answer's body added
    bool unconfirmed = false;             // the bytes kept have no validator that can be sent
    bool misplacedRange = false;          // the last answer was a range from another byte than asked

    std::optional<std::int64_t> fetch(std::int64_t from, const TransferLimits& limits) {
        bodyBytes = 0;
        misplacedRange = false;
        HubRequest request(url, token);
        if (from > 0)
            request.setRange(from, validator);
        std::optional<std::int64_t> total;
        std::int64_t before = from; // bytes of the file ahead of this answer's body
        request.onHeaders = [&](const AnswerHeaders& answer) {
            if (answer.status == 200) {
                if (before > 0)
                    file.truncate(); // the file changed on the hub, or ranges are not served: restart
                before = 0;
                validator = validatorOf(answer);
                unconfirmed = !isSendable(validator);
                if (unconfirmed)
                    validator.clear();
                lock.setContent(validator);
                total = answer.contentLength;
            } else if (answer.status == 206 && from > 0) {
                if (answer.rangeFirst != from) {
                    misplacedRange = true;
                    throw HubError(HubError::Kind::invalidResponse, "range answer does not continue " + url);
                }
                total = answer.rangeTotal;
            } else {
                throw HubError(HubError::Kind::invalidResponse,
                               "unexpected HTTP " + std::to_string(answer.status) + " for " + url);
            }
            if (total && listedSize && *total != *listedSize) {
                throw HubError(HubError::Kind::invalidResponse,
                               "size " + std::to_string(*total) + " differs from the listing's " +
                                   std::to_string(*listedSize) + " for " + url);
            }
            if (total)
                requireSpace(file.path().parent_path(), *total - before, url);
            named = sha256OfEtag(answer.linkedEtag);
            if (!named)
                named = sha256OfEtag(answer.etag);
        };
        std::int64_t received = 0;
        request.onBody = [&](std::string_view bytes) {
            // A chunked answer has no end of its own: it must not grow past the size it claimed.
            received += static_cast<std::int64_t>(bytes.size());
            if (const auto bound = total ? total : listedSize; bound && before + received > *bound) {
                restart();
                throw HubError(HubError::Kind::invalidResponse, "file longer than announced from " + url);
            }
            file.append(bytes);
            bodyBytes += static_cast<std::int64_t>(bytes.size());
        };
        request.onProgress = [&](std::int64_t received, std::int64_t length) {
            const std::int64_t bytes = before + received;
            const std::int64_t totalBytes = total ? *total : length > 0 ? before + length : -1;
            if (bytes == progress.currentFileBytes && totalBytes == progress.currentFileTotalBytes)
                return;
            progress.currentFileBytes = bytes;
            progress.currentFileTotalBytes = totalBytes;
            if (report)
                report(progress);
        };
        request.run(limits);
        return total;
    }

    // Starts the file again from its first byte, keeping the (now empty) marker.
    void restart() {
        file.truncate();
        validator.clear();
        lock.setContent(validator);
    }
};

// The bytes of `target` not yet on disk: its listed size less what its partial file holds.
std::int64_t bytesStillMissing(const fs::path& target, std::optional<std::int64_t> listedSize) {
    if (!listedSize)
        return 0;
    std::error_code ec;
    const auto kept = fs::file_size(partialOf(target), ec);
    if (ec || static_cast<std::int64_t>(kept) > *listedSize)
        return *listedSize;
    return *listedSize - static_cast<std::int64_t>(kept);
}

// A file is kept only when its bytes are those the hub names; otherwise they are dropped.
void verifyContent(const fs::path& partial, const std::optional<ContentDigest>& expected,
                   const std::string& url, const std::stop_token& stop, FileAnswer& answer) {
    if (!expected) {
        answer.restart();
        throw HubError(HubError::Kind::invalidResponse, "no content digest named for " + url);
    }
    if (digestOfFile(partial, expected->kind, stop) != expected->hex) {
        answer.restart();
        throw HubError(HubError::Kind::invalidResponse, "content does not match its digest for " + url);
    }
}

} // namespace

bool matchesAnyPattern(const std::string& path, const std::vector<std::string>& patterns) {
    if (patterns.empty())
        return true;
    return std::any_of(patterns.begin(), patterns.end(),
                       [&](const std::string& pattern) { return globMatches(pattern, path); });
}

bool isContainedPath(std::string_view path) {
    // A control character (a newline, an escape that a terminal would act on) is no part of a
    // model's file name, and would garble every listing and log line that shows the name.
    if (path.empty() || path.front() == '/' || velnote::platform::hasControlCharacter(path))
        return false;
    return everyPart(path,
                     [](std::string_view part) { return !part.empty() && part != "." && part != ".."; });
}

void requireContainedPath(std::string_view path, std::string_view what) {
    if (!isContainedPath(path)) {
        throw HubError(HubError::Kind::invalidName,
                       std::string(what) + " \"" + printable(path) + "\" would leave the model folder");
    }
}

bool isCacheBookkeeping(std::string_view fileName) {
    return endsWith(fileName, HubClient::kIncompleteSuffix) || endsWith(fileName, HubClient::kLockSuffix);
}

std::optional<std::int64_t> freeSpace(const fs::path& folder) {
    std::error_code error;
    for (fs::path existing = folder; !existing.empty(); existing = existing.parent_path()) {
        if (fs::exists(existing, error)) {
            const auto space = fs::space(existing, error);
            if (error)
                return std::nullopt;
            return static_cast<std::int64_t>(
                std::min<std::uintmax_t>(space.available, std::numeric_limits<std::int64_t>::max()));
        }
        if (existing == existing.parent_path())
            break;
    }
    return std::nullopt;
}

HubClient::HubClient(HubClientOptions options) : options_(std::move(options)) {
    options_.endpoint = trimmedEndpoint(options_.endpoint);
}

fs::path HubClient::defaultDownloadBase() {
    // Never the shared temporary folder: another user could plant models there, or links.
    const auto home = velnote::platform::homeDirectory();
    if (!home)
        throw HubError(HubError::Kind::fileSystem, "no home folder to keep the downloaded models in");
    return *home / "Documents" / "huggingface";
}

fs::path HubClient::localRepoLocation(const std::string& repo) const {
    requireContainedPath(repo, "repository name");
    return options_.downloadBase.value_or(defaultDownloadBase()) / "models" / repo;
}

std::vector<std::string> HubClient::listFiles(const std::string& repo, const std::string& revision,
                                              const std::vector<std::string>& patterns,
                                              const std::stop_token& stop) const {
    std::vector<std::string> paths;
    for (auto& file : listFileEntries(repo, revision, patterns, stop))
        paths.push_back(std::move(file.path));
    return paths;
}

std::vector<HubFile> HubClient::listFileEntries(const std::string& repo, const std::string& revision,
                                                const std::vector<std::string>& patterns,
                                                const std::stop_token& stop) const {
    std::vector<HubFile> all;
    if (options_.offline) {
        const fs::path root = localRepoLocation(repo);
        for (auto& path : listLocalFiles(repo)) {
            std::error_code ec;
            const auto size = fs::file_size(root / path, ec);
            all.push_back({std::move(path), ec ? std::nullopt : std::optional<std::int64_t>(size)});
        }
    } else {
        all = listRemoteFiles(repo, revision, stop);
    }
    std::vector<HubFile> matching;
    std::copy_if(all.begin(), all.end(), std::back_inserter(matching),
                 [&](const HubFile& file) { return matchesAnyPattern(file.path, patterns); });
    return matching;
}

std::vector<HubClient::RemoteFile> HubClient::listRemoteFiles(const std::string& repo,
                                                              const std::string& revision,
                                                              const std::stop_token& stop) const {
    localRepoLocation(repo); // refuses a name that could not be stored
    const std::string url = options_.endpoint + "/api/models/" + percentEncodedPath(repo) + "/revision/" +
                            percentEncoded(revision) + "?blobs=true";
    const auto tooLarge = [&] {
        return HubError(HubError::Kind::invalidResponse, "file listing larger than " +
                                                             std::to_string(kMaxListingBytes) +
                                                             " bytes from " + url);
    };
    std::string body;
    HubRequest request(url, options_.token);
    request.onHeaders = [&](const AnswerHeaders& answer) {
        if (answer.contentLength && static_cast<std::uint64_t>(*answer.contentLength) > kMaxListingBytes)
            throw tooLarge();
    };
    request.onBody = [&](std::string_view bytes) {
        if (body.size() + bytes.size() > kMaxListingBytes)
            throw tooLarge();
        body.append(bytes);
    };
    request.run(limits(stop));

    const auto invalid = [&](const std::string& what) {
        return HubError(HubError::Kind::invalidResponse, what + " from " + url);
    };
    nlohmann::json json;
    try {
        // Depth-limited: deeply nested arrays are refused before any of them is built.
        json = velnote::platform::parseJson(body);
    } catch (const velnote::platform::JsonDecodeError& e) {
        throw invalid(std::string("unexpected file listing (") + e.what() + ")");
    }
    if (!json.is_object() || !json.contains("siblings") || !json["siblings"].is_array())
        throw invalid("unexpected file listing");
    std::vector<RemoteFile> files;
    for (const auto& sibling : json["siblings"]) {
        if (!sibling.is_object() || !sibling.contains("rfilename") || !sibling["rfilename"].is_string())
            throw invalid("file listing without a file name");
        RemoteFile file{sibling["rfilename"].get<std::string>(), std::nullopt};
        if (!isSafeListedPath(file.path))
            throw invalid("unsafe file name \"" + printable(file.path) + "\"");
        if (auto size = sibling.find("size"); size != sibling.end() && !size->is_null()) {
            if (!size->is_number_unsigned() ||
                size->get<std::uint64_t>() >
                    static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
                throw invalid("bad size for \"" + file.path + "\"");
            file.size = size->get<std::int64_t>();
        }
        file.digest = listedDigest(sibling, url);
        files.push_back(std::move(file));
    }
    return files;
}

std::vector<std::string> HubClient::listLocalFiles(const std::string& repo) const {
    const fs::path root = localRepoLocation(repo);
    std::vector<std::string> files;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->is_regular_file(ec) && !isCacheBookkeeping(it->path().filename().string()))
            files.push_back(it->path().lexically_relative(root).generic_string());
    }
    std::sort(files.begin(), files.end());
    return files;
}

namespace {

// Leftovers that would keep a model incomplete for good: ".incomplete" files whose file left the
// listing or is complete, and lock files without their ".incomplete" file. A file another writer
// holds is left to that writer.
void removeStaleLeftovers(const fs::path& root,
                          const std::map<std::string, std::optional<std::int64_t>>& listed) {
    std::vector<fs::path> partials;
    std::vector<fs::path> locks;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (endsWith(name, HubClient::kLockSuffix)) {
            locks.push_back(it->path());
        } else if (endsWith(name, HubClient::kIncompleteSuffix)) {
            partials.push_back(it->path());
        }
    }
    const auto targetOf = [](const fs::path& file, std::string_view suffix) {
        const std::string path = file.string();
        return fs::path(path.substr(0, path.size() - suffix.size()));
    };
    for (const auto& partial : partials) {
        const fs::path target = targetOf(partial, HubClient::kIncompleteSuffix);
        const auto found = listed.find(target.lexically_relative(root).generic_string());
        if (found != listed.end() && !isComplete(target, found->second))
            continue;
        if (auto lock = FileLock::tryAcquire(lockOf(target))) {
            fs::remove(partial, ec);
            lock->removeFile();
        }
    }
    for (const auto& lockFile : locks) {
        const fs::path target = targetOf(lockFile, HubClient::kLockSuffix);
        if (auto lock = FileLock::tryAcquire(lockFile); lock && !fs::exists(partialOf(target), ec))
            lock->removeFile();
    }
}

// A cache folder cannot hold a file "a" and a folder "a" for "a/b": refused before anything is
// written, rather than failing each call at the rename with a partial file left behind.
void refuseFileAndFolderOfOneName(const std::vector<const HubFile*>& files, const std::string& repo) {
    std::set<std::string_view> paths;
    for (const auto* file : files)
        paths.insert(file->path);
    for (const std::string_view path : paths) {
        const std::string folder = std::string(path) + "/";
        if (const auto next = paths.lower_bound(folder); next != paths.end() && next->starts_with(folder))
            throw HubError(HubError::Kind::invalidResponse, "the listing of " + repo + " names \"" +
                                                                printable(path) +
                                                                "\" both as a file and as a folder");
    }
}

} // namespace

fs::path HubClient::snapshot(const std::string& repo, const std::string& revision,
                             const std::vector<std::string>& patterns, const ProgressCallback& progress,
                             const std::stop_token& stop) const {
    if (options_.offline)
        return localRepoLocation(repo);
    return snapshot(repo, revision, listRemoteFiles(repo, revision, stop), patterns, progress, stop);
}

fs::path HubClient::snapshot(const std::string& repo, const std::string& revision,
                             const std::vector<HubFile>& listing, const std::vector<std::string>& patterns,
                             const ProgressCallback& progress, const std::stop_token& stop) const {
    const fs::path root = localRepoLocation(repo);
    if (options_.offline)
        return root;
    const TransferLimits transfer = limits(stop);

    std::vector<const RemoteFile*> matching;
    for (const auto& file : listing) {
        if (matchesAnyPattern(file.path, patterns))
            matching.push_back(&file);
    }
    refuseFileAndFolderOfOneName(matching, repo);
    std::map<std::string, std::optional<std::int64_t>> listed;
    for (const auto& file : listing)
        listed.emplace(file.path, file.size);
    removeStaleLeftovers(root, listed);

    std::vector<const RemoteFile*> needed;
    DownloadProgress state;
    std::int64_t missingBytes = 0;
    for (const auto* file : matching) {
        if (isComplete(root / file->path, file->size)) {
            ++state.completedFiles;
        } else {
            needed.push_back(file);
            missingBytes = velnote::platform::saturatingAdd(missingBytes,
                                                            bytesStillMissing(root / file->path, file->size));
        }
    }
    requireSpace(root, missingBytes, repo);
    state.totalFiles = state.completedFiles + static_cast<std::int64_t>(needed.size());
    // Mark every missing file before fetching any, so an interruption between two files still
    // leaves the model visibly incomplete.
    for (const auto* file : needed)
        touch(partialOf(root / file->path));
    if (progress)
        progress(state);

    for (const auto* file : needed) {
        state.currentFile = file->path;
        state.currentFileBytes = 0;
        state.currentFileTotalBytes = -1;
        downloadFile(fileURL(repo, revision, file->path), root / file->path, *file, state, progress,
                     transfer);
        ++state.completedFiles;
        state.currentFile.clear();
        if (progress)
            progress(state);
    }
    return root;
}

void HubClient::fetchFile(const std::string& repo, const std::string& revision, const HubFile& file,
                          const fs::path& target, const ProgressCallback& progress,
                          const std::stop_token& stop) const {
    requireContainedPath(file.path, "file name");
    const TransferLimits transfer = limits(stop);
    if (isComplete(target, file.size))
        return;
    requireSpace(target.parent_path(), bytesStillMissing(target, file.size), file.path);
    DownloadProgress state;
    state.totalFiles = 1;
    state.currentFile = file.path;
    downloadFile(fileURL(repo, revision, file.path), target, file, state, progress, transfer);
    state.completedFiles = 1;
    state.currentFile.clear();
    if (progress)
        progress(state);
}

std::string HubClient::fileURL(const std::string& repo, const std::string& revision,
                               const std::string& path) const {
    return options_.endpoint + "/" + percentEncodedPath(repo) + "/resolve/" + percentEncoded(revision) + "/" +
           percentEncodedPath(path);
}

TransferLimits HubClient::limits(const std::stop_token& stop) const {
    return TransferLimits{.idleLimit = options_.idleLimit,
                          .stop = stop,
                          .deadline = std::chrono::steady_clock::now() + options_.totalLimit,
                          .minimumRate = options_.minimumRate,
                          .rateWindow = options_.rateWindow};
}

void HubClient::downloadFile(const std::string& url, const fs::path& target, const HubFile& listed,
                             DownloadProgress& progress, const ProgressCallback& report,
                             const TransferLimits& transfer) const {
    const std::optional<std::int64_t> listedSize = listed.size;
    const fs::path partial = partialOf(target);
    std::error_code ec;
    createFolders(target.parent_path());
    // One writer per file, across threads and processes; a writer that waited may find it done.
    FileLock lock = FileLock::acquire(lockOf(target), transfer.stop);
    if (isComplete(target, listedSize)) {
        fs::remove(partial, ec);
        lock.removeFile();
        return;
    }
    PartialFile file(partial);
    std::string validator = keptValidator(lock);
    FileAnswer answer{url, options_.token, file, lock, validator, listedSize, progress, report};
    // Kept bytes continue only where the hub can confirm they are still the same file.
    if (file.size() > 0 && (validator.empty() || (listedSize && file.size() > *listedSize)))
        answer.restart();

    int continuations = 0;
    for (int answers = 1;; ++answers) {
        const std::int64_t from = file.size();
        std::optional<std::int64_t> total;
        try {
            total = answer.fetch(from, transfer);
        } catch (const HubError& error) {
            if (error.kind() == HubError::Kind::interrupted) {
                file.sync();
                if (answer.bodyBytes > 0 && continuations < kMaxContinuationsPerFile) {
                    ++continuations;
                    if (answer.unconfirmed)
                        answer.restart();
                    continue;
                }
                throw HubError(HubError::Kind::interrupted,
                               "the answer broke off at byte " + std::to_string(file.size()) + " of " +
                                   (listedSize ? std::to_string(*listedSize) : "?") + " after " +
                                   std::to_string(continuations) + " continuations: " + error.what());
            }
            // A range past the end (the kept bytes no longer fit the file on the hub), or one from
            // another byte: the kept bytes cannot be continued there.
            const bool pastTheEnd = error.kind() == HubError::Kind::httpStatus && error.httpStatus() == 416;
            if (!(pastTheEnd || answer.misplacedRange) || from == 0)
                throw;
            answer.restart();
            continue;
        }
        file.sync();
        const std::int64_t written = file.size();
        if (!total)
            total = listedSize;
        if (!total || written == *total)
            break;
        if (written > *total) {
            answer.restart();
            throw HubError(HubError::Kind::invalidResponse, "file longer than announced from " + url);
        }
        if (written == from || answers >= kMaxAnswersPerFile) {
            throw HubError(HubError::Kind::invalidResponse, "answer stopped at " + std::to_string(written) +
                                                                " of " + std::to_string(*total) +
                                                                " bytes for " + url);
        }
    }
    verifyContent(partial, listed.digest ? listed.digest : answer.named, url, transfer.stop, answer);
    fs::rename(partial, target, ec);
    if (ec)
        throw HubError(HubError::Kind::fileSystem, "cannot rename " + partial.string() + ": " + ec.message());
    lock.removeFile();
}

} // namespace basalith
