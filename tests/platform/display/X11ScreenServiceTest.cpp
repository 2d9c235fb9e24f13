// Screenshots of displays of the test's own (Xvfb), whose root window is painted one known colour.
#include "platform/display/X11Screen.h"
#include "support/PrivateDisplay.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <xcb/xcb.h>

namespace velnote::platform {
namespace {

// Fills the root window of `display` with the pixel value `pixel`; the server has drawn it once
// this returns.
void paintRoot(const std::string& display, std::uint32_t pixel) {
    xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
    ASSERT_EQ(xcb_connection_has_error(c), 0);
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const xcb_gcontext_t gc = xcb_generate_id(c);
    xcb_create_gc(c, gc, screen->root, XCB_GC_FOREGROUND, &pixel);
    const xcb_rectangle_t all{0, 0, screen->width_in_pixels, screen->height_in_pixels};
    xcb_poly_fill_rectangle(c, screen->root, gc, 1, &all);
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    xcb_disconnect(c);
}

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
        paintRoot(display.name(), c.pixel);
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
