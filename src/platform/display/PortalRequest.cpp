#include "platform/display/PortalRequest.h"

#include "platform/dbus/BusHandles.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace velnote::platform {
namespace {

constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kRequestInterface = "org.freedesktop.portal.Request";

// A call the portal never took: nobody owns its name, or it lacks the interface.
bool isMissing(const sd_bus_error* error) {
    for (const char* name :
         {SD_BUS_ERROR_SERVICE_UNKNOWN, SD_BUS_ERROR_NAME_HAS_NO_OWNER, SD_BUS_ERROR_UNKNOWN_OBJECT,
          SD_BUS_ERROR_UNKNOWN_INTERFACE, SD_BUS_ERROR_UNKNOWN_METHOD}) {
        if (sd_bus_error_has_name(error, name))
            return true;
    }
    return false;
}

int readResults(sd_bus_message* message, PortalRequest::Open& answer) {
    int r = sd_bus_message_read(message, "u", &answer.code);
    if (r < 0 || answer.code != 0 || (r = sd_bus_message_enter_container(message, 'a', "{sv}")) < 0)
        return r;
    while ((r = sd_bus_message_enter_container(message, 'e', "sv")) > 0) {
        const char* key = nullptr;
        if ((r = sd_bus_message_read(message, "s", &key)) < 0)
            return r;
        if ((r = answer.read(key, message)) == 0)
            r = sd_bus_message_skip(message, "v");
        if (r < 0 || (r = sd_bus_message_exit_container(message)) < 0)
            return r;
    }
    return r < 0 ? r : sd_bus_message_exit_container(message);
}

int onResponse(sd_bus_message* message, void* userdata, sd_bus_error*) {
    auto& answer = *static_cast<PortalRequest::Open*>(userdata);
    // Any peer may send a signal to us on this path: another's answer could name any file.
    const char* sender = sd_bus_message_get_sender(message);
    if (!sender || answer.portal != sender)
        return 0;
    answer.parseError = readResults(message, answer);
    answer.answered = true;
    return 0;
}

// The portal's name changed hands: when the one that took the request let go of it (it ended, or
// another replaced it), the request is gone and its answer will never come.
int onPortalOwnerChanged(sd_bus_message* message, void* userdata, sd_bus_error*) {
    auto& request = *static_cast<PortalRequest::Open*>(userdata);
    const char* name = nullptr;
    const char* previous = nullptr;
    const char* next = nullptr;
    if (sd_bus_message_read(message, "sss", &name, &previous, &next) >= 0 && request.portal == previous)
        request.portalEnded = true;
    return 0;
}

std::string requestPath(sd_bus* bus, const std::string& token) {
    const char* unique = nullptr;
    if (sd_bus_get_unique_name(bus, &unique) < 0)
        return {};
    std::string sender(unique[0] == ':' ? unique + 1 : unique);
    for (char& c : sender)
        if (c == '.')
            c = '_';
    return std::string(kPortalPath) + "/request/" + sender + "/" + token;
}

} // namespace

std::string newPortalToken() {
    static std::atomic<std::uint64_t> requests = 0;
    return "hushtape" + std::to_string(::getpid()) + "_" + std::to_string(++requests);
}

void registerWithPortal(sd_bus* bus) {
    constexpr std::uint64_t kTimeoutUsec = 2'000'000;
    sd_bus_message* rawCall = nullptr;
    if (sd_bus_message_new_method_call(bus, &rawCall, kPortalName, kPortalPath,
                                       "org.freedesktop.host.portal.Registry", "Register") < 0)
        return;
    const BusMessage call(rawCall);
    if (sd_bus_message_append(call.get(), "sa{sv}", kPortalApplicationId, 0) < 0)
        return;
    BusError error;
    sd_bus_message* reply = nullptr;
    sd_bus_call(bus, call.get(), kTimeoutUsec, error.get(), &reply);
    sd_bus_message_unref(reply);
}

PortalRequest::PortalRequest(sd_bus* bus, std::string service, std::chrono::milliseconds timeout)
    : bus_(bus), service_(std::move(service)), timeout_(timeout) {}

void PortalRequest::fail(PortalError::Cause cause, const std::string& what) const {
    throw PortalError(cause, service_ + " portal: " + what);
}

void PortalRequest::fail(const std::string& what, int result) const {
    fail(PortalError::Cause::broken, what + ": " + std::strerror(-result));
}

void PortalRequest::callFailed(sd_bus_error* error, int result) const {
    const auto cause = isMissing(error)       ? PortalError::Cause::missing
                       : result == -ETIMEDOUT ? PortalError::Cause::silent
                                              : PortalError::Cause::broken;
    fail(cause, std::string("no answer: ") + (error->message ? error->message : std::strerror(-result)));
}

