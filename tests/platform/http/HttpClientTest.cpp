#include "platform/http/HttpClient.h"

#include "platform/concurrency/CancellationError.h"
#include "platform/http/HttpError.h"
#include "platform/http/HttpUrl.h"
#include "support/LoopbackServer.h"
#include "support/TempDir.h"

#include <atomic>
#include <future>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdexcept>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace velnote::platform {
namespace {

using namespace std::chrono_literals;
using testing::CannedReply;
using testing::LoopbackServer;
using testing::ScopedEnv;

HttpClient::Options loopbackOptions() {
    HttpClient::Options options;
    options.connectTo = {"api.example.test::127.0.0.1:"};
    return options;
}

HttpRequest get(std::string url) {
    HttpRequest request;
    request.url = std::move(url);
    return request;
}

HttpRequest withHeader(std::string url, std::string name, std::string value) {
    HttpRequest request = get(std::move(url));
    request.headers.emplace_back(std::move(name), std::move(value));
    return request;
}

HttpError::Code codeOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const HttpError& e) {
        return e.code();
    }
    ADD_FAILURE() << "no HttpError";
    return HttpError::Code::unknown;
}

TEST(HttpUrlTest, AcceptsOnlyAbsoluteHttpUrls) {
    const auto url = parseHttpUrl("http://api.example.test:8080/v1//chat?key=a");
    ASSERT_TRUE(url);
    EXPECT_EQ(url->host, "api.example.test");
    EXPECT_EQ(url->scheme, "http");
    EXPECT_EQ(url->text, "http://api.example.test:8080/v1//chat?key=a");
    for (const std::string& bad : std::vector<std::string>{
             "", "api.example.test/v1", "ftp://host/x", "file:///etc/passwd", "http://", "http://host:12ab/x",
             "http://host/a b", std::string("http://host/\0x", 14), "http://host/x\r\nHost: evil"})
        EXPECT_FALSE(parseHttpUrl(bad)) << bad;
}

TEST(HttpClientTest, SendsMethodPathHeadersAndBodyAndReturnsAnyStatus) {
    LoopbackServer server;
    server.reply(CannedReply::with(418, std::string("\xff\x00tea", 5)));
    HttpClient client(loopbackOptions());

    HttpRequest request = get(server.url("api.example.test") + "/v1/chat?x=1");
    request.method = "POST";
    request.body = "{}";
    request.setHeader("Content-Type", "application/json");
    request.setHeader("X-Key", "first");
    request.setHeader("x-key", "second"); // replaces the first, whatever its letter case
    const HttpResponse response = client.send(request);

    EXPECT_EQ(response.status, 418);
    EXPECT_EQ(response.body, std::string("\xff\x00tea", 5));
    const auto seen = server.requests().at(0);
    EXPECT_EQ(seen.method, "POST");
    EXPECT_EQ(seen.target, "/v1/chat?x=1");
    EXPECT_EQ(seen.body, "{}");
    EXPECT_EQ(seen.header("Content-Type"), "application/json");
    EXPECT_EQ(seen.headers.count("X-Key"), 1u);
    EXPECT_EQ(seen.header("X-Key"), "second");
    EXPECT_EQ(seen.header("Host"), "api.example.test:" + std::to_string(server.port()));
}

TEST(HttpClientTest, ReusesOneConnectionForSuccessiveRequests) {
    LoopbackServer server;
    server.reply(CannedReply::ok("ok"));
    HttpClient client;
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(client.send(get(server.url() + "/a")).body, "ok");
    const auto seen = server.requests();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].remotePort, seen[2].remotePort);
}

// After the computer slept, a connection kept from before is usually dead without a word from the
// server (here: one that never answers on it again), so a request must not wait on it.
TEST(HttpClientTest, ConnectsAnewAfterTheComputerSlept) {
    LoopbackServer server;
    std::atomic<int> firstPort{-1};
    std::atomic<bool> firstDead{false};
    server.setHandler([&](const testing::RecordedRequest& r) {
        int none = -1;
        firstPort.compare_exchange_strong(none, r.remotePort);
        if (r.remotePort != firstPort)
            return CannedReply::ok("fresh");
        return firstDead ? CannedReply::stalled() : CannedReply::ok("kept");
    });
    std::atomic<std::chrono::nanoseconds> asleep{0ns};
    HttpClient::Options options;
    options.timeAsleep = [&] { return asleep.load(); };
    HttpClient client(options);
    EXPECT_EQ(client.send(get(server.url())).body, "kept");
    EXPECT_EQ(client.send(get(server.url())).body, "kept") << "reused while the computer is awake";

    asleep = 1h;
    firstDead = true;
    HttpRequest afterSleep = get(server.url());
    afterSleep.idleTimeout = 5s; // only bounds the failure
    EXPECT_EQ(client.send(afterSleep).body, "fresh");
    EXPECT_EQ(client.send(afterSleep).body, "fresh");
}

