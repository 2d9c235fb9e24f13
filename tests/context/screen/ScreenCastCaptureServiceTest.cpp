#include "context/screen/ScreenCastCapture.h"
#include "platform/dbus/BusConnection.h"
#include "support/PrivatePipeWire.h"
#include "support/PrivateSessionBus.h"

#include <atomic>
#include <cstdlib>
#include <gtest/gtest.h>
#include <map>
#include <mutex>
#include <string>
#include <systemd/sd-bus.h>

namespace velnote {
namespace {
using namespace std::chrono_literals;

// A stand-in for the desktop portal's screen-cast service on the tests' private bus: each session
// casts the private PipeWire daemon's test source, or is refused at the start when told so.
class StandInScreenCast {
  public:
    explicit StandInScreenCast(testing::PrivatePipeWire& pipewire) : pipewire_(pipewire) {
        connection_.addSlot([this](sd_bus* bus, sd_bus_slot** slot) {
            return sd_bus_add_object_vtable(bus, slot, "/org/freedesktop/portal/desktop",
                                            "org.freedesktop.portal.ScreenCast", kVtable, this);
        });
        connection_.addSlot([](sd_bus* bus, sd_bus_slot**) {
            return sd_bus_request_name(bus, "org.freedesktop.portal.Desktop", 0);
        });
        connection_.startDispatching();
    }

    std::atomic<std::uint32_t> startCode = 0; // 0 casts, 1 is the user's cancel
    std::atomic<int> starts = 0;
    // What the last SelectSources carried.
    std::map<std::string, std::string> selected() {
        std::lock_guard lock(mutex_);
        return selected_;
    }

  private:
    // The options dictionary, each value as text; "handle_token" gives the request's path.
    static std::map<std::string, std::string> readOptions(sd_bus_message* call) {
        std::map<std::string, std::string> options;
        sd_bus_message_enter_container(call, 'a', "{sv}");
        while (sd_bus_message_enter_container(call, 'e', "sv") > 0) {
            const char* key = nullptr;
            sd_bus_message_read(call, "s", &key);
            const char* contents = nullptr;
            sd_bus_message_peek_type(call, nullptr, &contents);
            if (std::string(contents) == "s") {
                const char* value = nullptr;
                sd_bus_message_read(call, "v", "s", &value);
                options[key] = value;
            } else if (std::string(contents) == "u") {
                std::uint32_t value = 0;
                sd_bus_message_read(call, "v", "u", &value);
                options[key] = std::to_string(value);
            } else {
                sd_bus_message_skip(call, "v");
                options[key] = "?";
            }
            sd_bus_message_exit_container(call);
        }
        sd_bus_message_exit_container(call);
        return options;
    }

    // Replies with the request's path and answers on it, as the real portal does.
    static int answer(sd_bus_message* call, const std::string& token, std::uint32_t code,
                      const std::function<void(sd_bus_message*)>& results) {
        std::string sender(sd_bus_message_get_sender(call) + 1);
        for (char& c : sender)
            c = c == '.' ? '_' : c;
        const std::string path = "/org/freedesktop/portal/desktop/request/" + sender + "/" + token;
        sd_bus_message* signal = nullptr;
        sd_bus_message_new_signal(sd_bus_message_get_bus(call), &signal, path.c_str(),
                                  "org.freedesktop.portal.Request", "Response");
        sd_bus_message_append(signal, "u", code);
        sd_bus_message_open_container(signal, 'a', "{sv}");
        results(signal);
        sd_bus_message_close_container(signal);
        sd_bus_send(nullptr, signal, nullptr);
        sd_bus_message_unref(signal);
        return sd_bus_reply_method_return(call, "o", path.c_str());
    }

    static int createSession(sd_bus_message* call, void*, sd_bus_error*) {
        const auto options = readOptions(call);
        const std::string session =
            "/org/freedesktop/portal/desktop/session/t/" + options.at("session_handle_token");
        return answer(call, options.at("handle_token"), 0, [&](sd_bus_message* m) {
            sd_bus_message_append(m, "{sv}", "session_handle", "s", session.c_str());
        });
    }

    static int selectSources(sd_bus_message* call, void* self, sd_bus_error*) {
        auto& portal = *static_cast<StandInScreenCast*>(self);
        const char* session = nullptr;
        sd_bus_message_read(call, "o", &session);
        const auto options = readOptions(call);
        {
            std::lock_guard lock(portal.mutex_);
            portal.selected_ = options;
        }
        return answer(call, options.at("handle_token"), 0, [](sd_bus_message*) {});
    }

    static int start(sd_bus_message* call, void* self, sd_bus_error*) {
        auto& portal = *static_cast<StandInScreenCast*>(self);
        const char* session = nullptr;
        const char* parent = nullptr;
        sd_bus_message_read(call, "os", &session, &parent);
        const auto options = readOptions(call);
        ++portal.starts;
        const std::uint32_t node = portal.pipewire_.sourceNode().value_or(0);
        portal.pipewire_.linkWhenReady("velnote-screen");
        return answer(call, options.at("handle_token"), portal.startCode, [&](sd_bus_message* m) {
            sd_bus_message_open_container(m, 'e', "sv");
            sd_bus_message_append(m, "s", "streams");
            sd_bus_message_open_container(m, 'v', "a(ua{sv})");
            sd_bus_message_append(m, "a(ua{sv})", 1, node, 1, "size", "(ii)", 320, 240);
            sd_bus_message_close_container(m);
            sd_bus_message_close_container(m);
            sd_bus_message_append(m, "{sv}", "restore_token", "s", "kept-token");
        });
    }

