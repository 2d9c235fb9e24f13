// Screenshots of displays of the test's own (Xvfb), whose root window is painted one known colour.
#include "platform/display/X11Screen.h"
#include "support/PaintedRoot.h"
#include "support/PrivateDisplay.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace velnote::platform {
namespace {

// A desktop of 10 bits a channel gives each channel's high 8 bits: its low ones made a mid grey
// black and the screen text unreadable.
TEST(X11ScreenServiceTest, GrabsTheHighBitsOfEachChannel) {
    for (const testing::PaintedScreen& c : testing::kPaintedScreens) {
        testing::PrivateDisplay display(c.screen);
        ASSERT_FALSE(display.name().empty()) << c.screen;
        ASSERT_TRUE(testing::paintRoot(display.name(), c.pixel)) << c.screen;
        X11Screen screen(display.name());
        const RgbImage image = screen.grab(10, 10, 4, 3);
        ASSERT_EQ(image.width, 4) << c.screen;
        ASSERT_EQ(image.height, 3) << c.screen;
        const std::uint8_t* p = image.pixel(3, 2);
        for (int channel = 0; channel < 3; ++channel)
            EXPECT_EQ(p[channel], testing::kPaintedColour[channel]) << c.screen << " " << channel;
    }
}

// A display whose screen grows after the connection was made (a monitor plugged in, or set up
// while the session starts) is grabbed and listed at its size now.
TEST(X11ScreenServiceTest, FollowsAScreenThatGrowsAfterConnecting) {
    testing::PrivateDisplay display("2560x800x24");
    ASSERT_FALSE(display.name().empty());
    const std::string resize = "xrandr -d " + display.name() + " --fb ";
    // xrandr fails to fit Xvfb's one output into the smaller screen, but the screen shrinks.
    [[maybe_unused]] const int shrunk = std::system((resize + "1280x800 >/dev/null 2>&1").c_str());
    ASSERT_EQ(std::system(("xwininfo -d " + display.name() + " -root | grep -q 'Width: 1280'").c_str()), 0);
    X11Screen screen(display.name());
    ASSERT_EQ(std::system((resize + "2560x800 2>/dev/null").c_str()), 0);
    ASSERT_TRUE(testing::paintRoot(display.name(), testing::kPaintedScreens[0].pixel));

    const RgbImage image = screen.grab(2000, 10, 4, 3);
    ASSERT_EQ(image.width, 4);
    EXPECT_EQ(image.pixel(3, 2)[0], testing::kPaintedColour[0]);
    const std::vector<DisplayMonitor> monitors = screen.monitors();
    ASSERT_EQ(monitors.size(), 1u);
    EXPECT_EQ(monitors[0].width, 2560);
}

} // namespace
} // namespace velnote::platform
