#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <string>

struct sd_bus;

namespace velnote::platform {

// The desktop portal refused, did not answer, or is not there; what() says how.
class PortalError : public std::runtime_error {
  public:
    enum class Cause {
        missing, // no portal on the bus, or one without this service
        refused, // the user or the desktop's permission said no
        silent,  // no answer in time
        broken,  // the bus failed, or an answer we cannot use
    };

    PortalError(Cause cause, const std::string& what) : std::runtime_error(what), cause_(cause) {}
    Cause cause() const { return cause_; }

  private:
    Cause cause_;
};

// The desktop portal's screenshot service (org.freedesktop.portal.Screenshot on the session bus):
// on a Wayland session the sanctioned way for an application to get the screen's pixels. Each
// screenshot is a request whose answer arrives as a signal; the portal writes the picture to a
// file and names it by its URI. Calls are serialised; any thread.
class ScreenshotPortal {
  public:
    struct Options {
        std::chrono::milliseconds timeout{10000}; // for each screenshot, the answer included
    };

    explicit ScreenshotPortal(Options options);
    ScreenshotPortal();
    ~ScreenshotPortal();
    ScreenshotPortal(const ScreenshotPortal&) = delete;
    ScreenshotPortal& operator=(const ScreenshotPortal&) = delete;

    // A screenshot of the whole desktop, taken without a dialog; returns the file the portal
    // wrote (the caller reads and removes it). Throws PortalError.
    std::filesystem::path takeScreenshot();

  private:
    struct BusUnref {
        void operator()(sd_bus* bus) const;
    };

    sd_bus* bus(); // connected, under mutex_

    Options options_;
    std::mutex mutex_;
    std::unique_ptr<sd_bus, BusUnref> bus_;
};

} // namespace velnote::platform
