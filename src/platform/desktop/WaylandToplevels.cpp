#include "platform/desktop/WaylandToplevels.h"

#include "platform/concurrency/CallbackGuard.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <list>
#include <mutex>
#include <poll.h>
#include <sys/eventfd.h>
#include <thread>
#include <unistd.h>
#include <vector>
#include <wayland-client.h>
#include <wlr-foreign-toplevel-management-unstable-v1-client.h>

namespace velnote::platform {

namespace {

// The newest version whose events the listeners below take.
constexpr std::uint32_t kProtocolVersion = 3;

} // namespace

struct WaylandToplevels::Connection {
    struct DisplayDeleter {
        void operator()(wl_display* display) const { wl_display_disconnect(display); }
    };
    struct RegistryDeleter {
        void operator()(wl_registry* registry) const { wl_registry_destroy(registry); }
    };
    struct ManagerDeleter {
        void operator()(zwlr_foreign_toplevel_manager_v1* manager) const {
            zwlr_foreign_toplevel_manager_v1_destroy(manager);
        }
    };
    struct HandleDeleter {
        void operator()(zwlr_foreign_toplevel_handle_v1* handle) const {
            zwlr_foreign_toplevel_handle_v1_destroy(handle);
        }
    };
    struct ActiveObserver {
        std::shared_ptr<CallbackGuard> guard;
        std::shared_ptr<std::function<void(std::optional<Toplevel>)>> changed;
    };
    struct Window {
        std::unique_ptr<zwlr_foreign_toplevel_handle_v1, HandleDeleter> handle;
        Toplevel shown;                // as of the last done
        bool active = false;           // as of the last done
        std::uint64_t activatedAt = 0; // the activation count when it last became active
        Toplevel pending;              // since the last done
        bool pendingActive = false;    // since the last done
        Connection* connection = nullptr;
    };

    // Only on the reading thread (and connect() before it starts):
    std::unique_ptr<wl_display, DisplayDeleter> display;
    std::unique_ptr<wl_registry, RegistryDeleter> registry;
    std::uint32_t managerName = 0;
    std::uint32_t managerVersion = 0;
    std::unique_ptr<zwlr_foreign_toplevel_manager_v1, ManagerDeleter> manager;
    bool finished = false; // the compositor stopped listing windows
    int wake = -1;         // written to end the reading thread

    mutable std::mutex mutex;
    // Under mutex:
    std::list<Window> windows;                   // each window the compositor has listed and not closed
    std::uint64_t activations = 0;               // windows that became active so far
    std::optional<Toplevel> active;              // the one last told to observers
    std::vector<std::optional<Toplevel>> toTell; // changes of `active` the observers have not been told
    bool connected = true;
    std::vector<ActiveObserver> observers;

    std::thread reader; // last: joined (by stopReading) before the rest goes

    ~Connection() {
        windows.clear(); // the handles before the connection
        if (wake >= 0) {
            ::close(wake);
        }
    }

    void stopReading() {
        if (reader.joinable()) {
            const std::uint64_t one = 1;
            [[maybe_unused]] const auto written = ::write(wake, &one, sizeof one);
            reader.join();
        }
    }

    // The active window after a change, under mutex: the one that became active last.
    void settleActive() {
        const Window* front = nullptr;
        for (const Window& window : windows) {
            if (window.active && (!front || window.activatedAt > front->activatedAt)) {
                front = &window;
            }
        }
        std::optional<Toplevel> now;
        if (front) {
            now = front->shown;
        }
        if (now != active) {
            active = now;
            toTell.push_back(std::move(now));
        }
    }

    // Tells the observers what changed, on the reading thread, outside the lock.
    void tell() {
        std::vector<std::optional<Toplevel>> changes;
        std::vector<ActiveObserver> listeners;
        {
            std::lock_guard lock(mutex);
            changes.swap(toTell);
            listeners = observers;
        }
        for (const auto& change : changes) {
            for (const ActiveObserver& observer : listeners) {
                observer.guard->run([&] { (*observer.changed)(change); });
            }
        }
    }

