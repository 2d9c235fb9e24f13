#include "engine/diarization/networks/VerifierFrames.h"

#include <algorithm>
#include <unordered_map>

namespace diarith::verifier {

WindowFrames::WindowFrames(std::span<const std::int64_t> starts, std::int64_t samples, int fftLength,
                           int hopLength)
    : perWindow_(1 + samples / hopLength) {
    rows_.resize(starts.size() * static_cast<std::size_t>(perWindow_));
    std::unordered_map<std::int64_t, std::int64_t> inside; // by first sample
    inside.reserve(starts.size() * 2 * static_cast<std::size_t>(samples / hopLength + 1) / 4 + 16);
    const std::int64_t half = fftLength / 2;
    for (std::size_t w = 0; w < starts.size(); ++w) {
        const std::int64_t end = starts[w] + samples;
        for (std::int64_t t = 0; t < perWindow_; ++t) {
            const std::int64_t first = starts[w] + t * hopLength - half;
            const Frame frame{first, std::max(first, starts[w]), std::min(first + fftLength, end)};
            const bool whole = frame.from == first && frame.to == first + fftLength;
            const auto next = static_cast<std::int64_t>(frames_.size());
            const std::int64_t row = whole ? inside.try_emplace(first, next).first->second : next;
            if (row == next)
                frames_.push_back(frame);
            rows_[w * static_cast<std::size_t>(perWindow_) + static_cast<std::size_t>(t)] = row;
        }
    }
}

} // namespace diarith::verifier
