#include "context/screen/PortalScreenCapture.h"
#include "platform/fs/Files.h"
#include "platform/image/Png.h"
#include "support/DesktopPortal.h"
#include "support/PrivateSessionBus.h"
#include "support/TempDir.h"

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
    PortalScreenCapture capture(screens, {.timeout = 1500ms});

    EXPECT_FALSE(capture.captureDisplayImage(1, std::nullopt)) << "no portal on the bus";
    EXPECT_EQ(capture.lastFailure(), CaptureFailure::portalMissing);

    testing::DesktopPortal portal;
    const auto answer = [&](std::string uri, std::uint32_t code = 0, bool hold = false) {
        portal.answerScreenshots({.uri = std::move(uri), .code = code, .hold = hold});
    };
    // A picture as the portal writes it, and its URI.
    const auto shoot = [&](const std::string& name) {
        platform::writeFileAtomically(folder / name, platform::encodePng(quarters(80, 40)));
        return "file://" + (dir.path() / "Screen%20shots" / name).string();
    };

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

    // Each failure with the reason the user is told, if the desktop is to blame.
    struct Case {
        const char* what;
        std::function<void()> arrange;
        std::optional<CaptureFailure> why;
        std::optional<ScreenRect> region = std::nullopt;
    };
    const auto unusable = CaptureFailure::portalUnusable;
    const Case failures[] = {
        {"refused", [&] { answer(shoot("c.png"), 2); }, CaptureFailure::portalRefused},
        {"no answer", [&] { answer(shoot("d.png"), 0, true); }, CaptureFailure::portalSilent},
        {"not a file", [&] { answer("https://example.invalid/x.png"); }, unusable},
        {"a cut escape", [&] { answer("file:///tmp/x%2"); }, unusable},
        {"a NUL escape", [&] { answer("file:///tmp/x%00.png"); }, unusable},
        {"a relative path", [&] { answer("file://localhost/tmp/x.png"); }, unusable},
        {"no such file", [&] { answer("file:///nonexistent/x.png"); }, unusable},
        {"not a picture",
         [&] {
             platform::writeFileAtomically(folder / "e.png", "not a png");
             answer("file://" + (folder / "e.png").string());
         },
         unusable},
        {"a region outside the display", [&] { answer(shoot("f.png")); }, std::nullopt,
         ScreenRect{.x = 45, .y = 0, .width = 10, .height = 10}},
    };
    for (const Case& c : failures) {
        c.arrange();
        EXPECT_FALSE(capture.captureDisplayImage(1, c.region)) << c.what;
        if (c.why) {
            EXPECT_EQ(capture.lastFailure(), *c.why) << c.what;
        }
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

} // namespace
} // namespace velnote
