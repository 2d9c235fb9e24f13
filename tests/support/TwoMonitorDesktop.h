#pragma once

#include "support/ChildProcess.h"
#include "support/PrivateDisplay.h"

#include <QRect>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <sys/uio.h>
#include <xcb/randr.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>

namespace velnote::testing {

// A desktop of two monitors side by side, each 1920 × 1080 pixels: "left" (primary) at the origin
// and "right" beside it, on a display of the test's own (no window manager), where a window test
// runs again in a child with Qt at a scale of its choice.
inline constexpr QRect kLeftMonitor(0, 0, 1920, 1080);
inline constexpr QRect kRightMonitor(1920, 0, 1920, 1080);

// Adds the RandR monitor `name` covering `frame` to the X display `display`, as
// `xrandr --setmonitor <name> <geometry> none` does. The request is sent as bytes: libxcb's own
// SetMonitor miscounts its length and the server drops the connection. False when refused.
inline bool addMonitor(const std::string& display, const std::string& name, const QRect& frame,
                       bool primary) {
    xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
    bool added = false;
    if (xcb_connection_has_error(c) == 0) {
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
        std::free(xcb_randr_query_version_reply(c, xcb_randr_query_version(c, 1, 5), nullptr));
        xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
            c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(name.size()), name.c_str()), nullptr);
        struct __attribute__((packed)) {
            std::uint8_t major = 0, minor = 0;
            std::uint16_t length = 0;
            xcb_window_t window;
            xcb_randr_monitor_info_t info;
            xcb_randr_output_t output;
        } request{};
        request.window = screen->root;
        auto* resources = xcb_randr_get_screen_resources_current_reply(
            c, xcb_randr_get_screen_resources_current(c, screen->root), nullptr);
        if (resources != nullptr && resources->num_outputs > 0)
            request.output = xcb_randr_get_screen_resources_current_outputs(resources)[0];
        std::free(resources);
        request.info = xcb_randr_monitor_info_t{.name = atom != nullptr ? atom->atom : 0,
                                                .primary = static_cast<std::uint8_t>(primary),
                                                .automatic = 0,
                                                .nOutput = static_cast<std::uint16_t>(primary ? 1 : 0),
                                                .x = static_cast<std::int16_t>(frame.x()),
                                                .y = static_cast<std::int16_t>(frame.y()),
                                                .width = static_cast<std::uint16_t>(frame.width()),
                                                .height = static_cast<std::uint16_t>(frame.height()),
                                                .width_in_millimeters = 508,
                                                .height_in_millimeters = 286};
        std::free(atom);
        iovec parts[4];
        parts[2] = iovec{&request, primary ? sizeof request : sizeof request - sizeof request.output};
        xcb_protocol_request_t kind{
            .count = 1, .ext = &xcb_randr_id, .opcode = XCB_RANDR_SET_MONITOR, .isvoid = 1};
        const xcb_void_cookie_t cookie{xcb_send_request(c, XCB_REQUEST_CHECKED, parts + 2, &kind)};
        xcb_generic_error_t* error = xcb_request_check(c, cookie);
        added = error == nullptr && xcb_connection_has_error(c) == 0;
        std::free(error);
    }
    xcb_disconnect(c);
    return added;
}

// Removes the RandR monitor `name` from the X display `display`, as a monitor unplugged.
inline bool removeMonitor(const std::string& display, const std::string& name) {
    xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    std::free(xcb_randr_query_version_reply(c, xcb_randr_query_version(c, 1, 5), nullptr));
    xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
        c, xcb_intern_atom(c, 1, static_cast<std::uint16_t>(name.size()), name.c_str()), nullptr);
    xcb_generic_error_t* error =
        atom != nullptr ? xcb_request_check(c, xcb_randr_delete_monitor_checked(c, screen->root, atom->atom))
                        : nullptr;
    const bool removed = atom != nullptr && error == nullptr;
    std::free(atom);
    std::free(error);
    xcb_disconnect(c);
    return removed;
}

// Where the X window `window` is on the desktop, in pixels.
inline QRect desktopFrameOf(const std::string& display, xcb_window_t window) {
    xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
    QRect frame;
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    auto* geometry = xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr);
    auto* origin =
        xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, window, screen->root, 0, 0), nullptr);
    if (geometry != nullptr && origin != nullptr)
        frame = QRect(origin->dst_x, origin->dst_y, geometry->width, geometry->height);
    std::free(geometry);
    std::free(origin);
    xcb_disconnect(c);
    return frame;
}

// Whether this process is the child that runs a test on the two monitors.
inline bool onTwoMonitors() {
    return std::getenv("VELNOTE_TEST_TWO_MONITORS") != nullptr;
}

// Runs the current test again in a child on the two monitors, Qt scaled by `scale`
// (QT_SCALE_FACTOR); whether it passed.
inline bool passesOnTwoMonitors(const std::string& scale) {
    PrivateDisplay display("3840x1080x24");
    if (display.name().empty() || !addMonitor(display.name(), "left", kLeftMonitor, true) ||
        !addMonitor(display.name(), "right", kRightMonitor, false)) {
        ADD_FAILURE() << "no display with two monitors";
        return false;
    }
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    ChildProcess run(
        {"/proc/self/exe", std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name()},
        ChildSetup{.environment = {"DISPLAY=" + display.name(), "QT_SCALE_FACTOR=" + scale,
                                   "VELNOTE_TEST_TWO_MONITORS=1"},
                   .output = ""});
    return run.wait() == 0;
}

} // namespace velnote::testing
