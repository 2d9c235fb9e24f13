#pragma once

#include "platform/dbus/BusConnection.h"
#include "support/ChildProcess.h"
#include "support/TempDir.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <systemd/sd-bus.h>
#include <thread>
#include <vector>

namespace velnote::testing {

// The options dictionary of a portal call, each value as text ("?" for a type not read here).
inline std::map<std::string, std::string> readPortalOptions(sd_bus_message* call) {
    std::map<std::string, std::string> options;
    sd_bus_message_enter_container(call, 'a', "{sv}");
    while (sd_bus_message_enter_container(call, 'e', "sv") > 0) {
        const char* key = nullptr;
        sd_bus_message_read(call, "s", &key);
        const char* contents = nullptr;
        sd_bus_message_peek_type(call, nullptr, &contents);
        const std::string type = contents ? contents : "";
        if (type == "s" || type == "o") {
            const char* value = nullptr;
            sd_bus_message_read(call, "v", type.c_str(), &value);
            options[key] = value;
        } else if (type == "u") {
            std::uint32_t value = 0;
            sd_bus_message_read(call, "v", "u", &value);
            options[key] = std::to_string(value);
        } else if (type == "b") {
            int value = 0;
            sd_bus_message_read(call, "v", "b", &value);
            options[key] = value ? "true" : "false";
        } else {
            sd_bus_message_skip(call, "v");
            options[key] = "?";
        }
        sd_bus_message_exit_container(call);
    }
    sd_bus_message_exit_container(call);
    return options;
}

// The desktop portal as a desktop runs it: the real front-end (xdg-desktop-portal) and its
// permission store on the test's private bus, with a back-end of the test's own behind them that
// answers the screenshot, screen-cast and access-dialog calls as the test says. The application's
// portal client thus meets the front-end's own request objects, permission checks, restore tokens
// and PipeWire remotes. Construct it after the PrivateSessionBus (and the PrivatePipeWire, for
// screen casts); it ends the processes it started when it goes.
class DesktopPortal {
  public:
    static constexpr const char* kBackendName = "org.freedesktop.impl.portal.desktop.velnotetest";
    static constexpr std::uint32_t kCancelled = 1;
    static constexpr std::uint32_t kFailed = 2;

    // How the back-end answers a screenshot: `uri` with `code`, or never while `hold`.
    struct ScreenshotAnswer {
        std::string uri;
        std::uint32_t code = 0;
        bool hold = false;
    };
    // What a screen cast's Start gives: this PipeWire node, or `code` without a stream; never
    // while `hold` (the user has the monitor choice open).
    struct CastAnswer {
        std::uint32_t node = 0;
        std::uint32_t code = 0;
        bool hold = false;
    };

    DesktopPortal() {
        std::filesystem::create_directories(dir_ / "portals");
        std::ofstream(dir_ / "portals" / "velnote-test.portal")
            << "[portal]\nDBusName=" << kBackendName
            << "\nInterfaces=org.freedesktop.impl.portal.Screenshot;org.freedesktop.impl.portal.ScreenCast;"
               "org.freedesktop.impl.portal.Access;\nUseIn=velnote-test\n";
        backend_.addSlot([this](sd_bus* bus, sd_bus_slot** slot) {
            return sd_bus_add_object_vtable(bus, slot, kPath, "org.freedesktop.impl.portal.Screenshot",
                                            kScreenshotVtable, this);
        });
        backend_.addSlot([this](sd_bus* bus, sd_bus_slot** slot) {
            return sd_bus_add_object_vtable(bus, slot, kPath, "org.freedesktop.impl.portal.ScreenCast",
                                            kScreenCastVtable, this);
        });
        backend_.addSlot([this](sd_bus* bus, sd_bus_slot** slot) {
            return sd_bus_add_object_vtable(bus, slot, kPath, "org.freedesktop.impl.portal.Access",
                                            kAccessVtable, this);
        });
        backend_.addSlot([](sd_bus* bus, sd_bus_slot** slot) {
            return sd_bus_add_fallback_vtable(bus, slot, "/org/freedesktop/portal/desktop/session",
                                              "org.freedesktop.impl.portal.Session", kSessionVtable, nullptr,
                                              nullptr);
        });
        backend_.addSlot(
            [](sd_bus* bus, sd_bus_slot**) { return sd_bus_request_name(bus, kBackendName, 0); });
        backend_.startDispatching();
        start();
    }
    ~DesktopPortal() {
        frontEnd_.reset();
        permissions_.reset();
        releaseHeld(kFailed);
    }
    DesktopPortal(const DesktopPortal&) = delete;
    DesktopPortal& operator=(const DesktopPortal&) = delete;

