#pragma once

#include "platform/dbus/BusConnection.h"

#include <mutex>
#include <string>
#include <systemd/sd-bus.h>
#include <vector>

namespace velnote::testing {

// A file manager on the test's session bus (org.freedesktop.FileManager1) that records the URIs of
// each ShowItems call. A stalled one holds the calls unanswered until release(), as a file manager
// that hangs does.
class FakeFileManager {
  public:
    enum class Answers { atOnce, whenReleased };

    explicit FakeFileManager(Answers answers = Answers::atOnce) : answers_(answers) {
        connection_.addSlot([this](sd_bus* bus, sd_bus_slot** slot) {
            return sd_bus_add_object(bus, slot, "/org/freedesktop/FileManager1", &FakeFileManager::onCall,
                                     this);
        });
        connection_.addSlot([](sd_bus* bus, sd_bus_slot**) {
            return sd_bus_request_name(bus, "org.freedesktop.FileManager1", 0);
        });
        connection_.startDispatching();
    }
    ~FakeFileManager() { release(); }
    FakeFileManager(const FakeFileManager&) = delete;
    FakeFileManager& operator=(const FakeFileManager&) = delete;

    std::vector<std::string> uris() {
        std::lock_guard lock(mutex_);
        return uris_;
    }

    bool holdsACall() {
        std::lock_guard lock(mutex_);
        return !held_.empty();
    }

    // Whether every caller of a held call is still on the bus, waiting for its answer: a caller that
    // gave up (its timeout passed) has closed its connection.
    bool callersStillWait() {
        std::vector<std::string> senders;
        {
            std::lock_guard lock(mutex_);
            for (sd_bus_message* call : held_)
                senders.emplace_back(sd_bus_message_get_sender(call));
        }
        bool waiting = !senders.empty();
        connection_.withBus([&](sd_bus* bus) {
            for (const std::string& sender : senders) {
                sd_bus_message* reply = nullptr;
                int hasOwner = 0;
                if (sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                       "org.freedesktop.DBus", "NameHasOwner", nullptr, &reply, "s",
                                       sender.c_str()) < 0 ||
                    sd_bus_message_read(reply, "b", &hasOwner) < 0)
                    hasOwner = 0;
                sd_bus_message_unref(reply);
                waiting = waiting && hasOwner != 0;
            }
        });
        return waiting;
    }

    // Answers the held calls.
    void release() {
        std::vector<sd_bus_message*> calls;
        {
            std::lock_guard lock(mutex_);
            calls.swap(held_);
        }
        connection_.withBus([&](sd_bus*) {
            for (sd_bus_message* call : calls) {
                sd_bus_reply_method_return(call, "");
                sd_bus_message_unref(call);
            }
        });
    }

  private:
    static int onCall(sd_bus_message* m, void* userdata, sd_bus_error*) {
        if (!sd_bus_message_is_method_call(m, "org.freedesktop.FileManager1", "ShowItems"))
            return 0;
        auto* self = static_cast<FakeFileManager*>(userdata);
        char** strings = nullptr;
        sd_bus_message_read_strv(m, &strings);
        std::lock_guard lock(self->mutex_);
        for (char** s = strings; s && *s; ++s) {
            self->uris_.emplace_back(*s);
            free(*s);
        }
        free(strings);
        if (self->answers_ == Answers::atOnce)
            return sd_bus_reply_method_return(m, "");
        self->held_.push_back(sd_bus_message_ref(m));
        return 1;
    }

    const Answers answers_;
    std::mutex mutex_;
    std::vector<std::string> uris_;
    std::vector<sd_bus_message*> held_; // ShowItems calls not answered yet
    platform::BusConnection connection_{platform::BusConnection::Kind::session};
};

} // namespace velnote::testing
