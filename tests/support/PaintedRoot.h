#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>
#include <xcb/xcb.h>

namespace velnote::testing {

// Fills the root window of the X display `display` with the pixel value `pixel`; the server has
// drawn it once this returns. False when the display cannot be reached.
inline bool paintRoot(const std::string& display, std::uint32_t pixel) {
    xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
    if (xcb_connection_has_error(c) != 0) {
        xcb_disconnect(c);
        return false;
    }
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const xcb_gcontext_t gc = xcb_generate_id(c);
    xcb_create_gc(c, gc, screen->root, XCB_GC_FOREGROUND, &pixel);
    const xcb_rectangle_t all{0, 0, screen->width_in_pixels, screen->height_in_pixels};
    xcb_poly_fill_rectangle(c, screen->root, gc, 1, &all);
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    xcb_disconnect(c);
    return true;
}

// One colour, red 0x80, green 0x40, blue 0xc0, as a screen of 8 and of 10 bits a channel holds it:
// a screenshot gives each channel's 8 high bits whatever the screen's depth.
struct PaintedScreen {
    const char* screen; // Xvfb's screen: width x height x depth
    std::uint32_t pixel;
};
inline constexpr PaintedScreen kPaintedScreens[] = {
    {"64x48x24", 0x80'40'c0},
    {"64x48x30", 0x200u << 20 | 0x100u << 10 | 0x300u},
};
inline constexpr std::uint8_t kPaintedColour[3] = {0x80, 0x40, 0xc0};

} // namespace velnote::testing
