#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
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
        failed,  // the portal answered with a failure of its own (not the user's choice)
        waiting, // the request is open, its dialog waiting for the user
        silent,  // no answer in time
        broken,  // the bus failed, or an answer we cannot use
    };

    PortalError(Cause cause, const std::string& what) : std::runtime_error(what), cause_(cause) {}
    Cause cause() const { return cause_; }

  private:
    Cause cause_;
};

class PortalRequest;

// The desktop portal's screenshot service (org.freedesktop.portal.Screenshot on the session bus):
// on a Wayland session the sanctioned way for an application to get the screen's pixels. Each
// screenshot is a request whose answer arrives as a signal; the portal writes the picture to a
// file and names it by its URI. A desktop may first ask the user in a dialog: the request then
// stays open, and later calls wait on it rather than ask again, so the user never sees more than
// one dialog; it is closed only when this object goes. Calls are serialised; any thread.
class ScreenshotPortal {
  public:
    struct Options {
        std::chrono::milliseconds timeout{10000}; // for each call, the answer included
    };
    struct Screenshot {
        std::filesystem::path file;
        std::filesystem::file_time_type asked; // when the request went out: the picture is newer
        bool unwanted = false; // answered while the request was set aside: nobody waited for it
    };

    explicit ScreenshotPortal(Options options);
    ScreenshotPortal();
    ~ScreenshotPortal();
    ScreenshotPortal(const ScreenshotPortal&) = delete;
    ScreenshotPortal& operator=(const ScreenshotPortal&) = delete;

    // A screenshot of the whole desktop, taken without a dialog of ours; returns the file the
    // portal wrote (the caller reads and removes it). Throws PortalError; `waiting` when the
    // request is still open after the time-out (the next call waits on the same request). A
    // request set aside is first read for what the portal answered before this call: a picture
    // comes back unwanted, a refusal or failure is thrown; with no answer yet, this call waits on it.
    Screenshot takeScreenshot();
    // Nobody wants the open request's answer for now: a wait in progress ends, while the request
    // stays open (a desktop's dialog may outlive the request's Close) for the next call.
    void setAsideOpenRequest();

  private:
    struct BusUnref {
        void operator()(sd_bus* bus) const;
    };
    struct OpenRequest;

    sd_bus* bus(); // connected, under mutex_
    void forgetRequest();

    Options options_;
    std::atomic<bool> stopWaiting_ = false;
    std::mutex mutex_;
    std::unique_ptr<sd_bus, BusUnref> bus_;
    std::shared_ptr<OpenRequest> open_;
    std::filesystem::file_time_type asked_; // when open_ went out
    bool setAside_ = false;                 // open_ was set aside
    std::optional<std::string> uri_;        // the open request's answer
};

} // namespace velnote::platform
