// The screenshot portal's client against a portal of the test's own on a private bus, and other
// peers of that bus that answer in its place.
#include "platform/dbus/BusConnection.h"
#include "platform/display/ScreenshotPortal.h"
#include "support/PollUntil.h"
#include "support/PrivateSessionBus.h"
#include "support/StandInPortal.h"

#include <future>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <string>
#include <systemd/sd-bus.h>
#include <utility>
#include <vector>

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
            const auto shot = screenshots.takeScreenshot();
            ADD_FAILURE() << c.what << ": took " << shot.file;
        } catch (const PortalError& e) {
            EXPECT_EQ(e.cause(), PortalError::Cause::waiting) << c.what << ": " << e.what();
        }
    }

    portal.answer([](sd_bus* b, const std::string&, const std::string& caller, const std::string& path) {
        testing::sendResponse(b, path, caller, picture("file:///tmp/shot.png"));
    });
    EXPECT_EQ(ScreenshotPortal({.timeout = 300ms}).takeScreenshot().file, "/tmp/shot.png");
}

// The application's end closes the screenshot request still waiting for the user. A portal that
// never answers the Close held that end for the bus's 25 s.
TEST(ScreenshotPortalServiceTest, QuittingClosesTheOpenRequestWithoutWaitingForThePortal) {
    testing::PrivateSessionBus bus;
    testing::StandInPortal portal;
    auto screenshots = std::make_unique<ScreenshotPortal>(ScreenshotPortal::Options{.timeout = 300ms});
    EXPECT_THROW(screenshots->takeScreenshot(), PortalError); // no answer: the request stays open
    screenshots->setAsideOpenRequest();
    EXPECT_EQ(portal.closes, 0) << "a recording's end leaves the dialog to the next";
    auto quitting = std::async(std::launch::async, [&screenshots] { screenshots.reset(); });
    EXPECT_EQ(quitting.wait_for(10s), std::future_status::ready) << "the close waits for the portal";
    quitting.wait();
    EXPECT_TRUE(testing::pollUntil([&portal] { return portal.closes == 1; }, 10s)) << "no Close sent";
}

// A request set aside while its dialog waits is taken up by the next call: what the portal
// answered meanwhile is told apart (a picture nobody wanted, or a refusal that still holds);
// with no answer yet, the call waits on the same request.
TEST(ScreenshotPortalServiceTest, ARequestSetAsideIsTakenUpByTheNextCall) {
    testing::PrivateSessionBus bus;
    testing::StandInPortal portal;
    std::mutex mutex;
    std::vector<std::pair<std::string, std::string>> requests; // caller, path
    const auto held = [&] {
        portal.answer([&](sd_bus*, const std::string&, const std::string& caller, const std::string& path) {
            std::lock_guard lock(mutex);
            requests.emplace_back(caller, path);
        });
    };
    const auto respond = [&](const std::string& uri, std::uint32_t code) {
        std::lock_guard lock(mutex);
        portal.respond(requests.back().second, requests.back().first, picture(uri), code);
    };
    const auto asked = [&] {
        std::lock_guard lock(mutex);
        return requests.size();
    };
    ScreenshotPortal screenshots({.timeout = 300ms});

    held();
    EXPECT_THROW(screenshots.takeScreenshot(), PortalError);
    screenshots.setAsideOpenRequest();
    EXPECT_THROW(screenshots.takeScreenshot(), PortalError) << "no answer yet: still waiting";
    screenshots.setAsideOpenRequest();
    respond("file:///tmp/between.png", 0);
    const auto dropped = screenshots.takeScreenshot();
    EXPECT_EQ(dropped.file, "/tmp/between.png");
    EXPECT_TRUE(dropped.unwanted);
    EXPECT_EQ(asked(), 1u);

    portal.answer([](sd_bus* b, const std::string&, const std::string& caller, const std::string& path) {
        testing::sendResponse(b, path, caller, picture("file:///tmp/now.png"));
    });
    const auto taken = screenshots.takeScreenshot();
    EXPECT_EQ(taken.file, "/tmp/now.png");
    EXPECT_FALSE(taken.unwanted);

    held();
    EXPECT_THROW(screenshots.takeScreenshot(), PortalError);
    screenshots.setAsideOpenRequest();
    respond("", 1);
    try {
        screenshots.takeScreenshot();
        ADD_FAILURE() << "a refusal given between calls was lost";
    } catch (const PortalError& e) {
        EXPECT_EQ(e.cause(), PortalError::Cause::refused) << e.what();
    }
    EXPECT_EQ(asked(), 2u);
}

} // namespace
} // namespace velnote::platform
