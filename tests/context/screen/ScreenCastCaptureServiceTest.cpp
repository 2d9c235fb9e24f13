#include "context/screen/ScreenCastCapture.h"
#include "platform/logging/Logger.h"
#include "support/DesktopPortal.h"
#include "support/PrivatePipeWire.h"
#include "support/PrivateSessionBus.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <future>
#include <gtest/gtest.h>
#include <map>
#include <mutex>
#include <string>
#include <systemd/sd-bus.h>
#include <thread>

namespace velnote {
namespace {
using namespace std::chrono_literals;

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

    testing::DesktopPortal portal;
    portal.onCastStart([&pipewire] {
        const std::uint32_t node = pipewire.startSource();
        pipewire.linkWhenReady("velnote-screen");
        return node;
    });
    {
        // The first cast asks the user and keeps the portal's token; its frames are the source's.
        ScreenCastCapture capture(fallback, store.tokens(), generous());
        const auto image = capture.captureDisplayImage(0, std::nullopt);
        ASSERT_TRUE(image);
        EXPECT_EQ(image->width, 320);
        EXPECT_EQ(image->height, 240);
        EXPECT_TRUE(hasPattern(*image));
        const auto selected = portal.lastOptions("SelectSources");
        EXPECT_EQ(selected.at("types"), "1");        // a monitor
        EXPECT_EQ(selected.at("persist_mode"), "2"); // kept until revoked
        EXPECT_FALSE(selected.contains("restore_data"));
        EXPECT_TRUE(store.token && !store.token->empty());
        // Later captures read the same stream, cut to the region.
        const auto part =
            capture.captureDisplayImage(0, ScreenRect{.x = 10, .y = 10, .width = 40, .height = 30});
        ASSERT_TRUE(part);
        EXPECT_EQ(part->width, 40);
        EXPECT_EQ(part->height, 30);
        EXPECT_EQ(portal.castStarts, 1);
    }
    {
        // After a relaunch the kept token brings back the user's choice, sparing the dialog.
        ScreenCastCapture capture(fallback, store.tokens(), generous());
        EXPECT_TRUE(capture.captureDisplayImage(0, std::nullopt));
        EXPECT_TRUE(portal.lastOptions("SelectSources").contains("restore_data"));
    }
    {
        // A cast the portal failed to start is no refusal: it is tried again a while later.
        portal.answerCasts({.code = testing::DesktopPortal::kFailed});
        auto options = generous();
        options.retryAfterFailure = 0ms;
        ScreenCastCapture capture(fallback, store.tokens(), options);
        EXPECT_FALSE(capture.captureDisplayImage(0, std::nullopt));
        EXPECT_EQ(capture.lastFailure(), CaptureFailure::portalFailed);
        portal.answerCasts({});
        EXPECT_TRUE(capture.captureDisplayImage(0, std::nullopt));
    }
    {
        // A user who cancels is not asked again at every capture.
        portal.answerCasts({.code = testing::DesktopPortal::kCancelled});
        const int before = portal.castStarts;
        ScreenCastCapture capture(fallback, store.tokens(), generous());
        EXPECT_FALSE(capture.captureDisplayImage(0, std::nullopt));
        EXPECT_FALSE(capture.captureDisplayImage(0, std::nullopt));
        EXPECT_EQ(capture.lastFailure(), CaptureFailure::portalRefused);
        EXPECT_EQ(portal.castStarts, before + 1);
    }
    EXPECT_EQ(fallback->captures, 1);
}

// A failure met at every capture (every few seconds for a whole recording) is logged once, until a
// capture works again or the recording stops.
TEST(ScreenCastCaptureServiceTest, AFailureAtEveryCaptureIsLoggedOncePerRecording) {
    testing::PrivateSessionBus bus;
    testing::PrivatePipeWire pipewire;
    struct Case {
        const char* what;
        bool portal;
        std::string line;
    };
    const Case failures[] = {
        {"no portal at all", false, "screen capture failed: screenshot portal: no answer"},
        {"a cast that gives no frame", true, "screen capture failed: the screen cast gave no picture"},
    };
    for (const Case& c : failures) {
        std::optional<testing::DesktopPortal> portal;
        if (c.portal) {
            portal.emplace();
            portal->onCastStart([&pipewire] { return pipewire.startSource(); }); // never linked
        }
        auto options = generous();
        options.firstFrame = 200ms;
        auto fallback = std::make_shared<PortalScreenCapture>(
            PortalScreenCapture::Screens{},
            PortalScreenCapture::Options{.portal = {.timeout = 1500ms}, .retryAfterFailure = 0ms});
        TokenStore store;
        ScreenCastCapture capture(fallback, store.tokens(), options);
        platform::LogCapture log;
        const auto written = [&] {
            const auto records = log.records();
            return std::count_if(records.begin(), records.end(), [&](const platform::LogRecord& record) {
                return record.message.starts_with(c.line);
            });
        };
        for (int i = 0; i < 3; ++i)
            EXPECT_FALSE(capture.captureDisplayImage(0, std::nullopt)) << c.what;
        EXPECT_EQ(written(), 1) << c.what;
        capture.setAsideOpenRequests();
        EXPECT_FALSE(capture.captureDisplayImage(0, std::nullopt)) << c.what;
        EXPECT_EQ(written(), 2) << c.what << ": the next recording logs it again";
    }
}

// A recording's end sets the open requests aside while a capture may be waiting on the user's
// choice of a monitor: it does not wait for that answer, which the capture still takes.
TEST(ScreenCastCaptureServiceTest, SettingRequestsAsideDoesNotWaitForTheMonitorChoice) {
    testing::PrivateSessionBus bus;
    testing::PrivatePipeWire pipewire;
    testing::DesktopPortal portal;
    portal.answerCasts({.hold = true});
    TokenStore store;
    ScreenCastCapture capture(std::make_shared<FallbackGrabber>(), store.tokens(), generous());
    auto capturing =
        std::async(std::launch::async, [&capture] { return capture.captureDisplayImage(0, std::nullopt); });
    while (portal.castStarts == 0)
        std::this_thread::sleep_for(10ms);

    capture.setAsideOpenRequests();
    portal.releaseHeld(testing::DesktopPortal::kCancelled);
    EXPECT_FALSE(capturing.get());
    EXPECT_EQ(capture.lastFailure(), CaptureFailure::portalRefused)
        << "the user's answer, not the dialog's time limit";
}

} // namespace
} // namespace velnote
