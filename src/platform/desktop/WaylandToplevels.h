#pragma once

#include "platform/concurrency/ObserverToken.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace velnote::platform {

// One window of a Wayland desktop as its compositor lists it.
struct Toplevel {
    std::string appId; // the application's id (by custom the name of its desktop file); empty when unset
    std::string title; // empty when unset

    bool operator==(const Toplevel&) const = default;
};

// The windows of a Wayland desktop whose compositor lists them to other clients through the
// foreign-toplevel-management protocol (wlroots desktops such as sway): which one is active, its
// application id and title, and each change. A Wayland client cannot learn another's process id,
// so windows are told apart by application id only.
//
// Threads: a thread of its own reads the compositor's events over a connection of its own, from
// connect() until the object goes or the compositor does; every call is safe from any thread.
class WaylandToplevels {
  public:
    // A connection to the compositor $WAYLAND_DISPLAY names; nullptr when it names none, none can
    // be reached, or the compositor does not list its windows.
    static std::shared_ptr<WaylandToplevels> connect();
    // Ends the reading thread (waiting for an observer call in progress) and the connection.
    ~WaylandToplevels();
    WaylandToplevels(const WaylandToplevels&) = delete;
    WaylandToplevels& operator=(const WaylandToplevels&) = delete;

    // The active window; none while no window is active, and once the compositor has gone.
    std::optional<Toplevel> active() const;
    // False once the compositor has gone away (or stopped listing windows); it stays false.
    bool connected() const;
    // Calls `changed` on the reading thread each time the active window changes (another window,
    // or the same one's application id or title), with it, or with none when no window is active
    // any more, also when the compositor goes away. Ends when the token goes, waiting for a call
    // in progress on another thread.
    ObserverToken observeActive(std::function<void(std::optional<Toplevel>)> changed);

  private:
    struct Connection;
    explicit WaylandToplevels(std::shared_ptr<Connection> connection);

    std::shared_ptr<Connection> connection_; // shared only with the tokens, which hold it weakly
};

} // namespace velnote::platform
