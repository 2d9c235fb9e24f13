#pragma once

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

    PortalRequest(sd_bus* bus, std::string service, std::chrono::milliseconds timeout);

    // Calls `method` of `interface` on the portal, waits for the answer and hands each result to
    // `read`. Throws PortalError: missing (no portal, or one without `interface`), refused (the
    // user or the desktop said no), silent (no answer in time), broken (anything else).
    void run(const char* interface, const char* method, const std::string& token, const Arguments& arguments,
             const ResultReader& read);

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

} // namespace velnote::platform