    static int openRemote(sd_bus_message* call, void* self, sd_bus_error*) {
        auto& portal = *static_cast<StandInScreenCast*>(self);
        const platform::FileDescriptor remote = portal.pipewire_.connect();
        return sd_bus_reply_method_return(call, "h", remote.get());
    }

    static constexpr sd_bus_vtable kVtable[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_METHOD("CreateSession", "a{sv}", "o", &StandInScreenCast::createSession, 0),
        SD_BUS_METHOD("SelectSources", "oa{sv}", "o", &StandInScreenCast::selectSources, 0),
        SD_BUS_METHOD("Start", "osa{sv}", "o", &StandInScreenCast::start, 0),
        SD_BUS_METHOD("OpenPipeWireRemote", "oa{sv}", "h", &StandInScreenCast::openRemote, 0),
        SD_BUS_VTABLE_END,
    };

    testing::PrivatePipeWire& pipewire_;
    std::mutex mutex_;
    std::map<std::string, std::string> selected_;
    platform::BusConnection connection_{platform::BusConnection::Kind::session};
};

// Stands for the portal's screenshot service: a grey picture, counted.
class FallbackGrabber final : public ScreenGrabber {
  public:
    std::optional<platform::RgbImage> captureDisplayImage(std::uint32_t,
                                                          const std::optional<ScreenRect>&) override {
        ++captures;
        return platform::RgbImage{2, 2, std::vector<std::uint8_t>(12, 128)};
    }
    CaptureFailure lastFailure() const override { return CaptureFailure::portalSilent; }
    std::atomic<int> captures = 0;
};

struct TokenStore {
    std::mutex mutex;
    std::optional<std::string> token;

    ScreenCastCapture::Tokens tokens() {
        return {.load =
                    [this] {
                        std::lock_guard lock(mutex);
                        return token;
                    },
                .save =
                    [this](const std::string& value) {
                        std::lock_guard lock(mutex);
                        token = value;
                    }};
    }
};

ScreenCastCapture::Options generous() {
    return {.portal = {.timeout = 20s, .choiceTimeout = 20s}, .firstFrame = 30s};
}

bool hasPattern(const platform::RgbImage& image) {
    for (std::uint8_t value : image.pixels)
        if (value != image.pixels.front())
            return true;
    return false;
}

TEST(ScreenCastCaptureServiceTest, FramesComeFromThePortalsPipeWireStreamAndTheUserIsAskedOnce) {
    testing::PrivateSessionBus bus; // the portal's name is ours alone
    testing::PrivatePipeWire pipewire;
    auto fallback = std::make_shared<FallbackGrabber>();
    TokenStore store;

    {
        // No portal on the bus: the screenshots come from the fallback, which says why it fails.
        ScreenCastCapture capture(fallback, store.tokens(), generous());
        EXPECT_TRUE(capture.captureDisplayImage(0, std::nullopt));
        EXPECT_EQ(fallback->captures, 1);
        EXPECT_EQ(capture.lastFailure(), CaptureFailure::portalSilent);
    }

    StandInScreenCast portal(pipewire);
    {
        // The first cast asks the user and keeps the portal's token; its frames are the source's.
        ScreenCastCapture capture(fallback, store.tokens(), generous());
        const auto image = capture.captureDisplayImage(0, std::nullopt);
        ASSERT_TRUE(image);
        EXPECT_EQ(image->width, 320);
        EXPECT_EQ(image->height, 240);
        EXPECT_TRUE(hasPattern(*image));
        const auto selected = portal.selected();
        EXPECT_EQ(selected.at("types"), "1");        // a monitor
        EXPECT_EQ(selected.at("persist_mode"), "2"); // kept until revoked
        EXPECT_FALSE(selected.contains("restore_token"));
        EXPECT_EQ(store.token, "kept-token");
        // Later captures read the same stream, cut to the region.
        const auto part =
            capture.captureDisplayImage(0, ScreenRect{.x = 10, .y = 10, .width = 40, .height = 30});
        ASSERT_TRUE(part);
        EXPECT_EQ(part->width, 40);
        EXPECT_EQ(part->height, 30);
        EXPECT_EQ(portal.starts, 1);
    }
    {
        // After a relaunch the kept token spares the user the dialog.
        ScreenCastCapture capture(fallback, store.tokens(), generous());
        EXPECT_TRUE(capture.captureDisplayImage(0, std::nullopt));
        EXPECT_EQ(portal.selected().at("restore_token"), "kept-token");
    }
    {
        // A user who cancels is not asked again at every capture.
        portal.startCode = 1;
        const int before = portal.starts;
        ScreenCastCapture capture(fallback, store.tokens(), generous());
        EXPECT_FALSE(capture.captureDisplayImage(0, std::nullopt));
        EXPECT_FALSE(capture.captureDisplayImage(0, std::nullopt));
        EXPECT_EQ(capture.lastFailure(), CaptureFailure::portalRefused);
        EXPECT_EQ(portal.starts, before + 1);
    }
    EXPECT_EQ(fallback->captures, 1);
}

} // namespace
} // namespace velnote
