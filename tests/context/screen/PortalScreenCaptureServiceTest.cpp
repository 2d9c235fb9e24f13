#include "context/screen/PortalScreenCapture.h"
#include "platform/dbus/BusConnection.h"
#include "platform/display/support/StandInPortal.h"
#include "platform/fs/Files.h"
#include "platform/image/Png.h"
#include "platform/logging/Logger.h"
#include "support/DesktopPortal.h"
#include "support/PrivateSessionBus.h"
#include "support/TempDir.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <string>
#include <systemd/sd-bus.h>

namespace velnote {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

platform::RgbImage quarters(int width, int height) {
    platform::RgbImage image{width, height,
                             std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 3)};
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.pixel(x, y)[0] =
                static_cast<std::uint8_t>((x < width / 2 ? 50 : 0) + (y < height / 2 ? 0 : 100));
    return image;
}

TEST(PortalScreenCaptureServiceTest, PicturesComeThroughThePortalAndEveryFailureIsNone) {
    testing::PrivateSessionBus bus; // the portal's name is ours alone
    testing::TempDir dir;
    const fs::path folder = dir / "Screen shots";
    fs::create_directories(folder);
    const auto screens = [] {
        return std::vector<DisplayScreen>{
            {.displayID = 1, .frame = ScreenRect{.x = 0, .y = 0, .width = 40, .height = 40}},
            {.displayID = 2, .frame = ScreenRect{.x = 40, .y = 0, .width = 40, .height = 40}}};
    };
    const PortalScreenCapture::Options options{.portal = {.timeout = 1500ms}, .retryAfterFailure = 0ms};
    PortalScreenCapture capture(screens, options);

    EXPECT_FALSE(capture.captureDisplayImage(1, std::nullopt)) << "no portal on the bus";
    EXPECT_EQ(capture.lastFailure(), CaptureFailure::portalMissing);

    testing::DesktopPortal portal;
    const auto answer = [&](std::string uri, std::uint32_t code = 0, bool hold = false) {
        portal.answerScreenshots({.uri = std::move(uri), .code = code, .hold = hold});
    };
    // A file as the portal writes it, and its URI; shoot writes a picture.
    const auto written = [&](const std::string& name, const std::string& bytes) {
        platform::writeFileAtomically(folder / name, bytes);
        return "file://" + (dir.path() / "Screen%20shots" / name).string();
    };
    const std::string aPicture = platform::encodePng(quarters(80, 40));
    const auto shoot = [&](const std::string& name) { return written(name, aPicture); };

    // The second display's frame, then a region of it: the bottom half of the second display.
    answer(shoot("a.png"));
    auto image = capture.captureDisplayImage(2, std::nullopt);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width, 40);
    EXPECT_EQ(image->pixel(0, 0)[0], 0);
    EXPECT_EQ(image->pixel(0, 39)[0], 100);
    EXPECT_FALSE(fs::exists(folder / "a.png")) << "the portal's file is removed once read";
    EXPECT_EQ(portal.lastOptions("Screenshot").at("interactive"), "false");
    answer(shoot("b.png"));
    image = capture.captureDisplayImage(2, ScreenRect{.x = 0, .y = 20, .width = 100, .height = 100});
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width, 40);
    EXPECT_EQ(image->height, 20);
    EXPECT_EQ(image->pixel(0, 0)[0], 100);

    // Each failure with the reason the user is told, if the desktop is to blame: the portal's
    // failure is no refusal, and a dialog left open is waited for, not asked again. A picture
    // written for us is removed also when it cannot be read.
    struct Case {
        const char* what;
        std::function<void()> arrange;
        std::optional<CaptureFailure> why;
        std::optional<ScreenRect> region = std::nullopt;
        std::string removed = {}; // the picture's name in the folder
    };
    const auto unusable = CaptureFailure::portalUnusable;
    const Case failures[] = {
        {"the portal failed", [&] { answer(shoot("c.png"), testing::DesktopPortal::kFailed); },
         CaptureFailure::portalFailed},
        {"no answer yet", [&] { answer(shoot("d.png"), 0, true); }, CaptureFailure::portalWaiting},
        {"not a file", [&] { answer("https://example.invalid/x.png"); }, unusable},
        {"a cut escape", [&] { answer("file:///tmp/x%2"); }, unusable},
        {"a NUL escape", [&] { answer("file:///tmp/x%00.png"); }, unusable},
        {"a relative path", [&] { answer("file://localhost/tmp/x.png"); }, unusable},
        {"no such file", [&] { answer("file:///nonexistent/x.png"); }, unusable},
        {"not a picture", [&] { answer(written("e.png", "not a png")); }, unusable, std::nullopt, "e.png"},
        {"a cut picture", [&] { answer(written("h.png", aPicture.substr(0, aPicture.size() / 2))); },
         unusable, std::nullopt, "h.png"},
        {"a picture larger than any the decoder takes",
         [&] {
             const std::string uri = written("i.png", "");
             fs::resize_file(folder / "i.png", platform::kMaxPngFileBytes + 1); // sparse: no disk taken
             answer(uri);
         },
         unusable, std::nullopt, "i.png"},
        {"a region outside the display", [&] { answer(shoot("f.png")); }, std::nullopt,
         ScreenRect{.x = 45, .y = 0, .width = 10, .height = 10}},
    };
    for (const Case& c : failures) {
        PortalScreenCapture fresh(screens, options);
        c.arrange();
        EXPECT_FALSE(fresh.captureDisplayImage(1, c.region)) << c.what;
        if (c.why) {
            EXPECT_EQ(fresh.lastFailure(), *c.why) << c.what;
        }
        if (!c.removed.empty()) {
            EXPECT_FALSE(fs::exists(folder / c.removed)) << c.what;
        }
    }
    // A region off the display fails at every capture: its line is logged once.
    {
        platform::LogCapture log;
        for (const char* name : {"j.png", "k.png"}) {
            answer(shoot(name));
            EXPECT_FALSE(
                capture.captureDisplayImage(1, ScreenRect{.x = 45, .y = 0, .width = 10, .height = 10}));
        }
        const auto records = log.records();
        EXPECT_EQ(std::count_if(records.begin(), records.end(),
                                [](const platform::LogRecord& record) {
                                    return record.message.find("capture region lies outside") !=
                                           std::string::npos;
                                }),
                  1);
    }
    // A portal naming an older file of the user's gets it read, never removed.
    const std::string old = shoot("old.png");
    fs::last_write_time(folder / "old.png", fs::file_time_type::clock::now() - 1h);
    answer(old);
    EXPECT_TRUE(capture.captureDisplayImage(1, std::nullopt));
    EXPECT_TRUE(fs::exists(folder / "old.png"));

    // After all that the portal is asked afresh.
    answer(shoot("g.png"));
    EXPECT_TRUE(capture.captureDisplayImage(1, std::nullopt));
}

