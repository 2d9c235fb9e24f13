#include "platform/desktop/DesktopSession.h"

#include <cstdlib>
#include <string_view>

namespace velnote::platform {

bool isWaylandSession() {
    const char* type = std::getenv("XDG_SESSION_TYPE");
    const char* display = std::getenv("WAYLAND_DISPLAY");
    return (type && std::string_view(type) == "wayland") || (display && *display);
}

} // namespace velnote::platform
