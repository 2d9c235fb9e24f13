#pragma once

#include "platform/image/RgbImage.h"
#include "state/ScreenRect.h"

#include <mutex>
#include <vector>

namespace velnote {

// The application's own windows, which its screenshots must never show: their frames on the
// desktop (root-window pixels, y downwards; known only where the desktop tells windows where they
// are, X11) and whether one of them is in front. Written on the main thread as the windows move,
// read by the capturing threads.
class OwnWindows {
  public:
    static OwnWindows& shared();

    void update(std::vector<ScreenRect> frames, bool inFront);
    std::vector<ScreenRect> frames() const;
    bool inFront() const;

  private:
    mutable std::mutex mutex_;
    std::vector<ScreenRect> frames_;
    bool inFront_ = false;
};

// Paints `frames` (desktop pixels) out of `image`, a picture of the desktop area whose top-left
// corner is at (left, top), in one flat grey: what they show is neither read nor counted as a
// change. Parts outside the image are left out.
void paintOut(platform::RgbImage& image, int left, int top, const std::vector<ScreenRect>& frames);

} // namespace velnote
