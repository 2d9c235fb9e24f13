#include "platform/display/ScreenCastPortal.h"

#include "platform/dbus/BusHandles.h"
#include "platform/display/PortalRequest.h"
#include "platform/text/Characters.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <systemd/sd-bus.h>

namespace velnote::platform {
namespace {

constexpr const char* kScreenCast = "org.freedesktop.portal.ScreenCast";
constexpr std::uint32_t kMonitor = 1;
constexpr std::uint32_t kPersistUntilRevoked = 2;
// Far more than a portal's token (a UUID): it is stored in the settings and sent with each cast.
constexpr std::size_t kMaxRestoreTokenBytes = 4096;

[[noreturn]] void fail(const std::string& what, int result = 0) {
    throw PortalError(PortalError::Cause::broken,
                      "screen-cast portal: " + what +
                          (result < 0 ? std::string(": ") + std::strerror(-result) : ""));
}

// A string or object path result; portals differ in which they send for a session.
int readText(sd_bus_message* message, std::string& text) {
    char type = 0;
    const char* contents = nullptr;
    int r = sd_bus_message_peek_type(message, &type, &contents);
    if (r < 0 || !contents || (std::strcmp(contents, "s") != 0 && std::strcmp(contents, "o") != 0))
        return r < 0 ? r : 0;
    const char* value = nullptr;
    if ((r = sd_bus_message_read(message, "v", contents, &value)) >= 0)
        text = value;
    return r;
}

// The node of the first stream in "a(ua{sv})".
int readFirstNode(sd_bus_message* message, std::optional<std::uint32_t>& node) {
    int r = sd_bus_message_enter_container(message, 'v', "a(ua{sv})");
    if (r < 0 || (r = sd_bus_message_enter_container(message, 'a', "(ua{sv})")) < 0)
        return r;
    while ((r = sd_bus_message_enter_container(message, 'r', "ua{sv}")) > 0) {
        std::uint32_t id = 0;
        if ((r = sd_bus_message_read(message, "u", &id)) < 0 ||
            (r = sd_bus_message_skip(message, "a{sv}")) < 0 ||
            (r = sd_bus_message_exit_container(message)) < 0)
            return r;
        if (!node)
            node = id;
    }
    if (r < 0 || (r = sd_bus_message_exit_container(message)) < 0)
        return r;
    return sd_bus_message_exit_container(message);
}

// The options dictionary's entries one by one, after `session` when there is one.
int openOptions(sd_bus_message* call, const std::string& session) {
    int r = session.empty() ? 0 : sd_bus_message_append(call, "o", session.c_str());
    return r < 0 ? r : sd_bus_message_open_container(call, 'a', "{sv}");
}

} // namespace

void ScreenCastPortal::BusUnref::operator()(sd_bus* bus) const {
    sd_bus_flush_close_unref(bus);
}

ScreenCastPortal::ScreenCastPortal(Options options) : options_(options) {}
ScreenCastPortal::ScreenCastPortal() : ScreenCastPortal(Options{}) {}

ScreenCastPortal::~ScreenCastPortal() {
    close();
}

void ScreenCastPortal::close() {
    if (session_.empty() || !bus_)
        return;
    PortalRequest request(bus_.get(), "screen-cast", options_.timeout);
    try {
        sd_bus_message_unref(request.callNow(
            "org.freedesktop.portal.Session", "Close", [](sd_bus_message*, const std::string&) { return 0; },
            session_.c_str()));
    } catch (const PortalError&) {
        // The portal ends the session with our connection anyway.
    }
    session_.clear();
}

ScreenCastPortal::Cast ScreenCastPortal::start(const std::optional<std::string>& restoreToken) {
    close();
    bus_.reset();
    sd_bus* opened = nullptr;
    if (const int r = sd_bus_open_user(&opened); r < 0)
        fail("cannot reach the session bus", r);
    bus_.reset(opened);
    registerWithPortal(bus_.get());
    PortalRequest steps(bus_.get(), "screen-cast", options_.timeout);

    const std::string sessionToken = newPortalToken();
    steps.run(
        kScreenCast, "CreateSession", newPortalToken(),
        [&](sd_bus_message* call, const std::string& token) {
            int r = openOptions(call, {});
            if (r >= 0)
                r = sd_bus_message_append(call, "{sv}{sv}", "handle_token", "s", token.c_str(),
                                          "session_handle_token", "s", sessionToken.c_str());
            return r < 0 ? r : sd_bus_message_close_container(call);
        },
        [&](const std::string& key, sd_bus_message* message) {
            return key == "session_handle" ? readText(message, session_) : 0;
        });
    if (session_.empty())
        fail("the portal named no session");

    steps.run(
        kScreenCast, "SelectSources", newPortalToken(),
        [&](sd_bus_message* call, const std::string& token) {
            int r = openOptions(call, session_);
            if (r >= 0)
                r = sd_bus_message_append(call, "{sv}{sv}{sv}{sv}", "handle_token", "s", token.c_str(),
                                          "types", "u", kMonitor, "multiple", "b", 0, "persist_mode", "u",
                                          kPersistUntilRevoked);
            if (r >= 0 && restoreToken)
                r = sd_bus_message_append(call, "{sv}", "restore_token", "s", restoreToken->c_str());
            return r < 0 ? r : sd_bus_message_close_container(call);
        },
        [](const std::string&, sd_bus_message*) { return 0; });

    Cast cast;
    std::optional<std::uint32_t> node;
    PortalRequest choice(bus_.get(), "screen-cast", options_.choiceTimeout);
    choice.run(
        kScreenCast, "Start", newPortalToken(),
        [&](sd_bus_message* call, const std::string& token) {
            int r = sd_bus_message_append(call, "os", session_.c_str(), "");
            if (r >= 0)
                r = sd_bus_message_append(call, "a{sv}", 1, "handle_token", "s", token.c_str());
            return r;
        },
        [&](const std::string& key, sd_bus_message* message) {
            if (key == "streams")
                return readFirstNode(message, node);
            if (key != "restore_token")
                return 0;
            std::string token;
            const int r = readText(message, token);
            if (r > 0 && !token.empty() && token.size() <= kMaxRestoreTokenBytes &&
                !hasControlCharacter(token))
                cast.restoreToken = token;
            return r;
        });
    if (!node)
        fail("the portal started no stream");
    cast.nodeId = *node;

    const BusMessage reply(
        steps.callNow(kScreenCast, "OpenPipeWireRemote", [&](sd_bus_message* call, const std::string&) {
            const int r = sd_bus_message_append(call, "o", session_.c_str());
            return r < 0 ? r : sd_bus_message_append(call, "a{sv}", 0);
        }));
    int fd = -1;
    if (const int r = sd_bus_message_read(reply.get(), "h", &fd); r < 0)
        fail("no PipeWire connection", r);
    cast.remote = FileDescriptor(fcntl(fd, F_DUPFD_CLOEXEC, 3));
    if (cast.remote.get() < 0)
        fail("cannot keep the PipeWire connection", -errno);
    return cast;
}

} // namespace velnote::platform
