#pragma once

#include "platform/dbus/BusHandles.h"
#include "platform/desktop/DesktopSession.h"
#include "platform/display/ScreenshotPortal.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <systemd/sd-bus.h>

namespace velnote::platform {

// One request to the desktop portal. The call carries a handle token; the portal answers with the
// Response signal on a request object whose path it derives from our bus name and that token, so
// we listen there before calling. `service` names the portal's service in the errors.
class PortalRequest {
  public:
    // Fills in the call's arguments; the options dictionary must carry `token` as "handle_token".
    using Arguments = std::function<int(sd_bus_message* call, const std::string& token)>;
    // Reads the value of one result (the message is at its variant); returns sd-bus's result, or 0
    // having left the variant unread (it is skipped).
    using ResultReader = std::function<int(const std::string& key, sd_bus_message* message)>;

    // A request the portal took and has not answered yet: it stays open on the portal (its
    // dialog on screen) until answered or closed, and may be waited for more than once.
    struct Open {
        std::string path;
        std::string portal; // the unique bus name that took the request: only its Response counts
        ResultReader read;
        bool answered = false;
        bool portalEnded = false; // the portal that took it left the bus: no answer will come
        std::uint32_t code = 0;   // 0 granted, 1 cancelled by the user, 2 failed otherwise
        int parseError = 0;
        BusSlot listening;
        BusSlot watchingPortal;
    };

    PortalRequest(sd_bus* bus, std::string service, std::chrono::milliseconds timeout);

    // Calls `method` of `interface` on the portal, waits for the answer and hands each result to
    // `read`. Throws PortalError: missing (no portal, or one without `interface`), refused (the
    // user said no), failed (the portal's own failure), silent (no answer in time), broken
    // (anything else).
    void run(const char* interface, const char* method, const std::string& token, const Arguments& arguments,
             const ResultReader& read);

    // The first half of run(): asks, and returns the request once the portal has taken it.
    std::unique_ptr<Open> ask(const char* interface, const char* method, const std::string& token,
                              const Arguments& arguments, ResultReader read);
    // The second half: waits up to `wait` (or until `stop` holds, checked every 100 ms) for the
    // answer; false while the request stays open. Throws PortalError as run() does, but for silent;
    // failed when the portal that took the request has ended (its request went with it).
    bool await(Open& request, std::chrono::milliseconds wait, const std::function<bool()>& stop = {});
    // Reads what the portal that took the request sent before now, its answer included: that
    // portal's reply to a ping comes after. A portal that does not reply is no error.
    void catchUp(const Open& request);
    // Asks the portal to close the request (its dialog goes), without waiting for its reply; a
    // request already answered or gone is no error.
    void close(const Open& request);

    // A call that answers at once (no request object), on the portal or on `path` (a session of
    // it); its reply, unread, for the caller to release.
    sd_bus_message* callNow(const char* interface, const char* method, const Arguments& arguments,
                            const char* path = nullptr);

  private:
    [[noreturn]] void fail(PortalError::Cause cause, const std::string& what) const;
    [[noreturn]] void fail(const std::string& what, int result) const;
    void callFailed(sd_bus_error* error, int result) const;

    sd_bus* bus_;
    std::string service_;
    std::chrono::milliseconds timeout_;
};

// A handle token that is new for each request of this process.
std::string newPortalToken();

// The application's id ("io.hushtape.velnote", the name of its desktop file), which portals show
// in their dialogs and key their permissions by.
inline constexpr const char* kPortalApplicationId = kApplicationId;

// Tells the portal, on a new connection and before any request, which application speaks: a
// program not started from a sandbox has no id of its own otherwise. A portal without the
// registry (older ones) is no error: it then knows the program only by what launched it.
void registerWithPortal(sd_bus* bus);

} // namespace velnote::platform
