#pragma once

#include "state/ScreenRect.h"

#include <cstdint>
#include <optional>

namespace velnote {

// Where the running-session adjustments of the application state reach the services of the
// recording: the live summary and the screenshot monitor, and a fatal error the recording itself.
// The recording controller implements it. Called on the main thread; every operation hands its
// work on and returns at once.
class RecordingAdjustments {
  public:
    virtual ~RecordingAdjustments() = default;

    // The live summary switch or interval changed (the interval already within 1...60).
    virtual void updateLiveSummarySettings(bool enabled, std::int64_t intervalMinutes) = 0;
    // The screenshot region changed; none means the whole display.
    virtual void updateCaptureRegion(std::optional<ScreenRect> region) = 0;
    // The display picker chose another display.
    virtual void changeScreenshotDisplay(std::int64_t displayIndex) = 0;
    // A fatal error is being presented: whatever recording runs (or is starting) ends. Called
    // before the alert shows, so the stop is under way even when the alert closes at once.
    virtual void stopForFatalError() = 0;
};

} // namespace velnote
