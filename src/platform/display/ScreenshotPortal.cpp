#include "platform/display/ScreenshotPortal.h"

#include "platform/display/PortalRequest.h"
#include "platform/fs/FileUrl.h"

#include <cstring>
#include <optional>
#include <systemd/sd-bus.h>

namespace velnote::platform {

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

void ScreenshotPortal::forgetRequest() {
    open_.reset(); // before the bus its listening slot belongs to
    uri_.reset();
}

std::filesystem::path ScreenshotPortal::takeScreenshot() {
    std::lock_guard lock(mutex_);
    try {
        PortalRequest request(bus(), "screenshot", options_.timeout);
        if (!open_) {
            uri_.reset();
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
        if (!request.await(*open_->request, options_.timeout, [this] { return closing_.load(); }))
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
        return *file;
    } catch (const PortalError& e) {
        if (e.cause() != PortalError::Cause::waiting) {
            forgetRequest();
            bus_.reset(); // a new connection for the next attempt
        }
        throw;
    }
}

void ScreenshotPortal::closeOpenRequest() {
    closing_ = true;
    std::lock_guard lock(mutex_);
    closing_ = false;
    if (open_ && bus_)
        PortalRequest(bus_.get(), "screenshot", options_.timeout).close(*open_->request);
    forgetRequest();
}

} // namespace velnote::platform
