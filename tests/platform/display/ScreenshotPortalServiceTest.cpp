// The screenshot portal's client against a portal of the test's own on a private bus, and other
// peers of that bus that answer in its place.
#include "platform/dbus/BusConnection.h"
#include "platform/display/ScreenshotPortal.h"
#include "support/PrivateSessionBus.h"

#include <algorithm>
#include <functional>
#include <gtest/gtest.h>
#include <mutex>
#include <string>
#include <systemd/sd-bus.h>

namespace velnote::platform {
namespace {
using namespace std::chrono_literals;

// The Response signal on `path`: granted, with the picture's URI; to `destination` alone, or to
// every listener when it is empty.
void sendResponse(sd_bus* bus, const std::string& path, const std::string& destination,
                  const std::string& uri) {
    sd_bus_message* raw = nullptr;
    sd_bus_message_new_signal(bus, &raw, path.c_str(), "org.freedesktop.portal.Request", "Response");
    if (!destination.empty())
        sd_bus_message_set_destination(raw, destination.c_str());
    sd_bus_message_append(raw, "ua{sv}", 0u, 1, "uri", "s", uri.c_str());
    sd_bus_send(bus, raw, nullptr);
    sd_bus_message_unref(raw);
    sd_bus_flush(bus);
}

// A portal that takes each screenshot request and hands it to `answer` (the caller's bus name and
// the request's path) before it replies.
class StandInPortal {
  public:
    using Answer = std::function<void(sd_bus* bus, const std::string& caller, const std::string& path)>;

    StandInPortal() {
        connection_.addSlot([this](sd_bus* bus, sd_bus_slot** slot) {
            return sd_bus_add_object_vtable(bus, slot, "/org/freedesktop/portal/desktop",
                                            "org.freedesktop.portal.Screenshot", kVtable, this);
        });
        connection_.addSlot([](sd_bus* bus, sd_bus_slot**) {
            return sd_bus_request_name(bus, "org.freedesktop.portal.Desktop", 0);
        });
        connection_.startDispatching();
    }
    void answer(Answer answer) {
        std::lock_guard lock(mutex_);
        answer_ = std::move(answer);
    }

  private:
    // Screenshot(s parent_window, a{sv} options) -> (o handle)
    static int screenshot(sd_bus_message* call, void* self, sd_bus_error*) {
        auto& portal = *static_cast<StandInPortal*>(self);
        const char* parent = nullptr;
        const char* token = "";
        sd_bus_message_read(call, "s", &parent);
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
        std::string caller = sd_bus_message_get_sender(call);
        std::string path = "/org/freedesktop/portal/desktop/request/" + caller.substr(1) + "/" + token;
        std::replace(path.begin(), path.end(), '.', '_');
        Answer answer;
        {
            std::lock_guard lock(portal.mutex_);
            answer = portal.answer_;
        }
        if (answer)
            answer(sd_bus_message_get_bus(call), caller, path);
        return sd_bus_reply_method_return(call, "o", path.c_str());
    }
    static constexpr sd_bus_vtable kVtable[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_METHOD("Screenshot", "sa{sv}", "o", &StandInPortal::screenshot, 0),
        SD_BUS_VTABLE_END,
    };

    std::mutex mutex_;
    Answer answer_;
    BusConnection connection_{BusConnection::Kind::session};
};

// Any peer of the session bus can send a signal on the request's path; only the portal's answer
// counts. A peer's answer naming a file of the user's had it read as the screenshot (and removed,
// when it was new).
TEST(ScreenshotPortalServiceTest, OnlyThePortalAnswersItsRequest) {
    testing::PrivateSessionBus bus;
    StandInPortal portal;
    BusConnection peer(BusConnection::Kind::session);
    const std::string notes = "file:///home/user/notes.txt";
    struct Case {
        const char* what;
        bool toUsAlone;
    };
    for (const Case c : {Case{"to every listener", false}, Case{"to us alone", true}}) {
        portal.answer([&](sd_bus*, const std::string& caller, const std::string& path) {
            peer.withBus([&](sd_bus* b) { sendResponse(b, path, c.toUsAlone ? caller : "", notes); });
        });
        ScreenshotPortal screenshots({.timeout = 300ms});
        try {
            const auto file = screenshots.takeScreenshot();
            ADD_FAILURE() << c.what << ": took " << file;
        } catch (const PortalError& e) {
            EXPECT_EQ(e.cause(), PortalError::Cause::waiting) << c.what << ": " << e.what();
        }
        screenshots.closeOpenRequest();
    }

    portal.answer([](sd_bus* b, const std::string& caller, const std::string& path) {
        sendResponse(b, path, caller, "file:///tmp/shot.png");
    });
    EXPECT_EQ(ScreenshotPortal({.timeout = 300ms}).takeScreenshot(), "/tmp/shot.png");
}

} // namespace
} // namespace velnote::platform
