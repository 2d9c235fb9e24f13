#include "platform/http/HttpClient.h"

#include "platform/concurrency/CancellationError.h"
#include "platform/http/HttpError.h"
#include "platform/http/HttpUrl.h"
#include "platform/power/SystemUptime.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <curl/curl.h>
#include <exception>
#include <mutex>

namespace velnote::platform {
namespace {

using Clock = std::chrono::steady_clock;

struct EasyDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct MultiDeleter {
    void operator()(CURLM* handle) const { curl_multi_cleanup(handle); }
};
struct ShareDeleter {
    void operator()(CURLSH* handle) const { curl_share_cleanup(handle); }
};
struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using EasyPtr = std::unique_ptr<CURL, EasyDeleter>;
using MultiPtr = std::unique_ptr<CURLM, MultiDeleter>;
using SlistPtr = std::unique_ptr<curl_slist, SlistDeleter>;

void initCurlOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return (x >= 'A' && x <= 'Z' ? x + 32 : x) == (y >= 'A' && y <= 'Z' ? y + 32 : y);
    });
}

bool breaksHeaderLine(std::string_view text) {
    return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

void append(SlistPtr& list, const std::string& line) {
    curl_slist* grown = curl_slist_append(list.get(), line.c_str());
    if (grown == nullptr)
        throw HttpError(HttpError::Code::invalidRequest, "out of memory");
    (void)list.release();
    list.reset(grown);
}

SlistPtr headerList(const HttpRequest& request) {
    SlistPtr list;
    for (const auto& [name, value] : request.headers) {
        if (name.empty() || breaksHeaderLine(name) || breaksHeaderLine(value) ||
            name.find(':') != std::string::npos)
            throw HttpError(HttpError::Code::invalidRequest, "header \"" + name + "\"");
        // libcurl drops a header written "Name:"; "Name;" sends it with an empty value.
        append(list, value.empty() ? name + ";" : name + ": " + value);
    }
    // A large body would otherwise wait for a "100 Continue" that some servers never send.
    append(list, "Expect:");
    return list;
}

// `status`: the reply's, 0 before a status line was read.
HttpError::Code codeFor(CURLcode result, long status) {
    // The URL's scheme was checked before sending; a reply that is no HTTP at all, which libcurl
    // refuses as HTTP/0.9, is the server's fault. A redirect to another scheme stays a bad URL.
    if (result == CURLE_UNSUPPORTED_PROTOCOL && status == 0)
        return HttpError::Code::badServerResponse;
    switch (result) {
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
        return HttpError::Code::badURL;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
        return HttpError::Code::cannotFindHost;
    case CURLE_COULDNT_CONNECT:
        return HttpError::Code::cannotConnectToHost;
    case CURLE_OPERATION_TIMEDOUT:
        return HttpError::Code::timedOut;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
        return HttpError::Code::networkConnectionLost;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
        return HttpError::Code::secureConnectionFailed;
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_BAD_CONTENT_ENCODING:
        return HttpError::Code::badServerResponse;
    default:
        return HttpError::Code::unknown;
    }
}

// What one transfer's callbacks fill in; lives on the sending thread's stack.
struct Transfer {
    CURL* handle = nullptr;
    std::string body;
    const HttpBodySink* sink = nullptr; // when set, a 2xx body goes here instead
    bool errorBodyCut = false;          // a reply other than 2xx was ended at the size limit
    std::exception_ptr sinkError;
    std::size_t maxBytes = 0;
    bool tooLarge = false;
    curl_off_t downloaded = 0;
    curl_off_t uploaded = 0;
    Clock::time_point lastActivity = Clock::now();
    bool lengthUnreadable = false; // the last reply's Content-Length is no number libcurl can hold
    bool headersEnded = false;     // the last reply's headers reached their empty line
};

bool isSuccess(const Transfer& transfer) {
    long status = 0;
    curl_easy_getinfo(transfer.handle, CURLINFO_RESPONSE_CODE, &status);
    return status >= 200 && status <= 299;
}

std::size_t onBody(char* data, std::size_t size, std::size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    const std::size_t bytes = size * count;
    transfer->lastActivity = Clock::now();
    if (transfer->sink != nullptr && isSuccess(*transfer)) {
        try {
            (*transfer->sink)(std::string_view(data, bytes));
        } catch (...) {
            transfer->sinkError = std::current_exception();
            return 0; // ends the transfer with CURLE_WRITE_ERROR
        }
        return bytes;
    }
    if (bytes > transfer->maxBytes - transfer->body.size()) {
        // An error page that runs on is not worth more than its beginning.
        if (transfer->sink != nullptr) {
            transfer->body.append(data, transfer->maxBytes - transfer->body.size());
            transfer->errorBodyCut = true;
        } else {
            transfer->tooLarge = true;
        }
        return 0; // ends the transfer with CURLE_WRITE_ERROR
    }
    transfer->body.append(data, bytes);
    return bytes;
}

// Whether a Content-Length value is a whole number libcurl holds. Past 2^63, or with anything but
// digits ("1e999", a control character), it ignores the header and reads until the server closes,
// so a cut body would pass for the whole of it.
bool isReadableLength(std::string_view value) {
    const auto first = value.find_first_not_of(" \t");
    const auto last = value.find_last_not_of(" \t\r\n");
    if (first == std::string_view::npos || last == std::string_view::npos)
        return false;
    const std::string_view digits = value.substr(first, last - first + 1);
    curl_off_t length = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), length);
    return error == std::errc() && end == digits.data() + digits.size() && digits.front() != '-';
}

