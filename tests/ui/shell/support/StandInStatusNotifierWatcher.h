#pragma once

#include "platform/dbus/BusConnection.h"

#include <stdexcept>
#include <systemd/sd-bus.h>

namespace velnote::testing {

// The StatusNotifierItem watcher of a desktop's panel, on the test's session bus, with a host
// registered: enough for the toolkit to put its tray icon there. It answers on a thread of its
// own, so the toolkit's blocking calls from the main thread get their answers. claim() and
// release() take and give up the name, as a panel that starts and ends does.
class StandInStatusNotifierWatcher {
  public:
    StandInStatusNotifierWatcher() {
        connection_.addSlot([](sd_bus* bus, sd_bus_slot** slot) {
            return sd_bus_add_object_vtable(bus, slot, "/StatusNotifierWatcher", kName, kVtable, nullptr);
        });
        connection_.startDispatching();
    }

    void claim() {
        nameCall([](sd_bus* bus) { return sd_bus_request_name(bus, kName, 0); });
    }
    void release() {
        nameCall([](sd_bus* bus) { return sd_bus_release_name(bus, kName); });
    }

  private:
    static constexpr const char* kName = "org.kde.StatusNotifierWatcher";

    void nameCall(int (*call)(sd_bus*)) {
        int result = 0;
        connection_.withBus([&](sd_bus* bus) { result = call(bus); });
        if (result < 0)
            throw std::runtime_error("the watcher's name could not be claimed or released");
    }

    static int acknowledge(sd_bus_message* call, void*, sd_bus_error*) {
        return sd_bus_reply_method_return(call, "");
    }
    static int hostRegistered(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*,
                              sd_bus_error*) {
        return sd_bus_message_append(reply, "b", 1);
    }

    static inline const sd_bus_vtable kVtable[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_METHOD("RegisterStatusNotifierItem", "s", "", acknowledge, 0),
        SD_BUS_METHOD("RegisterStatusNotifierHost", "s", "", acknowledge, 0),
        SD_BUS_PROPERTY("IsStatusNotifierHostRegistered", "b", hostRegistered, 0, 0),
        SD_BUS_VTABLE_END,
    };

    platform::BusConnection connection_{platform::BusConnection::Kind::session};
};

} // namespace velnote::testing
