#include "platform/display/ScreenshotPortal.h"

#include "platform/dbus/BusHandles.h"
#include "platform/display/PortalRequest.h"
#include "platform/fs/FileUrl.h"

#include <cstdlib>
#include <cstring>
#include <optional>
#include <systemd/sd-bus.h>
#include <utility>

namespace velnote::platform {
namespace {

// Whether the permission store holds `permissions` (a{sas}) refusing screenshots to the entry
// the front-end files us under: our id where it knows it, else the one of all host programs ("").
bool refusedIn(sd_bus_message* permissions) {
    std::optional<bool> ours, host;
    if (sd_bus_message_enter_container(permissions, 'a', "{sas}") < 0)
        return false;
    while (sd_bus_message_enter_container(permissions, 'e', "sas") > 0) {
        const char* app = nullptr;
        char** values = nullptr;
        if (sd_bus_message_read(permissions, "s", &app) < 0 ||
            sd_bus_message_read_strv(permissions, &values) < 0)
            return false;
        const bool no = values && values[0] && std::strcmp(values[0], "no") == 0;
        for (char** v = values; v && *v; ++v)
            free(*v);
        free(values);
        if (std::strcmp(app, kPortalApplicationId) == 0)
            ours = no;
        else if (app[0] == '\0')
            host = no;
        if (sd_bus_message_exit_container(permissions) < 0)
            return false;
    }
    return ours.value_or(host.value_or(false));
}

// Some front-ends answer a Deny in their access dialog as a failure (2) of their own, and keep
// the refusal in the permission store, where it is read here.
bool storedRefusal(sd_bus* bus, std::chrono::milliseconds timeout) {
    sd_bus_message* rawCall = nullptr;
    if (sd_bus_message_new_method_call(bus, &rawCall, "org.freedesktop.impl.portal.PermissionStore",
                                       "/org/freedesktop/impl/portal/PermissionStore",
                                       "org.freedesktop.impl.portal.PermissionStore", "Lookup") < 0)
        return false;
    const BusMessage call(rawCall);
    if (sd_bus_message_append(call.get(), "ss", "screenshot", "screenshot") < 0)
        return false;
    BusError error;
    sd_bus_message* rawReply = nullptr;
    const auto usec = static_cast<std::uint64_t>(timeout.count()) * 1000;
    if (sd_bus_call(bus, call.get(), usec, error.get(), &rawReply) < 0)
        return false;
    const BusMessage reply(rawReply);
    return refusedIn(reply.get());
}

} // namespace

void ScreenshotPortal::BusUnref::operator()(sd_bus* bus) const {
    sd_bus_flush_close_unref(bus);
}

ScreenshotPortal::ScreenshotPortal(Options options) : options_(options) {}
ScreenshotPortal::ScreenshotPortal() : ScreenshotPortal(Options{}) {}

sd_bus* ScreenshotPortal::bus() {
    if (!bus_) {
        sd_bus* opened = nullptr;
        if (const int r = sd_bus_open_user(&opened); r < 0)
            throw PortalError(PortalError::Cause::broken,
                              std::string("screenshot portal: cannot reach the session bus: ") +
                                  std::strerror(-r));
        bus_.reset(opened);
        registerWithPortal(opened);
    }
    return bus_.get();
}

struct ScreenshotPortal::OpenRequest {
    std::unique_ptr<PortalRequest::Open> request;
};

// The dialog of a request still open goes with the application.
ScreenshotPortal::~ScreenshotPortal() {
    if (open_ && bus_)
        PortalRequest(bus_.get(), "screenshot", options_.timeout).close(*open_->request);
}

void ScreenshotPortal::forgetRequest() {
    open_.reset(); // before the bus its listening slot belongs to
    uri_.reset();
}

ScreenshotPortal::Screenshot ScreenshotPortal::takeScreenshot() {
    std::lock_guard lock(mutex_);
    try {
        PortalRequest request(bus(), "screenshot", options_.timeout);
        if (!open_) {
            uri_.reset();
            setAside_ = false;
            asked_ = std::filesystem::file_time_type::clock::now();
            open_ = std::make_shared<OpenRequest>(OpenRequest{request.ask(
                "org.freedesktop.portal.Screenshot", "Screenshot", newPortalToken(),
                [](sd_bus_message* call, const std::string& token) {
                    return sd_bus_message_append(call, "sa{sv}", "", 2, "handle_token", "s", token.c_str(),
                                                 "interactive", "b", 0);
                },
                [this](const std::string& key, sd_bus_message* message) {
                    if (key != "uri")
                        return 0;
                    const char* value = nullptr;
                    const int r = sd_bus_message_read(message, "v", "s", &value);
                    if (r >= 0)
                        uri_ = value;
                    return r;
                })});
        }
        bool unwanted = false;
        if (std::exchange(setAside_, false)) {
            request.catchUp(*open_->request);
            unwanted = request.await(*open_->request, std::chrono::milliseconds(0));
        }
        if (!unwanted &&
            !request.await(*open_->request, options_.timeout, [this] { return stopWaiting_.load(); }))
            throw PortalError(PortalError::Cause::waiting,
                              "screenshot portal: waiting for the user's answer");
        const auto uri = uri_;
        forgetRequest();
        if (!uri)
            throw PortalError(PortalError::Cause::broken, "screenshot portal: the answer names no picture");
        const auto file = pathOfFileUrl(*uri);
        if (!file)
            throw PortalError(PortalError::Cause::broken,
                              "screenshot portal: not a local file: " + uri->substr(0, 200));
        return {*file, asked_, unwanted};
    } catch (const PortalError& e) {
        if (e.cause() == PortalError::Cause::waiting)
            throw;
        const bool refused = e.cause() == PortalError::Cause::failed && open_ && open_->request->answered &&
                             storedRefusal(bus_.get(), options_.timeout);
        forgetRequest();
        bus_.reset(); // a new connection for the next attempt
        if (refused)
            throw PortalError(PortalError::Cause::refused,
                              "screenshot portal: the request was refused (the desktop keeps that answer)");
        throw;
    }
}

void ScreenshotPortal::setAsideOpenRequest() {
    stopWaiting_ = true;
    std::lock_guard lock(mutex_);
    stopWaiting_ = false;
    setAside_ = open_ != nullptr;
}

} // namespace velnote::platform
