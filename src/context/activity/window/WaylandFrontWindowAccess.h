#pragma once

#include "context/activity/ForegroundAppSessionMonitor.h"
#include "context/activity/window/FrontWindowAccess.h"
#include "platform/desktop/WaylandToplevels.h"

#include <memory>
#include <string>

namespace velnote {

// The front window on a Wayland desktop whose compositor lists its windows (wlroots desktops):
// the title of the active window when it is the application's. Wayland tells no window's place on
// the screen and gives no client another's pixels, so there is no frame and no screenshot here
// (the screen text comes from the desktop portal instead). Safe from any thread.
class WaylandFrontWindowAccess final : public FrontWindowAccess {
  public:
    explicit WaylandFrontWindowAccess(std::shared_ptr<platform::WaylandToplevels> toplevels);

    // The application's window is found by its id (`bundleIdentifier`).
    std::optional<std::string> getFrontWindowTitle(const RunningApplication& application) override;
    std::optional<platform::DesktopRect> getFrontWindowRect(const RunningApplication& application) override;
    // Always without an image, for "ax_window_rect_unavailable".
    CaptureAttempt captureFrontWindowImageWithReason(const RunningApplication& application) override;

  private:
    std::shared_ptr<platform::WaylandToplevels> toplevels_;
};

// The application in front and its activations on such a desktop: the application of the active
// window, known by its id (Wayland tells no process id: it stays 0). The application's own windows
// (`ownAppId`) are left out: while one of them is active no application is in front, and
// activating one is no activation.
class WaylandWorkspace final : public ForegroundWorkspace {
  public:
    WaylandWorkspace(std::shared_ptr<platform::WaylandToplevels> toplevels, std::string ownAppId);

    std::optional<RunningApplication> frontmostApplication() override;
    // The compositor lists its windows with their states.
    bool showsFrontWindow() override { return true; }
    // Calls `changed` on the compositor's reading thread each time a window of another application
    // becomes active. Ends when the token goes (waiting for a call in progress). When the
    // compositor goes away this is logged once and nothing is called any more.
    platform::ObserverToken
    observeActivation(std::function<void(std::optional<RunningApplication>)> changed) override;

    // The application of `window`: its id as name and identifier.
    static RunningApplication application(const platform::Toplevel& window);

  private:
    std::optional<platform::Toplevel> othersActive() const;

    std::shared_ptr<platform::WaylandToplevels> toplevels_;
    std::string ownAppId_;
};

} // namespace velnote