    void read() {
        const int fd = wl_display_get_fd(display.get());
        while (!finished) {
            if (wl_display_dispatch_pending(display.get()) < 0) {
                break;
            }
            tell();
            if (finished || (wl_display_flush(display.get()) < 0 && errno != EAGAIN)) {
                break;
            }
            pollfd fds[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR) {
                    continue;
                }
                break;
            }
            if (fds[1].revents != 0) {
                return; // the owner is going: the windows stay as they were
            }
            // Also after a hang-up: reading finds the end and fails.
            if (wl_display_dispatch(display.get()) < 0) {
                break;
            }
            tell();
        }
        lose();
    }

    // The compositor went away, or stopped listing windows: nothing is active any more.
    void lose() {
        {
            std::lock_guard lock(mutex);
            connected = false;
            for (Window& window : windows) {
                window.active = false;
            }
            settleActive();
        }
        tell();
    }

    static void global(void* data, wl_registry*, std::uint32_t name, const char* interface,
                       std::uint32_t version) {
        auto* self = static_cast<Connection*>(data);
        if (std::string_view(interface) == zwlr_foreign_toplevel_manager_v1_interface.name) {
            self->managerName = name;
            self->managerVersion = version;
        }
    }
    static void globalRemoved(void*, wl_registry*, std::uint32_t) {}

    static void toplevel(void* data, zwlr_foreign_toplevel_manager_v1*,
                         zwlr_foreign_toplevel_handle_v1* handle) {
        auto* self = static_cast<Connection*>(data);
        std::lock_guard lock(self->mutex);
        Window& window = self->windows.emplace_back();
        window.handle.reset(handle);
        window.connection = self;
        zwlr_foreign_toplevel_handle_v1_add_listener(handle, &kHandleListener, &window);
    }
    static void finishedListing(void* data, zwlr_foreign_toplevel_manager_v1*) {
        static_cast<Connection*>(data)->finished = true;
    }

    static void title(void* data, zwlr_foreign_toplevel_handle_v1*, const char* text) {
        auto* window = static_cast<Window*>(data);
        std::lock_guard lock(window->connection->mutex);
        window->pending.title = text ? text : "";
    }
    static void appId(void* data, zwlr_foreign_toplevel_handle_v1*, const char* id) {
        auto* window = static_cast<Window*>(data);
        std::lock_guard lock(window->connection->mutex);
        window->pending.appId = id ? id : "";
    }
    static void outputEntered(void*, zwlr_foreign_toplevel_handle_v1*, wl_output*) {}
    static void outputLeft(void*, zwlr_foreign_toplevel_handle_v1*, wl_output*) {}
    static void state(void* data, zwlr_foreign_toplevel_handle_v1*, wl_array* states) {
        auto* window = static_cast<Window*>(data);
        const auto* first = static_cast<const std::uint32_t*>(states->data);
        const std::size_t count = states->size / sizeof(std::uint32_t);
        const bool activated =
            std::find(first, first + count, ZWLR_FOREIGN_TOPLEVEL_HANDLE_V1_STATE_ACTIVATED) != first + count;
        std::lock_guard lock(window->connection->mutex);
        window->pendingActive = activated;
    }
    static void done(void* data, zwlr_foreign_toplevel_handle_v1*) {
        auto* window = static_cast<Window*>(data);
        Connection& self = *window->connection;
        std::lock_guard lock(self.mutex);
        if (window->pendingActive && !window->active) {
            window->activatedAt = ++self.activations;
        }
        window->active = window->pendingActive;
        window->shown = window->pending;
        self.settleActive();
    }
    static void closed(void* data, zwlr_foreign_toplevel_handle_v1*) {
        auto* window = static_cast<Window*>(data);
        Connection& self = *window->connection;
        std::lock_guard lock(self.mutex);
        self.windows.remove_if([window](const Window& w) { return &w == window; });
        self.settleActive();
    }
    static void parent(void*, zwlr_foreign_toplevel_handle_v1*, zwlr_foreign_toplevel_handle_v1*) {}