std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    const std::string_view line(data, size * count);
    transfer->lastActivity = Clock::now();
    constexpr std::string_view kLength = "content-length:";
    if (line.starts_with("HTTP/")) {
        // A new reply (after a redirect or a 100 Continue).
        transfer->lengthUnreadable = false;
        transfer->headersEnded = false;
    } else if (line == "\r\n" || line == "\n") {
        transfer->headersEnded = true;
    } else if (line.size() >= kLength.size() &&
               equalsIgnoringAsciiCase(line.substr(0, kLength.size()), kLength) &&
               !isReadableLength(line.substr(kLength.size()))) {
        transfer->lengthUnreadable = true;
    }
    return size * count;
}

int onProgress(void* user, curl_off_t, curl_off_t downloaded, curl_off_t, curl_off_t uploaded) {
    auto* transfer = static_cast<Transfer*>(user);
    if (downloaded != transfer->downloaded || uploaded != transfer->uploaded) {
        transfer->downloaded = downloaded;
        transfer->uploaded = uploaded;
        transfer->lastActivity = Clock::now();
    }
    return 0;
}

// Keeps an easy handle in a multi handle for the length of one transfer.
class Attachment {
  public:
    Attachment(CURLM* multi, CURL* easy) : multi_(multi), easy_(easy) {
        if (curl_multi_add_handle(multi_, easy_) != CURLM_OK)
            throw HttpError(HttpError::Code::unknown, "curl_multi_add_handle failed");
    }
    ~Attachment() { curl_multi_remove_handle(multi_, easy_); }
    Attachment(const Attachment&) = delete;
    Attachment& operator=(const Attachment&) = delete;

  private:
    CURLM* multi_;
    CURL* easy_;
};

} // namespace

void HttpRequest::setHeader(std::string_view name, std::string_view value) {
    std::erase_if(headers, [&](const auto& header) { return equalsIgnoringAsciiCase(header.first, name); });
    headers.emplace_back(std::string(name), std::string(value));
}

