// The screenshot portal's client against a portal of the test's own on a private bus, and other
// peers of that bus that answer in its place.
#include "platform/dbus/BusConnection.h"
#include "platform/display/ScreenshotPortal.h"
#include "support/PollUntil.h"
#include "support/PrivateSessionBus.h"
#include "support/StandInPortal.h"

#include <future>
#include <gtest/gtest.h>
#include <string>
#include <systemd/sd-bus.h>

namespace velnote::platform {
namespace {
using namespace std::chrono_literals;

std::function<void(sd_bus_message*)> picture(const std::string& uri) {
    return [uri](sd_bus_message* m) { sd_bus_message_append(m, "{sv}", "uri", "s", uri.c_str()); };
}

// Any peer of the session bus can send a signal on the request's path; only the portal's answer
// counts. A peer's answer naming a file of the user's had it read as the screenshot (and removed,
// when it was new).
TEST(ScreenshotPortalServiceTest, OnlyThePortalAnswersItsRequest) {
    testing::PrivateSessionBus bus;
    testing::StandInPortal portal;
    BusConnection peer(BusConnection::Kind::session);
    struct Case {
        const char* what;
        bool toUsAlone;
    };
    for (const Case c : {Case{"to every listener", false}, Case{"to us alone", true}}) {
        portal.answer([&](sd_bus*, const std::string&, const std::string& caller, const std::string& path) {
            peer.withBus([&](sd_bus* b) {
                testing::sendResponse(b, path, c.toUsAlone ? caller : "",
                                      picture("file:///home/user/notes.txt"));
            });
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

    portal.answer([](sd_bus* b, const std::string&, const std::string& caller, const std::string& path) {
        testing::sendResponse(b, path, caller, picture("file:///tmp/shot.png"));
    });
    EXPECT_EQ(ScreenshotPortal({.timeout = 300ms}).takeScreenshot(), "/tmp/shot.png");
}

// A recording's end closes the screenshot request still waiting for the user. A portal that never
// answers the Close held that end for the bus's 25 s.
TEST(ScreenshotPortalServiceTest, ClosingARequestDoesNotWaitForThePortal) {
    testing::PrivateSessionBus bus;
    testing::StandInPortal portal;
    ScreenshotPortal screenshots({.timeout = 300ms});
    EXPECT_THROW(screenshots.takeScreenshot(), PortalError); // no answer: the request stays open
    auto closing = std::async(std::launch::async, [&screenshots] { screenshots.closeOpenRequest(); });
    EXPECT_EQ(closing.wait_for(10s), std::future_status::ready) << "the close waits for the portal";
    closing.wait();
    EXPECT_TRUE(testing::pollUntil([&portal] { return portal.closes == 1; }, 10s)) << "no Close sent";
}

} // namespace
} // namespace velnote::platform
