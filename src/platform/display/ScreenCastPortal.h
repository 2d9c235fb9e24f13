#pragma once

#include "platform/display/ScreenshotPortal.h"
#include "platform/fs/FileDescriptor.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

struct sd_bus;

namespace velnote::platform {

// The desktop portal's screen-cast service (org.freedesktop.portal.ScreenCast): on a Wayland
// session, a PipeWire video stream of one monitor. The first session asks the user which monitor;
// the restore token the portal hands back lets later sessions start without asking. Not
// thread-safe: one caller at a time.
class ScreenCastPortal {
  public:
    struct Options {
        std::chrono::milliseconds timeout{10000};        // for each step the user takes no part in
        std::chrono::milliseconds choiceTimeout{120000}; // for the start, which may show the dialog
    };

    // A started cast: read node `nodeId` through `remote`, the PipeWire connection the portal
    // opened for us.
    struct Cast {
        std::uint32_t nodeId = 0;
        FileDescriptor remote;
        std::optional<std::string> restoreToken; // to keep for the next session
    };

    explicit ScreenCastPortal(Options options);
    ScreenCastPortal();
    ~ScreenCastPortal(); // closes the session
    ScreenCastPortal(const ScreenCastPortal&) = delete;
    ScreenCastPortal& operator=(const ScreenCastPortal&) = delete;

    // Closes any session, then opens one for a single monitor, kept until revoked
    // (`restoreToken` from an earlier cast skips the dialog), starts it and opens its PipeWire
    // connection. Throws PortalError.
    Cast start(const std::optional<std::string>& restoreToken);
    // Ends the session, and with it the stream; nothing when there is none.
    void close();

  private:
    struct BusUnref {
        void operator()(sd_bus* bus) const;
    };

    Options options_;
    std::unique_ptr<sd_bus, BusUnref> bus_;
    std::string session_; // the session's object path; empty: none
};

} // namespace velnote::platform