// The user gets one dialog at a time: a request still open is waited on, never sent again, also
// by the next recording. A refusal is the user's for the rest of the run; a failure of the portal
// is tried again after a while.
TEST(PortalScreenCaptureServiceTest, OneRequestIsOpenAtATimeAndOnlyAFailureIsAskedAgain) {
    testing::PrivateSessionBus bus;
    testing::DesktopPortal portal;
    const PortalScreenCapture::Options options{.portal = {.timeout = 300ms}, .retryAfterFailure = 1h};

    portal.answerScreenshots({.uri = "", .hold = true});
    PortalScreenCapture capture({}, options);
    for (int i = 0; i < 4; ++i) {
        EXPECT_FALSE(capture.captureDisplayImage(0, std::nullopt));
        EXPECT_EQ(capture.lastFailure(), CaptureFailure::portalWaiting);
    }
    capture.setAsideOpenRequests();
    EXPECT_FALSE(capture.captureDisplayImage(0, std::nullopt));
    EXPECT_EQ(capture.lastFailure(), CaptureFailure::portalWaiting);
    EXPECT_EQ(portal.screenshots, 1) << "one dialog, however long the user takes, across recordings";

    struct Case {
        const char* what;
        std::uint32_t code;
        std::chrono::milliseconds retryAfterFailure;
        CaptureFailure why;
        int asked; // by three captures
    };
    const Case cases[] = {
        {"refused", testing::DesktopPortal::kCancelled, 0ms, CaptureFailure::portalRefused, 1},
        {"failed, soon after", testing::DesktopPortal::kFailed, 1h, CaptureFailure::portalFailed, 1},
        {"failed, later", testing::DesktopPortal::kFailed, 0ms, CaptureFailure::portalFailed, 3},
    };
    for (const Case& c : cases) {
        portal.answerScreenshots({.uri = "file:///nonexistent.png", .code = c.code});
        PortalScreenCapture fresh({}, {.portal = options.portal, .retryAfterFailure = c.retryAfterFailure});
        const int before = portal.screenshots;
        for (int i = 0; i < 3; ++i) {
            EXPECT_FALSE(fresh.captureDisplayImage(0, std::nullopt)) << c.what;
            EXPECT_EQ(fresh.lastFailure(), c.why) << c.what;
        }
        EXPECT_EQ(portal.screenshots - before, c.asked) << c.what;
    }
}

