// Screenshots of displays of the test's own (Xvfb), whose root window is painted one known colour.
#include "platform/display/X11Screen.h"
#include "support/PaintedRoot.h"
#include "support/PrivateDisplay.h"

#include <gtest/gtest.h>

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

} // namespace
} // namespace velnote::platform