TEST(HttpClientTest, ServesManyThreadsAtOnce) {
    LoopbackServer server;
    server.setHandler([](const testing::RecordedRequest& r) { return CannedReply::ok(r.path); });
    HttpClient client;
    std::vector<std::future<std::string>> replies;
    for (int i = 0; i < 8; ++i) {
        replies.push_back(std::async(std::launch::async, [&, i] {
            return client.send(get(server.url() + "/n" + std::to_string(i))).body;
        }));
    }
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(replies[i].get(), "/n" + std::to_string(i));
}

TEST(HttpClientTest, RefusesWhatItCannotSendWithoutContactingTheServer) {
    LoopbackServer server;
    HttpClient client;
    EXPECT_EQ(codeOf([&] { client.send(get("http://host:port/x")); }), HttpError::Code::badURL);
    EXPECT_EQ(codeOf([&] { client.send(get("file:///etc/passwd")); }), HttpError::Code::badURL);
    EXPECT_EQ(
        codeOf([&] { client.send(withHeader(server.url(), "Authorization", "Bearer a\r\nX-Evil: 1")); }),
        HttpError::Code::invalidRequest);
    EXPECT_EQ(codeOf([&] { client.send(withHeader(server.url(), "X-Nul", std::string("a\0b", 3))); }),
              HttpError::Code::invalidRequest);
    EXPECT_EQ(server.requestCount(), 0u);
}

TEST(HttpClientTest, TellsTransportFailuresApart) {
    HttpClient::Options options;
    options.maxResponseBytes = 1000;
    HttpClient client(options);
    // A port that was just free: nothing listens there.
    const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
    const int freePort = ntohs(address.sin_port);
    ::close(probe);
    EXPECT_EQ(codeOf([&] { client.send(get("http://127.0.0.1:" + std::to_string(freePort) + "/")); }),
              HttpError::Code::cannotConnectToHost);

    LoopbackServer server;
    server.reply(CannedReply::ok(std::string(5000, 'x')));
    EXPECT_EQ(codeOf([&] { client.send(get(server.url())); }), HttpError::Code::dataLengthExceedsMaximum);
}

// Answers the one request it takes with `reply` as raw bytes, then hangs up: a server that lies,
// or a proxy.
class RawReplyServer {
  public:
    explicit RawReplyServer(std::string reply) : listener_(::socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener_, 1) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::runtime_error("cannot listen on the loopback address");
        port_ = ntohs(address.sin_port);
        server_ = std::thread([this, reply = std::move(reply)] {
            const int client = ::accept(listener_, nullptr, nullptr);
            char buffer[4096];
            while (request_.find("\r\n\r\n") == std::string::npos) {
                const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
                if (n <= 0)
                    break;
                request_.append(buffer, static_cast<std::size_t>(n));
            }
            (void)::send(client, reply.data(), reply.size(), MSG_NOSIGNAL);
            ::close(client);
        });
    }
    ~RawReplyServer() {
        ::shutdown(listener_, SHUT_RDWR);
        if (server_.joinable())
            server_.join();
        ::close(listener_);
    }
    RawReplyServer(const RawReplyServer&) = delete;
    RawReplyServer& operator=(const RawReplyServer&) = delete;

    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }
    // The head of the request it took, once it has answered.
    std::string request() {
        server_.join();
        return request_;
    }

  private:
    int listener_;
    std::string request_;
    int port_ = 0;
    std::thread server_;
};

