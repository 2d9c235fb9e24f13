#include "platform/display/ScreenshotPortal.h"

#include "platform/dbus/BusHandles.h"
#include "platform/fs/FileUrl.h"

#include <cerrno>
#include <cstring>
#include <optional>
#include <systemd/sd-bus.h>
#include <unistd.h>

namespace velnote::platform {
namespace {

constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kScreenshotInterface = "org.freedesktop.portal.Screenshot";
constexpr const char* kRequestInterface = "org.freedesktop.portal.Request";

[[noreturn]] void fail(const std::string& what, int result) {
    throw PortalError("screenshot portal: " + what + ": " + std::strerror(-result));
}

// The answer to one request, filled by the Response signal.
struct Answer {
    bool arrived = false;
    std::uint32_t code = 0; // 0 granted, 1 cancelled by the user, 2 refused otherwise
    std::optional<std::string> uri;
    int parseError = 0;
};

int readAnswer(sd_bus_message* message, Answer& answer) {
    int r = sd_bus_message_read(message, "u", &answer.code);
    if (r < 0 || (r = sd_bus_message_enter_container(message, 'a', "{sv}")) < 0)
        return r;
    while ((r = sd_bus_message_enter_container(message, 'e', "sv")) > 0) {
        const char* key = nullptr;
        if ((r = sd_bus_message_read(message, "s", &key)) < 0)
            return r;
        if (std::strcmp(key, "uri") == 0) {
            const char* uri = nullptr;
            if ((r = sd_bus_message_read(message, "v", "s", &uri)) < 0)
                return r;
            answer.uri = uri;
        } else if ((r = sd_bus_message_skip(message, "v")) < 0) {
            return r;
        }
        if ((r = sd_bus_message_exit_container(message)) < 0)
            return r;
    }
    return r < 0 ? r : sd_bus_message_exit_container(message);
}

int onResponse(sd_bus_message* message, void* userdata, sd_bus_error*) {
    auto& answer = *static_cast<Answer*>(userdata);
    answer.parseError = readAnswer(message, answer);
    answer.arrived = true;
    return 0;
}

// The object path of a request made with `token`, which the portal derives from our bus name.
std::string requestPath(sd_bus* bus, const std::string& token) {
    const char* unique = nullptr;
    if (const int r = sd_bus_get_unique_name(bus, &unique); r < 0)
        fail("no bus name", r);
    std::string sender(unique[0] == ':' ? unique + 1 : unique);
    for (char& c : sender)
        if (c == '.')
            c = '_';
    return std::string(kPortalPath) + "/request/" + sender + "/" + token;
}

} // namespace

void ScreenshotPortal::BusUnref::operator()(sd_bus* bus) const {
    sd_bus_flush_close_unref(bus);
}

ScreenshotPortal::ScreenshotPortal(Options options) : options_(options) {}
ScreenshotPortal::ScreenshotPortal() : ScreenshotPortal(Options{}) {}
ScreenshotPortal::~ScreenshotPortal() = default;

sd_bus* ScreenshotPortal::bus() {
    if (!bus_) {
        sd_bus* opened = nullptr;
        if (const int r = sd_bus_open_user(&opened); r < 0)
            fail("cannot reach the session bus", r);
        bus_.reset(opened);
    }
    return bus_.get();
}

std::filesystem::path ScreenshotPortal::takeScreenshot() {
    std::lock_guard lock(mutex_);
    try {
        sd_bus* connection = bus();
        const std::string token = "hushtape" + std::to_string(::getpid()) + "_" + std::to_string(++requests_);
        const std::string path = requestPath(connection, token);
        // Listening before asking: the answer may come before the call returns.
        Answer answer;
        sd_bus_slot* rawSlot = nullptr;
        int r = sd_bus_match_signal(connection, &rawSlot, nullptr, path.c_str(), kRequestInterface,
                                    "Response", &onResponse, &answer);
        if (r < 0)
            fail("cannot listen for the answer", r);
        const BusSlot slot(rawSlot);

        sd_bus_message* rawCall = nullptr;
        if ((r = sd_bus_message_new_method_call(connection, &rawCall, kPortalName, kPortalPath,
                                                kScreenshotInterface, "Screenshot")) < 0)
            fail("cannot ask", r);
        const BusMessage call(rawCall);
        if ((r = sd_bus_message_append(call.get(), "sa{sv}", "", 2, "handle_token", "s", token.c_str(),
                                       "interactive", "b", 0)) < 0)
            fail("cannot ask", r);
        const auto usec = static_cast<std::uint64_t>(options_.timeout.count()) * 1000;
        const auto deadline = std::chrono::steady_clock::now() + options_.timeout;
        BusError error;
        sd_bus_message* rawReply = nullptr;
        if ((r = sd_bus_call(connection, call.get(), usec, error.get(), &rawReply)) < 0)
            throw PortalError("screenshot portal: no answer: " + error.describe(r));
        const BusMessage reply(rawReply);

        while (!answer.arrived) {
            while ((r = sd_bus_process(connection, nullptr)) > 0 && !answer.arrived) {
            }
            if (r < 0)
                fail("the bus failed", r);
            const auto left = deadline - std::chrono::steady_clock::now();
            if (answer.arrived)
                break;
            if (left <= std::chrono::steady_clock::duration::zero())
                throw PortalError("screenshot portal: no answer in time");
            if ((r = sd_bus_wait(connection,
                                 static_cast<std::uint64_t>(
                                     std::chrono::duration_cast<std::chrono::microseconds>(left).count()))) <
                0)
                fail("the bus failed", r);
        }
        if (answer.parseError < 0)
            fail("an answer that cannot be read", answer.parseError);
        if (answer.code != 0)
            throw PortalError("screenshot portal: the request was refused (" + std::to_string(answer.code) +
                              ")");
        if (!answer.uri)
            throw PortalError("screenshot portal: the answer names no picture");
        const auto file = pathOfFileUrl(*answer.uri);
        if (!file)
            throw PortalError("screenshot portal: not a local file: " + answer.uri->substr(0, 200));
        return *file;
    } catch (const PortalError&) {
        bus_.reset(); // a new connection for the next attempt
        throw;
    }
}

} // namespace velnote::platform
