#pragma once

namespace velnote::platform {

// The application's id: the name of its desktop file, which its windows carry as their Wayland
// application id and by which portals know it.
inline constexpr const char* kApplicationId = "io.hushtape.velnote";

// Whether the graphical session is a Wayland one (XDG_SESSION_TYPE says "wayland", or a Wayland
// display is named). There the screen's pixels are only given through the desktop portal, and the
// X11 calls reach only the windows of applications that run through Xwayland.
bool isWaylandSession();

} // namespace velnote::platform
