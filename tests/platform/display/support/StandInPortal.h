#pragma once

#include "platform/dbus/BusConnection.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <fcntl.h>
#include <functional>
#include <mutex>
#include <string>
#include <systemd/sd-bus.h>
#include <unistd.h>
#include <vector>

namespace velnote::testing {

// The Response signal on `path`, with `code` (granted by default) and the results `append` writes
// into its dictionary; to `destination` alone, or to every listener when it is empty.
inline void sendResponse(sd_bus* bus, const std::string& path, const std::string& destination,
                         const std::function<void(sd_bus_message*)>& append, std::uint32_t code = 0) {
    sd_bus_message* raw = nullptr;
    sd_bus_message_new_signal(bus, &raw, path.c_str(), "org.freedesktop.portal.Request", "Response");
    if (!destination.empty())
        sd_bus_message_set_destination(raw, destination.c_str());
    sd_bus_message_append(raw, "u", code);
    sd_bus_message_open_container(raw, 'a', "{sv}");
    append(raw);
    sd_bus_message_close_container(raw);
    sd_bus_send(bus, raw, nullptr);
    sd_bus_message_unref(raw);
    sd_bus_flush(bus);
}

// A desktop portal of the test's own, in place of the desktop's: it takes each screenshot and
// screen-cast request and hands it to the test's `answer` (the method, the caller's bus name and
// the request's path) before it replies; a cast's PipeWire connection is /dev/null.
class StandInPortal {
  public:
    using Answer = std::function<void(sd_bus* bus, const std::string& method, const std::string& caller,
                                      const std::string& path)>;

    StandInPortal() {
        serve("org.freedesktop.portal.Screenshot", kScreenshot);
        serve("org.freedesktop.portal.ScreenCast", kScreenCast);
        connection_.addSlot([this](sd_bus* bus, sd_bus_slot** slot) {
            return sd_bus_add_fallback_vtable(bus, slot, "/org/freedesktop/portal/desktop/request",
                                              "org.freedesktop.portal.Request", kRequest, nullptr, this);
        });
        connection_.addSlot([](sd_bus* bus, sd_bus_slot**) {
            return sd_bus_request_name(bus, "org.freedesktop.portal.Desktop", 0);
        });
        connection_.startDispatching();
    }
    ~StandInPortal() {
        connection_.withBus([this](sd_bus*) {
            for (sd_bus_message* call : heldCloses_)
                sd_bus_message_unref(call);
        });
    }
    void answer(Answer answer) {
        std::lock_guard lock(mutex_);
        answer_ = std::move(answer);
    }

    // Answers a request later, as a user does.
    void respond(const std::string& path, const std::string& caller,
                 const std::function<void(sd_bus_message*)>& append, std::uint32_t code = 0) {
        connection_.withBus([&](sd_bus* bus) { sendResponse(bus, path, caller, append, code); });
    }

    // Requests closed (Request.Close); the portal never answers a Close, as a stalled one would not.
    std::atomic<int> closes = 0;

  private:
    void serve(const char* interface, const sd_bus_vtable* vtable) {
        connection_.addSlot([&](sd_bus* bus, sd_bus_slot** slot) {
            return sd_bus_add_object_vtable(bus, slot, "/org/freedesktop/portal/desktop", interface, vtable,
                                            this);
        });
    }

    // The handle token of the options dictionary, the call's last argument.
    static std::string tokenOf(sd_bus_message* call) {
        char type = 0;
        while (sd_bus_message_peek_type(call, &type, nullptr) > 0 && type != 'a') {
            const char skipped[] = {type, '\0'};
            sd_bus_message_skip(call, skipped);
        }
        const char* token = "";
        sd_bus_message_enter_container(call, 'a', "{sv}");
        while (sd_bus_message_enter_container(call, 'e', "sv") > 0) {
            const char* key = nullptr;
            sd_bus_message_read(call, "s", &key);
            if (std::string(key) == "handle_token")
                sd_bus_message_read(call, "v", "s", &token);
            else
                sd_bus_message_skip(call, "v");
            sd_bus_message_exit_container(call);
        }
        return token;
    }

    static int request(sd_bus_message* call, void* self, sd_bus_error*) {
        auto& portal = *static_cast<StandInPortal*>(self);
        const std::string caller = sd_bus_message_get_sender(call);
        std::string path =
            "/org/freedesktop/portal/desktop/request/" + caller.substr(1) + "/" + tokenOf(call);
        std::replace(path.begin(), path.end(), '.', '_');
        Answer answer;
        {
            std::lock_guard lock(portal.mutex_);
            answer = portal.answer_;
        }
        if (answer)
            answer(sd_bus_message_get_bus(call), sd_bus_message_get_member(call), caller, path);
        return sd_bus_reply_method_return(call, "o", path.c_str());
    }

    static int holdClose(sd_bus_message* call, void* self, sd_bus_error*) {
        auto& portal = *static_cast<StandInPortal*>(self);
        portal.heldCloses_.push_back(sd_bus_message_ref(call));
        ++portal.closes;
        return 1;
    }

    static int openRemote(sd_bus_message* call, void*, sd_bus_error*) {
        const int fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
        const int r = sd_bus_reply_method_return(call, "h", fd);
        ::close(fd);
        return r;
    }

    static constexpr sd_bus_vtable kScreenshot[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_METHOD("Screenshot", "sa{sv}", "o", &StandInPortal::request, 0),
        SD_BUS_VTABLE_END,
    };
    static constexpr sd_bus_vtable kScreenCast[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_METHOD("CreateSession", "a{sv}", "o", &StandInPortal::request, 0),
        SD_BUS_METHOD("SelectSources", "oa{sv}", "o", &StandInPortal::request, 0),
        SD_BUS_METHOD("Start", "osa{sv}", "o", &StandInPortal::request, 0),
        SD_BUS_METHOD("OpenPipeWireRemote", "oa{sv}", "h", &StandInPortal::openRemote, 0),
        SD_BUS_VTABLE_END,
    };

    static constexpr sd_bus_vtable kRequest[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_METHOD("Close", "", "", &StandInPortal::holdClose, 0),
        SD_BUS_VTABLE_END,
    };

    std::mutex mutex_;
    Answer answer_;
    std::vector<sd_bus_message*> heldCloses_; // on the connection's thread
    platform::BusConnection connection_{platform::BusConnection::Kind::session};
};

} // namespace velnote::testing