sd_bus_message* PortalRequest::callNow(const char* interface, const char* method, const Arguments& arguments,
                                       const char* path) {
    sd_bus_message* rawCall = nullptr;
    int r = sd_bus_message_new_method_call(bus_, &rawCall, kPortalName, path ? path : kPortalPath, interface,
                                           method);
    if (r < 0)
        fail("cannot ask", r);
    const BusMessage call(rawCall);
    if ((r = arguments(call.get(), {})) < 0)
        fail("cannot ask", r);
    BusError error;
    sd_bus_message* reply = nullptr;
    const auto usec = static_cast<std::uint64_t>(timeout_.count()) * 1000;
    if ((r = sd_bus_call(bus_, call.get(), usec, error.get(), &reply)) < 0)
        callFailed(error.get(), r);
    return reply;
}

void PortalRequest::run(const char* interface, const char* method, const std::string& token,
                        const Arguments& arguments, const ResultReader& read) {
    const auto open = ask(interface, method, token, arguments, read);
    if (!await(*open, timeout_))
        fail(PortalError::Cause::silent, "no answer in time");
}

std::unique_ptr<PortalRequest::Open> PortalRequest::ask(const char* interface, const char* method,
                                                        const std::string& token, const Arguments& arguments,
                                                        ResultReader read) {
    auto open = std::make_unique<Open>();
    open->path = requestPath(bus_, token);
    open->read = std::move(read);
    if (open->path.empty())
        fail(PortalError::Cause::broken, "no bus name");
    // Listening before asking: the answer may come before the call returns.
    sd_bus_slot* rawSlot = nullptr;
    int r = sd_bus_match_signal(bus_, &rawSlot, kPortalName, open->path.c_str(), kRequestInterface,
                                "Response", &onResponse, open.get());
    if (r < 0)
        fail("cannot listen for the answer", r);
    open->listening.reset(rawSlot);
    const std::string portalOwnerChanges =
        std::string("type='signal',sender='org.freedesktop.DBus',path='/org/freedesktop/DBus',"
                    "interface='org.freedesktop.DBus',member='NameOwnerChanged',arg0='") +
        kPortalName + "'";
    r = sd_bus_add_match(bus_, &rawSlot, portalOwnerChanges.c_str(), &onPortalOwnerChanged, open.get());
    if (r < 0)
        fail("cannot watch the portal", r);
    open->watchingPortal.reset(rawSlot);
    const BusMessage reply(callNow(
        interface, method, [&](sd_bus_message* call, const std::string&) { return arguments(call, token); }));
    // The answer is handled only once this returns: sd_bus_call queues the signals it reads.
    const char* portal = sd_bus_message_get_sender(reply.get());
    open->portal = portal ? portal : "";
    return open;
}

bool PortalRequest::await(Open& request, std::chrono::milliseconds wait, const std::function<bool()>& stop) {
    constexpr auto kSlice = std::chrono::milliseconds(100);
    const auto deadline = std::chrono::steady_clock::now() + wait;
    int r = 0;
    const auto settled = [&request] { return request.answered || request.portalEnded; };
    while (!settled()) {
        while ((r = sd_bus_process(bus_, nullptr)) > 0 && !settled()) {
        }
        if (r < 0)
            fail("the bus failed", r);
        if (settled() || (stop && stop()))
            break;
        const auto left = deadline - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero())
            break;
        const auto slice = std::min<std::chrono::steady_clock::duration>(left, kSlice);
        const auto usec = std::chrono::duration_cast<std::chrono::microseconds>(slice).count();
        if ((r = sd_bus_wait(bus_, static_cast<std::uint64_t>(usec))) < 0)
            fail("the bus failed", r);
    }
    if (!request.answered && request.portalEnded)
        fail(PortalError::Cause::failed, "the portal ended before it answered");
    if (!request.answered)
        return false;
    if (request.code == 1)
        fail(PortalError::Cause::refused, "the request was refused");
    if (request.code != 0)
        fail(PortalError::Cause::failed,
             "the portal failed to answer the request (" + std::to_string(request.code) + ")");
    if (request.parseError < 0)
        fail("an answer that cannot be read", request.parseError);
    return true;
}

void PortalRequest::catchUp(const Open& request) {
    sd_bus_message* rawCall = nullptr;
    if (sd_bus_message_new_method_call(bus_, &rawCall, request.portal.c_str(), "/",
                                       "org.freedesktop.DBus.Peer", "Ping") < 0)
        return;
    const BusMessage call(rawCall);
    BusError error;
    sd_bus_message* reply = nullptr;
    const auto usec = static_cast<std::uint64_t>(timeout_.count()) * 1000;
    sd_bus_call(bus_, call.get(), usec, error.get(), &reply);
    sd_bus_message_unref(reply);
}

// Sent without waiting for a reply: the portal's answer changes nothing (an answered request has
// gone from the bus already), and a stalled portal held the end of a recording for the bus's 25 s.
void PortalRequest::close(const Open& request) {
    sd_bus_call_method_async(bus_, nullptr, kPortalName, request.path.c_str(), kRequestInterface, "Close",
                             nullptr, nullptr, "");
    sd_bus_flush(bus_);
}

} // namespace velnote::platform