// A reply that is no HTTP, or one the server cuts or garbles, is the server's fault: never the
// URL's, and never a success.
TEST(HttpClientTest, AServerThatLiesIsToldApartFromABadUrl) {
    struct Case {
        std::string reply;
        HttpError::Code code;
    };
    using namespace std::string_literals;
    for (const Case& lie : std::vector<Case>{
             {"hello there\r\n\r\n", HttpError::Code::badServerResponse},
             {"HTTP/1.1 2000 OK\r\nContent-Length: 3\r\n\r\nabc", HttpError::Code::badServerResponse},
             {"HTTP/1.1 200 OK\r\nContent-Length: -5\r\n\r\nabc", HttpError::Code::badServerResponse},
             {"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc", HttpError::Code::networkConnectionLost},
             // Past 2^63 libcurl ignores the length and the cut body passed for the whole of it.
             {"HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999999\r\n\r\nabc",
              HttpError::Code::badServerResponse},
             {"HTTP/1.1 200 OK\r\ncontent-length:  9223372036854775808\r\n\r\nabc",
              HttpError::Code::badServerResponse},
             {"HTTP/1.1 200 OK\r\nContent-Length: 1e999\r\n\r\nabc", HttpError::Code::badServerResponse},
             {"HTTP/1.1 200 OK\r\nContent-Length: 3\x01\r\n\r\nabc", HttpError::Code::badServerResponse},
             {"HTTP/1.1 200 OK\r\nContent-Length: 3\0\r\n\r\nabc"s, HttpError::Code::badServerResponse},
             // Cut within its headers: no body was ever announced, and none came.
             {"HTTP/1.1 200 OK\r\nContent-Le", HttpError::Code::networkConnectionLost},
         }) {
        SCOPED_TRACE(lie.reply);
        RawReplyServer server(lie.reply);
        EXPECT_EQ(codeOf([&] { HttpClient().send(get(server.url())); }), lie.code);
    }
}

// Without an Accept-Encoding a server may compress as it likes; the client asks for what it can
// read and hands on the decoded body either way.
TEST(HttpClientTest, ACompressedReplyArrivesDecoded) {
    using namespace std::string_literals;
    const std::string gzipped = "\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\x03\xab\x56\x2a\x49\xad\x28\x51\xb2\x52"
                                "\xca\x48\xcd\xc9\xc9\x57\xaa\x05\x00\x3c\xaa\xdc\x89\x10\x00\x00\x00"s;
    RawReplyServer unasked("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Encoding: gzip\r\n"
                           "Content-Length: " +
                           std::to_string(gzipped.size()) + "\r\n\r\n" + gzipped);
    EXPECT_EQ(HttpClient().send(get(unasked.url())).body, R"({"text":"hello"})");

    LoopbackServer server;
    const std::string json = "[" + std::string(20000, ' ') + "]";
    server.reply(CannedReply::ok(json));
    EXPECT_EQ(HttpClient().send(get(server.url())).body, json);
    EXPECT_NE(server.requests().at(0).header("Accept-Encoding").find("gzip"), std::string::npos);
}

TEST(HttpClientTest, AStalledServerTimesOutAfterTheIdleLimit) {
    LoopbackServer server;
    server.reply(CannedReply::stalled());
    HttpClient client;
    HttpRequest stalledGet = get(server.url());
    stalledGet.idleTimeout = 300ms;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(codeOf([&] { client.send(stalledGet); }), HttpError::Code::timedOut);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, 300ms);
    EXPECT_LT(took, 5s);
}

TEST(HttpClientTest, AStopEndsTheRequestAtOnce) {
    LoopbackServer server;
    server.reply(CannedReply::stalled());
    HttpClient client;
    std::stop_source stop;
    auto call =
        std::async(std::launch::async, [&] { return client.send(get(server.url()), stop.get_token()); });
    while (server.requestCount() == 0)
        std::this_thread::sleep_for(5ms);
    const auto start = std::chrono::steady_clock::now();
    stop.request_stop();
    EXPECT_THROW(call.get(), CancellationError);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
}

TEST(HttpClientTest, ABodySinkTakesTheWholeBodyBeyondTheSizeLimit) {
    HttpClient::Options options;
    options.maxResponseBytes = 1000;
    HttpClient client(options);
    LoopbackServer server;
    const std::string body(300000, 'm');
    server.reply(CannedReply::ok(body));
    std::string received;
    const HttpResponse response =
        client.send(get(server.url()), [&](std::string_view piece) { received.append(piece); });
    EXPECT_EQ(response.status, 200);
    EXPECT_TRUE(response.body.empty());
    EXPECT_EQ(received, body);

    // Only a 2xx body goes to the sink; another keeps its beginning and ends there, however long.
    server.reply(CannedReply::repeating(503, "busy "));
    received.clear();
    const HttpResponse refusal =
        client.send(get(server.url()), [&](std::string_view piece) { received.append(piece); });
    EXPECT_EQ(refusal.status, 503);
    EXPECT_EQ(refusal.body.size(), 1000u);
    EXPECT_TRUE(refusal.body.starts_with("busy busy "));
    EXPECT_EQ(received, "");

    server.reply(CannedReply::ok(body));
    struct DiskFull : std::runtime_error {
        DiskFull() : std::runtime_error("disk full") {}
    };
    EXPECT_THROW(client.send(get(server.url()), [](std::string_view) { throw DiskFull(); }), DiskFull);
}