    void answerScreenshots(ScreenshotAnswer answer) {
        std::lock_guard lock(mutex_);
        screenshot_ = std::move(answer);
    }
    void answerCasts(CastAnswer answer) {
        std::lock_guard lock(mutex_);
        cast_ = answer;
    }
    // Runs at each cast's start, before the answer, as a compositor makes the cast's stream (and a
    // session manager links it): the cast streams the node it returns.
    void onCastStart(std::function<std::uint32_t()> action) {
        std::lock_guard lock(mutex_);
        castStarted_ = std::move(action);
    }
    // How the access dialog (the front-end's question before a screenshot without a dialog of its
    // own) is answered: 0 allows, 1 cancels, or never while `hold`.
    void answerAccess(std::uint32_t code, bool hold = false) {
        std::lock_guard lock(mutex_);
        accessCode_ = code;
        accessHold_ = hold;
    }
    // Answers every held call with `code`, as a user closing the dialogs would.
    void releaseHeld(std::uint32_t code) {
        std::vector<sd_bus_message*> held;
        {
            std::lock_guard lock(mutex_);
            held.swap(held_);
        }
        backend_.withBus([&](sd_bus*) {
            for (sd_bus_message* call : held) {
                sd_bus_reply_method_return(call, "ua{sv}", code, 0);
                sd_bus_message_unref(call);
            }
        });
    }

    // Ends the front-end, as a crash does, and starts it again: the requests it held are lost
    // with it, while the back-end still holds their calls.
    void restartFrontEnd() {
        frontEnd_.reset();
        waitForName("org.freedesktop.portal.Desktop", false);
        startFrontEnd();
    }

    std::atomic<int> screenshots = 0;   // screenshot calls the back-end received
    std::atomic<int> accessDialogs = 0; // access dialogs the back-end was asked to show
    std::atomic<int> castStarts = 0;    // casts asked to start (where the user picks a monitor)
    // The options of the last call of that name ("Screenshot", "SelectSources", ...).
    std::map<std::string, std::string> lastOptions(const std::string& method) {
        std::lock_guard lock(mutex_);
        return options_[method];
    }
    // The last access dialog's title.
    std::string lastAccessTitle() {
        std::lock_guard lock(mutex_);
        return accessTitle_;
    }

  private:
    static constexpr const char* kPath = "/org/freedesktop/portal/desktop";

    // The front-end and its permission store, each with the test's folders; waits for the
    // front-end's name.
    void start() {
        // Their output in files: a service left behind by a test that died must not hold the test's.
        permissions_.emplace(
            std::vector<std::string>{"/usr/libexec/xdg-permission-store", "--replace"},
            ChildSetup{.environment = environment(), .output = (dir_ / "permission-store.log").string()});
        waitForName("org.freedesktop.impl.portal.PermissionStore");
        startFrontEnd();
    }

    void startFrontEnd() {
        frontEnd_.emplace(std::vector<std::string>{"/usr/libexec/xdg-desktop-portal", "--replace"},
                          ChildSetup{.environment = environment(), .output = (dir_ / "portal.log").string()});
        waitForName("org.freedesktop.portal.Desktop");
    }

    std::vector<std::string> environment() const {
        return {"XDG_DESKTOP_PORTAL_DIR=" + (dir_ / "portals").string(), "XDG_CURRENT_DESKTOP=velnote-test",
                "XDG_DATA_HOME=" + (dir_ / "data").string()};
    }