// The desktop's own access dialog stays on screen until the user answers it, whatever the
// request's Close asks: each recording that stopped and asked again added one more.
TEST(PortalScreenCaptureServiceTest, RecordingsThatStopUnansweredShareOneAccessDialog) {
    testing::PrivateSessionBus bus;
    testing::DesktopPortal portal;
    portal.answerAccess(0, true);
    PortalScreenCapture capture({}, {.portal = {.timeout = 300ms}, .retryAfterFailure = 0ms});
    for (int recording = 0; recording < 3; ++recording) {
        EXPECT_FALSE(capture.captureDisplayImage(0, std::nullopt));
        EXPECT_EQ(capture.lastFailure(), CaptureFailure::portalWaiting);
        capture.setAsideOpenRequests();
    }
    EXPECT_EQ(portal.accessDialogs, 1);
}

// A picture the user allowed between two recordings belongs to neither: the next recording
// removes it unread and takes its own.
TEST(PortalScreenCaptureServiceTest, APictureAllowedBetweenRecordingsIsDropped) {
    testing::PrivateSessionBus bus;
    testing::TempDir dir;
    testing::StandInPortal portal;
    std::string caller, path;
    int asked = 0;
    std::mutex mutex;
    portal.answer([&](sd_bus*, const std::string&, const std::string& c, const std::string& p) {
        std::lock_guard lock(mutex);
        ++asked;
        caller = c;
        path = p;
    });
    PortalScreenCapture capture({}, {.portal = {.timeout = 300ms}, .retryAfterFailure = 0ms});
    EXPECT_FALSE(capture.captureDisplayImage(0, std::nullopt));
    capture.setAsideOpenRequests();

    const auto shoot = [&](const std::string& name) {
        platform::writeFileAtomically(dir / name, platform::encodePng(quarters(8, 8)));
        return "file://" + (dir / name).string();
    };
    const auto picture = [](const std::string& uri) {
        return [uri](sd_bus_message* m) { sd_bus_message_append(m, "{sv}", "uri", "s", uri.c_str()); };
    };
    {
        std::lock_guard lock(mutex);
        portal.respond(path, caller, picture(shoot("between.png")));
    }
    portal.answer([&](sd_bus* b, const std::string&, const std::string& c, const std::string& p) {
        std::lock_guard lock(mutex);
        ++asked;
        testing::sendResponse(b, p, c, picture(shoot("now.png")));
    });
    EXPECT_TRUE(capture.captureDisplayImage(0, std::nullopt));
    EXPECT_FALSE(fs::exists(dir / "between.png"));
    EXPECT_FALSE(fs::exists(dir / "now.png"));
    std::lock_guard lock(mutex);
    EXPECT_EQ(asked, 2);
}

