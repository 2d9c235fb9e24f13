#include "context/activity/window/WaylandFrontWindowAccess.h"

#include "session/VelnoteLogger.h"

namespace velnote {

WaylandFrontWindowAccess::WaylandFrontWindowAccess(std::shared_ptr<platform::WaylandToplevels> toplevels)
    : toplevels_(std::move(toplevels)) {}

std::optional<std::string>
WaylandFrontWindowAccess::getFrontWindowTitle(const RunningApplication& application) {
    const auto active = toplevels_->active();
    if (!active || active->appId != application.bundleIdentifier.value_or("")) {
        return std::nullopt;
    }
    return active->title;
}

std::optional<platform::DesktopRect> WaylandFrontWindowAccess::getFrontWindowRect(const RunningApplication&) {
    return std::nullopt;
}

CaptureAttempt WaylandFrontWindowAccess::captureFrontWindowImageWithReason(const RunningApplication&) {
    return {.reason = "ax_window_rect_unavailable"};
}

WaylandWorkspace::WaylandWorkspace(std::shared_ptr<platform::WaylandToplevels> toplevels,
                                   std::string ownAppId)
    : toplevels_(std::move(toplevels)), ownAppId_(std::move(ownAppId)) {}

RunningApplication WaylandWorkspace::application(const platform::Toplevel& window) {
    RunningApplication app{.pid = 0, .name = window.appId};
    if (!window.appId.empty()) {
        app.bundleIdentifier = window.appId;
    }
    return app;
}

std::optional<platform::Toplevel> WaylandWorkspace::othersActive() const {
    auto active = toplevels_->active();
    if (active && active->appId == ownAppId_) {
        return std::nullopt;
    }
    return active;
}

std::optional<RunningApplication> WaylandWorkspace::frontmostApplication() {
    if (const auto active = othersActive()) {
        return application(*active);
    }
    return std::nullopt;
}

platform::ObserverToken
WaylandWorkspace::observeActivation(std::function<void(std::optional<RunningApplication>)> changed) {
    // The application in front now is no activation; an activation right after the call is one.
    // The handler runs on the list's own thread, which ends before the list goes: it may hold the
    // list by a plain pointer (a shared one could make that thread the list's last owner).
    std::optional<std::string> lastAppId;
    if (const auto active = othersActive()) {
        lastAppId = active->appId;
    }
    return toplevels_->observeActive(
        [toplevels = toplevels_.get(), own = ownAppId_, lastAppId, toldGone = false,
         changed = std::move(changed)](std::optional<platform::Toplevel> window) mutable {
            if (!window) {
                // Between two active windows, or for good when the compositor has gone.
                if (!toplevels->connected() && !toldGone) {
                    toldGone = true;
                    VelnoteLogger::app().error(
                        "ForegroundAppSessionMonitor: {}",
                        "the Wayland compositor went away; the front window cannot be read");
                }
                return;
            }
            if (window->appId == own || window->appId == lastAppId) {
                return;
            }
            lastAppId = window->appId;
            changed(application(*window));
        });
}

} // namespace velnote