    // Waits until `name` is owned, or with `owned` false until it is not.
    void waitForName(const char* name, bool owned = true) {
        for (int i = 0; i < 1200; ++i) {
            int isOwned = 0;
            backend_.withBus([&](sd_bus* bus) {
                sd_bus_message* reply = nullptr;
                if (sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                       "org.freedesktop.DBus", "NameHasOwner", nullptr, &reply, "s",
                                       name) >= 0)
                    sd_bus_message_read(reply, "b", &isOwned);
                sd_bus_message_unref(reply);
            });
            if ((isOwned != 0) == owned)
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        throw std::runtime_error(std::string("DesktopPortal: ") + name +
                                 (owned ? " did not start" : " did not end"));
    }

    // Keeps the call to answer later (under the bus lock, from the dispatch thread).
    int hold(sd_bus_message* call) {
        std::lock_guard lock(mutex_);
        held_.push_back(sd_bus_message_ref(call));
        return 1;
    }

    void record(const char* method, std::map<std::string, std::string> options) {
        std::lock_guard lock(mutex_);
        options_[method] = std::move(options);
    }

    static DesktopPortal& self(void* data) { return *static_cast<DesktopPortal*>(data); }

    // Screenshot(o handle, s app_id, s parent_window, a{sv} options) -> (u response, a{sv} results)
    static int screenshot(sd_bus_message* call, void* data, sd_bus_error*) {
        auto& portal = self(data);
        const char *handle = nullptr, *app = nullptr, *parent = nullptr;
        sd_bus_message_read(call, "oss", &handle, &app, &parent);
        portal.record("Screenshot", readPortalOptions(call));
        ++portal.screenshots;
        ScreenshotAnswer answer;
        {
            std::lock_guard lock(portal.mutex_);
            answer = portal.screenshot_;
        }
        if (answer.hold)
            return portal.hold(call);
        return sd_bus_reply_method_return(call, "ua{sv}", answer.code, 1, "uri", "s", answer.uri.c_str());
    }

    // AccessDialog(o handle, s app_id, s parent_window, s title, s subtitle, s body, a{sv} options)
    static int accessDialog(sd_bus_message* call, void* data, sd_bus_error*) {
        auto& portal = self(data);
        const char *handle = nullptr, *app = nullptr, *parent = nullptr, *title = nullptr;
        const char *subtitle = nullptr, *body = nullptr;
        sd_bus_message_read(call, "ossss", &handle, &app, &parent, &title, &subtitle);
        sd_bus_message_read(call, "s", &body);
        portal.record("AccessDialog", readPortalOptions(call));
        ++portal.accessDialogs;
        std::uint32_t code = 0;
        {
            std::lock_guard lock(portal.mutex_);
            portal.accessTitle_ = title ? title : "";
            if (portal.accessHold_) {
                portal.held_.push_back(sd_bus_message_ref(call));
                return 1;
            }
            code = portal.accessCode_;
        }
        return sd_bus_reply_method_return(call, "ua{sv}", code, 0);
    }

    // CreateSession(o handle, o session_handle, s app_id, a{sv} options)
    static int createSession(sd_bus_message* call, void* data, sd_bus_error*) {
        const char *handle = nullptr, *session = nullptr, *app = nullptr;
        sd_bus_message_read(call, "oos", &handle, &session, &app);
        self(data).record("CreateSession", readPortalOptions(call));
        return sd_bus_reply_method_return(call, "ua{sv}", 0u, 0);
    }

    // SelectSources(o handle, o session_handle, s app_id, a{sv} options)
    static int selectSources(sd_bus_message* call, void* data, sd_bus_error*) {
        const char *handle = nullptr, *session = nullptr, *app = nullptr;
        sd_bus_message_read(call, "oos", &handle, &session, &app);
        self(data).record("SelectSources", readPortalOptions(call));
        return sd_bus_reply_method_return(call, "ua{sv}", 0u, 0);
    }

