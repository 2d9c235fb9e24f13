#pragma once

#include "context/activity/ForegroundAppSessionMonitor.h"
#include "context/activity/window/FrontWindowAccess.h"
#include "platform/concurrency/ObserverToken.h"
#include "platform/concurrency/SerialExecutor.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace velnote {

// The front window on the X11 desktop. An application's focused window is the active window when
// the process owns it, else its front-most window; its title and frame come from EWMH. Screenshots
// are taken from the X server: the window's own pixels, else the part of the root window under
// its frame. The desktop is one screen (the root window) at one device pixel per unit.
//
// Reading window properties needs no permission on X11, so there is no trust test and no prompt
// here. Without a display every lookup gives none and every capture "sc_shareable_content_failed".
//
// Threads: the title and frame lookups run on a thread of their own over a connection of their
// own, and the caller gives up after 300 ms: a server that stalls (another client holding a grab)
// holds neither the caller nor the shared connection; the late answer is dropped. Captures run on
// the caller's thread over `desktop`. Safe from any thread.
class X11FrontWindowAccess final : public FrontWindowAccess {
  public:
    static constexpr auto kLookupLimit = std::chrono::milliseconds(300);

    // `desktop`: nullptr for none.
    explicit X11FrontWindowAccess(std::shared_ptr<platform::X11Desktop> desktop);
    // Cuts a lookup that waits for the server short, then joins the lookup thread.
    ~X11FrontWindowAccess() override;

    // The application's window is found by its process id.
    std::optional<std::string> getFrontWindowTitle(const RunningApplication& application) override;
    std::optional<platform::DesktopRect> getFrontWindowRect(const RunningApplication& application) override;
    CaptureAttempt captureFrontWindowImageWithReason(const RunningApplication& application) override;

  private:
    template <class T, class Lookup>
    std::optional<T> limitedLookup(const char* what, std::int64_t pid, Lookup lookup);
    std::optional<platform::DesktopRect> frontWindowRect(std::int64_t pid);
    std::optional<CaptureAttempt> attemptCapture(const platform::DesktopWindow& window);
    CaptureAttempt attemptDisplayCaptureFallback(std::int64_t pid);

    std::shared_ptr<platform::X11Desktop> desktop_;
    std::shared_ptr<platform::X11Desktop> lookupDesktop_; // used only on lookups_
    platform::SerialExecutor lookups_;                    // last: joined before the rest goes
};

// The application in front and its activations, on the X11 desktop: the owner of the active
// window, named by WM_CLASS and identified by its executable.
class X11Workspace final : public ForegroundWorkspace {
  public:
    explicit X11Workspace(std::shared_ptr<platform::X11Desktop> desktop);

    std::optional<RunningApplication> frontmostApplication() override;
    // A display whose window manager publishes the active window.
    bool showsFrontWindow() override;
    // Calls `changed` on a thread of its own each time another application becomes active, with
    // that application, or with none when the active window tells no process. Ends when the token
    // goes (waiting for a call in progress). Without a display nothing is ever called.
    platform::ObserverToken
    observeActivation(std::function<void(std::optional<RunningApplication>)> changed) override;

    // The application of process `pid`, with `windowClass` as its name when given.
    static RunningApplication application(std::int64_t pid, const std::optional<std::string>& windowClass);

  private:
    std::shared_ptr<platform::X11Desktop> desktop_;
};

} // namespace velnote
