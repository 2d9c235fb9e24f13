#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
struct Response;
} // namespace httplib

namespace basalith::testing {

// A model hub on 127.0.0.1 serving repositories from memory, counting every request.
//   GET /api/models/<owner>/<name>/revision/<rev>  -> {"siblings":[{"rfilename":..., "size":...,
//       "lfs":{"sha256":...}}]}
//   GET /<owner>/<name>/resolve/<rev>/<path>       -> the file with its SHA-256 as ETag; "Range:
//       bytes=<n>-" answered with 206, or with the whole file (200) when an If-Range no longer matches.
// Faults make the next answer for a file misbehave the way real servers and networks do.
class FakeHub {
  public:
    FakeHub();
    ~FakeHub();
    FakeHub(const FakeHub&) = delete;
    FakeHub& operator=(const FakeHub&) = delete;

    std::string endpoint() const;

    // How listings name a file's content: as a large-file object's SHA-256 (the default), as a git
    // blob id, or not at all.
    enum class ListedDigest { sha256, gitBlob, none };

    // Adds or replaces a file; its ETag is its SHA-256, quoted.
    void addFile(const std::string& repo, const std::string& path, std::string content);
    std::string etag(const std::string& repo, const std::string& path) const;
    // Listing entries served in place of the real file names of `repo` (to serve hostile names).
    void overrideListing(const std::string& repo, std::vector<std::string> names);
    // The whole listing answer for `repo`, served as it stands.
    void overrideListingBody(const std::string& repo, std::string body);
    // The size the listing gives for `path` (a lie when it differs from the content).
    void overrideListedSize(const std::string& repo, const std::string& path, std::uint64_t size);
    // Whether listings give file sizes (they do by default).
    void setListingSizes(bool included);
    // Listing requests are sent through `hops` redirects first.
    void redirectListing(int hops);
    void setListedDigest(ListedDigest digest);
    // Whether a file's ETag is its SHA-256 (the default) or a version name that names no digest.
    void setDigestEtags(bool digests);

    // The next download of `path` sends `bytes` bytes and then drops the connection.
    void dropAfter(const std::string& path, std::size_t bytes);
    // The next download of `path` drops the connection after `bytes` bytes, and the client's
    // continuation of it at once: the call fails with those bytes kept.
    void breakOff(const std::string& path, std::size_t bytes);
    // The next download of `path` sends its headers and then nothing, until the hub goes away.
    void stallNext(const std::string& path);
    // The next download of `path` comes without a length or chunking and ends, connection closed,
    // after `bytes` bytes.
    void sendWithoutLength(const std::string& path, std::size_t bytes);
    // The next download of `path` is chunked and repeats the file without end, until the client
    // hangs up or the hub goes away.
    void sendEndlessly(const std::string& path);
    // The next range request for `path` is answered with a 206 of only `bytes` bytes.
    void answerShortRange(const std::string& path, std::size_t bytes);
    // The next range request for `path` is answered with a 206 of the whole file, from byte 0.
    void answerRangeFromStart(const std::string& path);
    // The next download of `path` is a whole-file answer of only its first `bytes` bytes, with a
    // length to match and the whole file's ETag.
    void truncateNext(const std::string& path, std::size_t bytes);
    // The next download of `path` sends one byte every `interval`.
    void dripNext(const std::string& path, std::chrono::milliseconds interval);
    // The next range request for `path` continues with the bytes of `other` under the file's ETag.
    void resumeWithOtherBytes(const std::string& path, std::string other);
    // The next download of `path` waits before its answer until a second request for `path`
    // arrives, or `patience` passes.
    void holdForSecondRequest(const std::string& path, std::chrono::milliseconds patience);

    // Blocks until `count` answers in all have been stalled by stallNext().
    void waitUntilStalled(int count = 1);

    int requestCount() const;
    // Request targets in arrival order, e.g. "/api/models/o/r/revision/main".
    std::vector<std::string> requests() const;
    // How many requests asked for `path` of any repository.
    int requestsFor(const std::string& path) const;
    // The Range and If-Range headers of the last request for `path`; none when it had none.
    std::optional<std::string> lastRange(const std::string& path) const;
    std::optional<std::string> lastIfRange(const std::string& path) const;
    std::optional<std::string> lastAuthorization() const;

  private:
    struct File {
        std::string content;
        std::string etag;
        std::string sha256;
    };
    struct Repo {
        std::map<std::string, File> files; // by path, in path order
        std::optional<std::vector<std::string>> listing;
        std::optional<std::string> listingBody;
        std::map<std::string, std::uint64_t> listedSizes;
    };
    enum class FaultKind {
        dropAfter,
        stall,
        withoutLength,
        shortRange,
        rangeFromStart,
        holdForSecond,
        endless,
        truncate,
        drip,
        otherOnResume
    };
    struct Fault {
        FaultKind kind;
        std::size_t bytes = 0;
        std::chrono::milliseconds patience{};
        std::string other{};
    };

    void serveListing(const std::string& repo, httplib::Response& res);
    void addFault(const std::string& path, Fault fault);
    void stall();

    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    int port_ = 0;
    mutable std::mutex mutex_;
    std::condition_variable changed_; // a request arrived, an answer stalled, or the hub is closing
    std::map<std::string, Repo> repos_;
    std::map<std::string, std::deque<Fault>> faults_;
    std::vector<std::string> requests_;
    std::map<std::string, int> requestsFor_;
    std::map<std::string, std::string> lastRange_;
    std::map<std::string, std::string> lastIfRange_;
    std::optional<std::string> lastAuthorization_;
    bool listingSizes_ = true;
    ListedDigest listedDigest_ = ListedDigest::sha256;
    bool digestEtags_ = true;
    int listingHops_ = 0;
    int nextEtag_ = 1;
    int stalled_ = 0;
    bool closing_ = false;
};

} // namespace basalith::testing
