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

} // namespace velnote::testing
