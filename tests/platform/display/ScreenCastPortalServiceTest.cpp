// The screen-cast portal's client against a portal of the test's own on a private bus.
#include "platform/display/ScreenCastPortal.h"
#include "support/PrivateSessionBus.h"
#include "support/StandInPortal.h"

#include <gtest/gtest.h>
#include <string>
#include <systemd/sd-bus.h>

namespace velnote::platform {
namespace {
using namespace std::chrono_literals;

// The restore token goes into the settings file and back to the portal with each cast: one that
// could not be kept there as it came (megabytes of it, or control characters) is not kept, and the
// next cast asks the user again.
TEST(ScreenCastPortalServiceTest, KeepsOnlyARestoreTokenFitToStore) {
    testing::PrivateSessionBus bus;
    testing::StandInPortal portal;
    struct Case {
        const char* what;
        std::string token;
        bool kept;
    };
    const Case cases[] = {
        {"a token as portals give", "0f2c5b7e-8d1a-4c3e-9b6f-2a7d4e1c8b90", true},
        {"megabytes", std::string(8 << 20, 'a'), false},
        {"a line break and an escape", "0f2c5b7e\n\x1b[2J", false},
    };
    for (const Case& c : cases) {
        portal.answer(
            [&](sd_bus* b, const std::string& method, const std::string& caller, const std::string& path) {
                testing::sendResponse(b, path, caller, [&](sd_bus_message* m) {
                    if (method == "CreateSession")
                        sd_bus_message_append(m, "{sv}", "session_handle", "o",
                                              "/org/freedesktop/portal/desktop/session/1");
                    if (method == "Start")
                        sd_bus_message_append(m, "{sv}{sv}", "streams", "a(ua{sv})", 1, 42u, 0,
                                              "restore_token", "s", c.token.c_str());
                });
            });
        ScreenCastPortal screenCast({.timeout = 2s, .choiceTimeout = 2s});
        const auto cast = screenCast.start(std::nullopt);
        EXPECT_EQ(cast.nodeId, 42u) << c.what;
        EXPECT_EQ(cast.restoreToken.has_value(), c.kept) << c.what;
        if (c.kept) {
            EXPECT_EQ(cast.restoreToken, c.token) << c.what;
        }
    }
}

} // namespace
} // namespace velnote::platform
