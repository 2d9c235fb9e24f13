#include "platform/display/ScreenshotPortal.h"

#include "platform/display/PortalRequest.h"
#include "platform/fs/FileUrl.h"

#include <cstring>
#include <optional>
#include <systemd/sd-bus.h>
#include <utility>

namespace velnote::platform {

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
        if (e.cause() != PortalError::Cause::waiting) {
            forgetRequest();
            bus_.reset(); // a new connection for the next attempt
        }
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