    static constexpr wl_registry_listener kRegistryListener{.global = global, .global_remove = globalRemoved};
    static constexpr zwlr_foreign_toplevel_manager_v1_listener kManagerListener{.toplevel = toplevel,
                                                                                .finished = finishedListing};
    static constexpr zwlr_foreign_toplevel_handle_v1_listener kHandleListener{.title = title,
                                                                              .app_id = appId,
                                                                              .output_enter = outputEntered,
                                                                              .output_leave = outputLeft,
                                                                              .state = state,
                                                                              .done = done,
                                                                              .closed = closed,
                                                                              .parent = parent};
};

std::shared_ptr<WaylandToplevels> WaylandToplevels::connect() {
    const char* name = std::getenv("WAYLAND_DISPLAY");
    if (!name || !*name) {
        return nullptr;
    }
    auto connection = std::make_shared<Connection>();
    connection->display.reset(wl_display_connect(name));
    if (!connection->display) {
        return nullptr;
    }
    wl_display* display = connection->display.get();
    connection->registry.reset(wl_display_get_registry(display));
    wl_registry_add_listener(connection->registry.get(), &Connection::kRegistryListener, connection.get());
    if (wl_display_roundtrip(display) < 0 || connection->managerName == 0) {
        return nullptr;
    }
    connection->manager.reset(static_cast<zwlr_foreign_toplevel_manager_v1*>(wl_registry_bind(
        connection->registry.get(), connection->managerName, &zwlr_foreign_toplevel_manager_v1_interface,
        std::min(connection->managerVersion, kProtocolVersion))));
    zwlr_foreign_toplevel_manager_v1_add_listener(connection->manager.get(), &Connection::kManagerListener,
                                                  connection.get());
    // The compositor lists its windows, each with its state, right after the binding.
    if (wl_display_roundtrip(display) < 0 || connection->finished) {
        return nullptr;
    }
    connection->wake = ::eventfd(0, EFD_CLOEXEC);
    if (connection->wake < 0) {
        return nullptr;
    }
    connection->toTell.clear(); // nobody observes yet
    connection->reader = std::thread([c = connection.get()] { c->read(); });
    return std::shared_ptr<WaylandToplevels>(new WaylandToplevels(std::move(connection)));
}

WaylandToplevels::WaylandToplevels(std::shared_ptr<Connection> connection)
    : connection_(std::move(connection)) {}

WaylandToplevels::~WaylandToplevels() {
    connection_->stopReading();
}

std::optional<Toplevel> WaylandToplevels::active() const {
    std::lock_guard lock(connection_->mutex);
    return connection_->active;
}

bool WaylandToplevels::connected() const {
    std::lock_guard lock(connection_->mutex);
    return connection_->connected;
}

ObserverToken WaylandToplevels::observeActive(std::function<void(std::optional<Toplevel>)> changed) {
    Connection::ActiveObserver observer{
        .guard = std::make_shared<CallbackGuard>(),
        .changed = std::make_shared<std::function<void(std::optional<Toplevel>)>>(std::move(changed))};
    {
        std::lock_guard lock(connection_->mutex);
        connection_->observers.push_back(observer);
    }
    return ObserverToken([weak = std::weak_ptr<Connection>(connection_), guard = observer.guard] {
        guard->revoke();
        const auto connection = weak.lock();
        if (!connection) {
            return;
        }
        std::lock_guard lock(connection->mutex);
        std::erase_if(connection->observers,
                      [&](const Connection::ActiveObserver& o) { return o.guard == guard; });
    });
}

} // namespace velnote::platform
