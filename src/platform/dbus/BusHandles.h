#pragma once

#include <cstring>
#include <memory>
#include <string>
#include <systemd/sd-bus.h>

namespace velnote::platform {

// Owning handles of sd-bus objects.
struct BusMessageUnref {
    void operator()(sd_bus_message* message) const { sd_bus_message_unref(message); }
};
using BusMessage = std::unique_ptr<sd_bus_message, BusMessageUnref>;

struct BusSlotUnref {
    void operator()(sd_bus_slot* slot) const { sd_bus_slot_unref(slot); }
};
using BusSlot = std::unique_ptr<sd_bus_slot, BusSlotUnref>;

// The error of one call, freed on every way out.
class BusError {
  public:
    BusError() = default;
    ~BusError() { sd_bus_error_free(&error_); }
    BusError(const BusError&) = delete;
    BusError& operator=(const BusError&) = delete;

    sd_bus_error* get() { return &error_; }
    // The error's message, else the text of sd-bus's negative `result`.
    std::string describe(int result) const {
        return error_.message ? error_.message : std::strerror(-result);
    }

  private:
    sd_bus_error error_ = SD_BUS_ERROR_NULL;
};

} // namespace velnote::platform