// libcurl's share handle: connections, resolved names and TLS sessions common to every request of
// one client. libcurl calls lock() and unlock() from whichever thread uses the share.
class HttpClient::Shared {
  public:
    Shared() : handle_(curl_share_init()) {
        if (!handle_)
            return;
        curl_share_setopt(handle_.get(), CURLSHOPT_LOCKFUNC, &Shared::lock);
        curl_share_setopt(handle_.get(), CURLSHOPT_UNLOCKFUNC, &Shared::unlock);
        curl_share_setopt(handle_.get(), CURLSHOPT_USERDATA, this);
        curl_share_setopt(handle_.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
        curl_share_setopt(handle_.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
        curl_share_setopt(handle_.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    }

    CURLSH* get() const { return handle_.get(); }

  private:
    static std::mutex& mutexFor(void* user, curl_lock_data data) {
        auto* self = static_cast<Shared*>(user);
        return self->mutexes_[static_cast<std::size_t>(data) % self->mutexes_.size()];
    }
    static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
        mutexFor(user, data).lock();
    }
    static void unlock(CURL*, curl_lock_data data, void* user) { mutexFor(user, data).unlock(); }

    std::array<std::mutex, CURL_LOCK_DATA_LAST> mutexes_;
    std::unique_ptr<CURLSH, ShareDeleter> handle_; // last: cleaned up before the mutexes go
};

HttpClient::HttpClient() : HttpClient(Options{}) {}

HttpClient::HttpClient(Options options) : options_(std::move(options)) {
    initCurlOnce();
    if (!options_.timeAsleep)
        options_.timeAsleep = &timeSuspended;
    asleepAtShare_ = options_.timeAsleep();
    shared_ = std::make_shared<Shared>();
}

// The connections kept from before the computer slept are dropped with their share: the servers
// have usually closed them meanwhile, and no word of it arrives, so a request sent on one would
// wait out its idle limit. libcurl's own age limit for them does not count the time asleep.
std::shared_ptr<HttpClient::Shared> HttpClient::currentShare() const {
    const auto asleep = options_.timeAsleep();
    std::lock_guard lock(shareMutex_);
    if (asleep - asleepAtShare_ >= std::chrono::seconds(1)) {
        asleepAtShare_ = asleep;
        shared_ = std::make_shared<Shared>();
    }
    return shared_;
}

HttpClient::~HttpClient() = default;

HttpClient& HttpClient::shared() {
    static HttpClient* client = new HttpClient();
    return *client;
}

HttpResponse HttpClient::send(const HttpRequest& request, std::stop_token stop) const {
    return send(request, HttpBodySink(), std::move(stop));
}

HttpResponse HttpClient::send(const HttpRequest& request, const HttpBodySink& sink,
                              std::stop_token stop) const {
    const auto url = parseHttpUrl(request.url);
    if (!url)
        throw HttpError(HttpError::Code::badURL, request.url);
    SlistPtr headers = headerList(request);
    SlistPtr connectTo;
    for (const auto& rule : options_.connectTo)
        append(connectTo, rule);

    const std::shared_ptr<Shared> share = currentShare(); // outlives the easy handle
    EasyPtr easy(curl_easy_init());
    MultiPtr multi(curl_multi_init());
    if (!easy || !multi)
        throw HttpError(HttpError::Code::unknown, "libcurl could not start a transfer");

    Transfer transfer;
    transfer.handle = easy.get();
    transfer.maxBytes = options_.maxResponseBytes;
    if (sink)
        transfer.sink = &sink;
    const auto total = request.totalTimeout.count() > 0 ? request.totalTimeout : options_.totalTimeout;
    const auto idle = request.idleTimeout.count() > 0 ? request.idleTimeout : options_.idleTimeout;
    char errorText[CURL_ERROR_SIZE] = {};
    CURL* h = easy.get();
    curl_easy_setopt(h, CURLOPT_URL, url->text.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, request.followRedirects ? 1L : 0L);
    if (request.followRedirects) {
        curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
        curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR,
                         url->text.starts_with("https:") ? "https" : "http,https");
    }
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_NOPROXY, hostsWithoutProxy().c_str());
    curl_easy_setopt(h, CURLOPT_SHARE, share->get());
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(h, CURLOPT_CONNECT_TO, connectTo.get());
    curl_easy_setopt(h, CURLOPT_USERAGENT, "Velnote/1");
    // A request that names no encoding lets the server compress as it likes: ask for the ones
    // libcurl decodes, so a compressed reply arrives as its plain bytes (and the size limit
    // counts those).
    curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(total.count()));
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(idle.count()));
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &onBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &onHeader);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &onProgress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &transfer);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    if (request.method == "GET") {
        curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    } else {
        if (request.method != "POST")
            curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
        curl_easy_setopt(h, CURLOPT_POST, 1L);
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
    }

    Attachment attachment(multi.get(), h);
    CURLM* m = multi.get();
    std::stop_callback wake(stop, [m] { curl_multi_wakeup(m); });
    transfer.lastActivity = Clock::now();
    for (;;) {
        throwIfCancelled(stop);
        int running = 0;
        if (const CURLMcode code = curl_multi_perform(m, &running); code != CURLM_OK)
            throw HttpError(HttpError::Code::unknown, curl_multi_strerror(code));
        if (running == 0)
            break;
        const auto left = idle - std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() -
                                                                                       transfer.lastActivity);
        if (left.count() <= 0)
            throw HttpError(HttpError::Code::timedOut, "no data for " + std::to_string(idle.count()) + " ms");
        curl_multi_poll(m, nullptr, 0, static_cast<int>(std::min<long long>(left.count(), 1000)), nullptr);
    }

    int pending = 0;
    CURLcode result = CURLE_OK;
    while (CURLMsg* message = curl_multi_info_read(m, &pending)) {
        if (message->msg == CURLMSG_DONE)
            result = message->data.result;
    }
    if (transfer.sinkError)
        std::rethrow_exception(transfer.sinkError);
    if (transfer.tooLarge)
        throw HttpError(HttpError::Code::dataLengthExceedsMaximum,
                        "more than " + std::to_string(options_.maxResponseBytes) + " bytes");
    HttpResponse response;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &response.status);
    if (result != CURLE_OK && !transfer.errorBodyCut)
        throw HttpError(codeFor(result, response.status),
                        errorText[0] != '\0' ? errorText : curl_easy_strerror(result));
    if (transfer.lengthUnreadable)
        throw HttpError(HttpError::Code::badServerResponse, "a Content-Length that is no file size");
    if (!transfer.headersEnded)
        throw HttpError(HttpError::Code::networkConnectionLost, "the reply ended within its headers");
    response.body = std::move(transfer.body);
    return response;
}

} // namespace velnote::platform