TEST(HttpClientTest, RedirectsAreFollowedOnlyWhenAsked) {
    LoopbackServer server;
    server.setHandler([](const testing::RecordedRequest& request) {
        if (request.path == "/there")
            return CannedReply::ok("arrived");
        CannedReply moved = CannedReply::with(302, "moved");
        moved.headers = {{"Location", "/there"}};
        return moved;
    });
    HttpClient client;
    EXPECT_EQ(client.send(get(server.url() + "/here")).status, 302);
    HttpRequest following = get(server.url() + "/here");
    following.followRedirects = true;
    const HttpResponse response = client.send(following);
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, "arrived");

    // Never onto another scheme, however the server asks.
    server.setHandler([](const testing::RecordedRequest&) {
        CannedReply moved = CannedReply::with(302, "");
        moved.headers = {{"Location", "file:///etc/passwd"}};
        return moved;
    });
    EXPECT_THROW(client.send(following), HttpError);
}

// A proxy set in the environment carries every request but those to this machine, which it could
// not reach: a local model server is asked directly.
TEST(HttpClientTest, AProxyFromTheEnvironmentCarriesAllButLoopbackRequests) {
    LoopbackServer proxy; // answers every request it carries with 404: a proxy that cannot reach
    LoopbackServer server;
    server.reply(CannedReply::ok("direct"));
    const ScopedEnv httpProxy("http_proxy", proxy.url());
    const ScopedEnv noProxy("no_proxy", "intranet.test");
    HttpClient::Options options;
    options.connectTo = {"intranet.test::127.0.0.1:", "elsewhere.test::127.0.0.1:"};
    const HttpClient client(options);
    const struct {
        std::string host;
        bool viaProxy;
    } cases[] = {
        {"127.0.0.1", false}, {"localhost", false}, {"intranet.test", false}, {"api.example.test", true}};
    for (const auto& [host, viaProxy] : cases) {
        const HttpResponse response = client.send(get(server.url(host) + "/v1/models"));
        EXPECT_EQ(response.status, viaProxy ? 404 : 200) << host;
        EXPECT_EQ(response.body == "direct", !viaProxy) << host;
    }
    // The IPv6 loopback is asked directly too, where nothing listens.
    EXPECT_EQ(codeOf([&] { client.send(get(server.url("[::1]"))); }), HttpError::Code::cannotConnectToHost);

    // "*" keeps every host off the proxy, the loopback added or not.
    const ScopedEnv noProxyAtAll("no_proxy", "*");
    EXPECT_EQ(client.send(get(server.url("elsewhere.test"))).body, "direct");
}

// An https request goes through the proxy as a tunnel: the proxy sees where it leads, never the
// request's headers, so a key sent to the service stays inside its TLS.
TEST(HttpClientTest, AProxyOfAnHttpsRequestNeverSeesItsHeaders) {
    RawReplyServer proxy("HTTP/1.1 407 Proxy Authentication Required\r\n"
                         "Proxy-Authenticate: Basic realm=\"office\"\r\nContent-Length: 0\r\n\r\n");
    const ScopedEnv httpsProxy("https_proxy", proxy.url());
    HttpRequest request = get("https://api.example.test/v1/messages");
    request.method = "POST";
    request.body = "{}";
    request.setHeader("Authorization", "Bearer secret-one");
    request.setHeader("x-api-key", "secret-two");
    EXPECT_THROW(HttpClient().send(request), HttpError);
    const std::string seen = proxy.request();
    EXPECT_TRUE(seen.starts_with("CONNECT api.example.test:443 ")) << seen;
    EXPECT_EQ(seen.find("secret"), std::string::npos) << seen;
}

} // namespace
} // namespace velnote::platform
