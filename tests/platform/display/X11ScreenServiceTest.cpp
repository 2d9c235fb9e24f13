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
    struct Case {
        const char* screen;
        std::uint32_t pixel;
    };
    const Case cases[] = {
        {"64x48x24", 0x80'40'c0},                           // red 0x80, green 0x40, blue 0xc0
        {"64x48x30", 0x200u << 20 | 0x100u << 10 | 0x300u}, // the same in 10 bits a channel
    };
    for (const Case& c : cases) {
        testing::PrivateDisplay display(c.screen);
        ASSERT_FALSE(display.name().empty()) << c.screen;
        ASSERT_TRUE(testing::paintRoot(display.name(), c.pixel)) << c.screen;
        X11Screen screen(display.name());
        const RgbImage image = screen.grab(10, 10, 4, 3);
        ASSERT_EQ(image.width, 4) << c.screen;
        ASSERT_EQ(image.height, 3) << c.screen;
        const std::uint8_t* p = image.pixel(3, 2);
        EXPECT_EQ(p[0], 0x80) << c.screen;
        EXPECT_EQ(p[1], 0x40) << c.screen;
        EXPECT_EQ(p[2], 0xc0) << c.screen;
    }
}

} // namespace
} // namespace velnote::platform
