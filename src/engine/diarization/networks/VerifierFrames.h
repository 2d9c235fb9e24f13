#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace diarith::verifier {

// The frames a set of windows of one length needs, each distinct frame once: frame t of the window
// at sample s starts at s + t × hop − fft / 2 and holds the window's samples only (zeros beyond
// it), so a frame wholly inside its window is the same in every window that holds it. Windows a
// fraction of their length apart (a diarization's) share most of their frames.
class WindowFrames {
  public:
    // One distinct frame: `length` samples from `first`, zeros outside [from, to).
    struct Frame {
        std::int64_t first = 0, from = 0, to = 0;
    };

    WindowFrames(std::span<const std::int64_t> starts, std::int64_t samples, int fftLength, int hopLength);

    std::int64_t framesPerWindow() const { return perWindow_; }
    const std::vector<Frame>& frames() const { return frames_; }
    // The distinct frame that is frame t of window w.
    std::int64_t row(std::size_t window, std::int64_t t) const {
        return rows_[window * static_cast<std::size_t>(perWindow_) + static_cast<std::size_t>(t)];
    }

  private:
    std::int64_t perWindow_ = 0;
    std::vector<Frame> frames_;
    std::vector<std::int64_t> rows_;
};

} // namespace diarith::verifier