// The desktop's front-end answers a Deny in its access dialog as a failure of its own, and keeps
// the refusal: the user is told of the refusal, not of a failed portal asked again later.
TEST(PortalScreenCaptureServiceTest, ADenyInTheDesktopsDialogIsTheUsersRefusal) {
    testing::PrivateSessionBus bus;
    testing::DesktopPortal portal;
    portal.answerAccess(testing::DesktopPortal::kCancelled);
    PortalScreenCapture capture({}, {.portal = {.timeout = 1500ms}, .retryAfterFailure = 0ms});
    for (int i = 0; i < 2; ++i) {
        EXPECT_FALSE(capture.captureDisplayImage(0, std::nullopt));
        EXPECT_EQ(capture.lastFailure(), CaptureFailure::portalRefused);
    }
    EXPECT_EQ(portal.accessDialogs, 1);
}

// A portal that ends while the user's dialog is open takes the request with it: the capture is
// told so and asks the portal started anew, rather than wait on the lost request until the
// recording stops.
TEST(PortalScreenCaptureServiceTest, ARequestLostWithThePortalIsAskedAgain) {
    testing::PrivateSessionBus bus;
    testing::TempDir dir;
    testing::DesktopPortal portal;
    PortalScreenCapture capture({}, {.portal = {.timeout = 300ms}, .retryAfterFailure = 0ms});
    portal.answerScreenshots({.uri = "", .hold = true});
    EXPECT_FALSE(capture.captureDisplayImage(0, std::nullopt));
    EXPECT_EQ(capture.lastFailure(), CaptureFailure::portalWaiting);

    portal.restartFrontEnd();
    EXPECT_FALSE(capture.captureDisplayImage(0, std::nullopt));
    EXPECT_EQ(capture.lastFailure(), CaptureFailure::portalFailed);

    const fs::path picture = dir / "shot.png";
    platform::writeFileAtomically(picture, platform::encodePng(quarters(8, 8)));
    portal.answerScreenshots({.uri = "file://" + picture.string()});
    EXPECT_TRUE(capture.captureDisplayImage(0, std::nullopt));
    EXPECT_EQ(portal.screenshots, 2);
}

// Only the portal's registry of host applications (newer front-ends than the tests' own) learns
// the application's id: a stand-in serves it.
class StandInRegistry {
  public:
    StandInRegistry() {
        connection_.addSlot([this](sd_bus* bus, sd_bus_slot** slot) {
            return sd_bus_add_object_vtable(bus, slot, "/org/freedesktop/portal/desktop",
                                            "org.freedesktop.host.portal.Registry", kVtable, this);
        });
        connection_.addSlot([](sd_bus* bus, sd_bus_slot**) {
            return sd_bus_request_name(bus, "org.freedesktop.portal.Desktop", 0);
        });
        connection_.startDispatching();
    }
    std::string registered() {
        std::lock_guard lock(mutex_);
        return id_;
    }

  private:
    static int registerApp(sd_bus_message* call, void* self, sd_bus_error*) {
        auto& registry = *static_cast<StandInRegistry*>(self);
        const char* id = nullptr;
        sd_bus_message_read(call, "s", &id);
        std::lock_guard lock(registry.mutex_);
        registry.id_ = id;
        return sd_bus_reply_method_return(call, "");
    }
    static constexpr sd_bus_vtable kVtable[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_METHOD("Register", "sa{sv}", "", &StandInRegistry::registerApp, 0),
        SD_BUS_VTABLE_END,
    };
    std::mutex mutex_;
    std::string id_;
    platform::BusConnection connection_{platform::BusConnection::Kind::session};
};

TEST(PortalScreenCaptureServiceTest, ThePortalIsToldTheApplicationsId) {
    testing::PrivateSessionBus bus;
    StandInRegistry registry;
    PortalScreenCapture capture({});
    EXPECT_FALSE(capture.captureDisplayImage(0, std::nullopt));
    EXPECT_EQ(capture.lastFailure(), CaptureFailure::portalMissing) << "a registry, but no screenshots";
    EXPECT_EQ(registry.registered(), "io.hushtape.velnote");
}

} // namespace
} // namespace velnote
