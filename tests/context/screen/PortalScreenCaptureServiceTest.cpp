#include "context/screen/PortalScreenCapture.h"
#include "platform/dbus/BusConnection.h"
#include "platform/fs/Files.h"
#include "platform/image/Png.h"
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

// A stand-in for the desktop portal's screenshot service on the tests' private bus: it answers
// each request as told by answer().
class StandInPortal {
  public:
    StandInPortal() {
        connection_.addSlot([this](sd_bus* bus, sd_bus_slot** slot) {
            return sd_bus_add_object_vtable(bus, slot, "/org/freedesktop/portal/desktop",
                                            "org.freedesktop.portal.Screenshot", kVtable, this);
        });
        connection_.addSlot([](sd_bus* bus, sd_bus_slot**) {
            return sd_bus_request_name(bus, "org.freedesktop.portal.Desktop", 0);
        });
        connection_.startDispatching();
    }

    // How the next requests are answered: `uri` with `code`, or not at all.
    void answer(std::string uri, std::uint32_t code = 0, bool silent = false) {
        std::lock_guard lock(mutex_);
        uri_ = std::move(uri);
        code_ = code;
        silent_ = silent;
    }
    std::atomic<bool> interactiveAsked = false;

  private:
    // Answers on the request object the caller's name and token make, as the real portal does.
    static int screenshot(sd_bus_message* call, void* self, sd_bus_error*) {
        auto& portal = *static_cast<StandInPortal*>(self);
        const char* parent = nullptr;
        sd_bus_message_read(call, "s", &parent);
        std::string token = "t";
        sd_bus_message_enter_container(call, 'a', "{sv}");
        while (sd_bus_message_enter_container(call, 'e', "sv") > 0) {
            const char* key = nullptr;
            sd_bus_message_read(call, "s", &key);
            if (std::string(key) == "handle_token") {
                const char* value = nullptr;
                sd_bus_message_read(call, "v", "s", &value);
                token = value;
            } else if (std::string(key) == "interactive") {
                int value = 0;
                sd_bus_message_read(call, "v", "b", &value);
                portal.interactiveAsked = value != 0;
            } else {
                sd_bus_message_skip(call, "v");
            }
            sd_bus_message_exit_container(call);
        }
        std::string sender(sd_bus_message_get_sender(call) + 1);
        for (char& c : sender)
            c = c == '.' ? '_' : c;
        const std::string path = "/org/freedesktop/portal/desktop/request/" + sender + "/" + token;
        std::lock_guard lock(portal.mutex_);
        if (!portal.silent_) {
            sd_bus_message* signal = nullptr;
            sd_bus_message_new_signal(sd_bus_message_get_bus(call), &signal, path.c_str(),
                                      "org.freedesktop.portal.Request", "Response");
            sd_bus_message_append(signal, "ua{sv}", portal.code_, 2, "uri", "s", portal.uri_.c_str(), "other",
                                  "u", 7u);
            sd_bus_send(nullptr, signal, nullptr);
            sd_bus_message_unref(signal);
        }
        return sd_bus_reply_method_return(call, "o", path.c_str());
    }

    static constexpr sd_bus_vtable kVtable[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_METHOD("Screenshot", "sa{sv}", "o", &StandInPortal::screenshot, 0),
        SD_BUS_VTABLE_END,
    };

    std::mutex mutex_;
    std::string uri_;
    std::uint32_t code_ = 0;
    bool silent_ = false;
    platform::BusConnection connection_{platform::BusConnection::Kind::session};
};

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

    StandInPortal portal;
    // A picture as the portal writes it, and its URI.
    const auto shoot = [&](const std::string& name) {
        platform::writeFileAtomically(folder / name, platform::encodePng(quarters(80, 40)));
        return "file://" + (dir.path() / "Screen%20shots" / name).string();
    };

    // The second display's frame, then a region of it: the bottom half of the second display.
    portal.answer(shoot("a.png"));
    auto image = capture.captureDisplayImage(2, std::nullopt);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width, 40);
    EXPECT_EQ(image->pixel(0, 0)[0], 0);
    EXPECT_EQ(image->pixel(0, 39)[0], 100);
    EXPECT_FALSE(fs::exists(folder / "a.png")) << "the portal's file is removed once read";
    EXPECT_FALSE(portal.interactiveAsked);
    portal.answer(shoot("b.png"));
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
        {"refused", [&] { portal.answer(shoot("c.png"), 2); }, CaptureFailure::portalRefused},
        {"no answer", [&] { portal.answer(shoot("d.png"), 0, true); }, CaptureFailure::portalSilent},
        {"not a file", [&] { portal.answer("https://example.invalid/x.png"); }, unusable},
        {"a cut escape", [&] { portal.answer("file:///tmp/x%2"); }, unusable},
        {"a NUL escape", [&] { portal.answer("file:///tmp/x%00.png"); }, unusable},
        {"a relative path", [&] { portal.answer("file://localhost/tmp/x.png"); }, unusable},
        {"no such file", [&] { portal.answer("file:///nonexistent/x.png"); }, unusable},
        {"not a picture",
         [&] {
             platform::writeFileAtomically(folder / "e.png", "not a png");
             portal.answer("file://" + (folder / "e.png").string());
         },
         unusable},
        {"a region outside the display", [&] { portal.answer(shoot("f.png")); }, std::nullopt,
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
    portal.answer(old);
    EXPECT_TRUE(capture.captureDisplayImage(1, std::nullopt));
    EXPECT_TRUE(fs::exists(folder / "old.png"));

    // After all that the portal is asked afresh.
    portal.answer(shoot("g.png"));
    EXPECT_TRUE(capture.captureDisplayImage(1, std::nullopt));
}

} // namespace
} // namespace velnote