    // Start(o handle, o session_handle, s app_id, s parent_window, a{sv} options): one monitor's
    // stream, kept until revoked (persist mode 2) with the data that restores the choice.
    static int startCast(sd_bus_message* call, void* data, sd_bus_error*) {
        auto& portal = self(data);
        const char *handle = nullptr, *session = nullptr, *app = nullptr, *parent = nullptr;
        sd_bus_message_read(call, "ooss", &handle, &session, &app, &parent);
        portal.record("Start", readPortalOptions(call));
        CastAnswer answer;
        std::function<std::uint32_t()> started;
        {
            std::lock_guard lock(portal.mutex_);
            answer = portal.cast_;
            started = portal.castStarted_;
        }
        if (answer.hold) {
            portal.hold(call);
            ++portal.castStarts; // counted once held: a test may answer it when it sees the count
            return 1;
        }
        ++portal.castStarts;
        if (answer.code == 0 && started)
            answer.node = started();
        if (answer.code != 0)
            return sd_bus_reply_method_return(call, "ua{sv}", answer.code, 0);
        return sd_bus_reply_method_return(call, "ua{sv}", 0u, 3, "streams", "a(ua{sv})", 1, answer.node, 2,
                                          "size", "(ii)", 320, 240, "source_type", "u", 1u, "persist_mode",
                                          "u", 2u, "restore_data", "(suv)", "velnote-test", 1u, "s",
                                          "monitor-1");
    }

    static int readU32(sd_bus*, const char*, const char*, const char* property, sd_bus_message* reply, void*,
                       sd_bus_error*) {
        const std::string name = property;
        const std::uint32_t value = name == "version" ? 4u : name == "AvailableSourceTypes" ? 1u : 1u;
        return sd_bus_message_append(reply, "u", value);
    }

    // The front-end closes each screen-cast session here; nothing is kept per session.
    static int closeSession(sd_bus_message* call, void*, sd_bus_error*) {
        return sd_bus_reply_method_return(call, "");
    }

    static constexpr sd_bus_vtable kSessionVtable[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_METHOD("Close", "", "", &DesktopPortal::closeSession, 0),
        SD_BUS_VTABLE_END,
    };
    static constexpr sd_bus_vtable kScreenshotVtable[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_METHOD("Screenshot", "ossa{sv}", "ua{sv}", &DesktopPortal::screenshot, 0),
        SD_BUS_PROPERTY("version", "u", &DesktopPortal::readU32, 0, SD_BUS_VTABLE_PROPERTY_CONST),
        SD_BUS_VTABLE_END,
    };
    static constexpr sd_bus_vtable kAccessVtable[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_METHOD("AccessDialog", "osssssa{sv}", "ua{sv}", &DesktopPortal::accessDialog, 0),
        SD_BUS_VTABLE_END,
    };
    static constexpr sd_bus_vtable kScreenCastVtable[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_METHOD("CreateSession", "oosa{sv}", "ua{sv}", &DesktopPortal::createSession, 0),
        SD_BUS_METHOD("SelectSources", "oosa{sv}", "ua{sv}", &DesktopPortal::selectSources, 0),
        SD_BUS_METHOD("Start", "oossa{sv}", "ua{sv}", &DesktopPortal::startCast, 0),
        SD_BUS_PROPERTY("AvailableSourceTypes", "u", &DesktopPortal::readU32, 0,
                        SD_BUS_VTABLE_PROPERTY_CONST),
        SD_BUS_PROPERTY("AvailableCursorModes", "u", &DesktopPortal::readU32, 0,
                        SD_BUS_VTABLE_PROPERTY_CONST),
        SD_BUS_PROPERTY("version", "u", &DesktopPortal::readU32, 0, SD_BUS_VTABLE_PROPERTY_CONST),
        SD_BUS_VTABLE_END,
    };

    TempDir dir_;
    std::mutex mutex_;
    ScreenshotAnswer screenshot_;
    CastAnswer cast_;
    std::function<std::uint32_t()> castStarted_;
    std::uint32_t accessCode_ = 0;
    bool accessHold_ = false;
    std::string accessTitle_;
    std::map<std::string, std::map<std::string, std::string>> options_;
    std::vector<sd_bus_message*> held_;
    platform::BusConnection backend_{platform::BusConnection::Kind::session};
    std::optional<ChildProcess> permissions_;
    std::optional<ChildProcess> frontEnd_;
};

} // namespace velnote::testing
