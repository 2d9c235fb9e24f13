#include "speech/ondevice/ChunkStretches.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <utility>

namespace velnote {
namespace {

constexpr double kSampleRate = 16000;
constexpr double kChunkSeconds = 10;
// Half the span around a chunk edge whose loudness decides where a long stretch is cut.
constexpr std::int64_t kEdgeSamples = 4000;
// The silence between joined stretches: a pause the model hears as one, so the speech on either
// side does not run together.
constexpr std::int64_t kJoinPauseSamples = 8000;

std::int64_t samplesOf(double seconds) {
    return static_cast<std::int64_t>(seconds * kSampleRate);
}

std::int64_t sizeOf(const ChunkAudio& chunk) {
    return static_cast<std::int64_t>(chunk.samples.size());
}

} // namespace

double ChunkStretch::seconds() const {
    return static_cast<double>(samples.size()) / kSampleRate;
}

float ChunkStretch::trackTime(float seconds, bool isEnd) const {
    if (pieces.empty())
        return 0;
    const double held =
        std::clamp(std::isnan(seconds) ? 0.0 : static_cast<double>(seconds), 0.0, this->seconds());
    const auto sample = static_cast<std::int64_t>(std::llround(held * kSampleRate));
    // The last piece that starts before the time (at or before it, for a start).
    auto piece =
        std::upper_bound(pieces.begin(), pieces.end(), sample, [isEnd](std::int64_t at, const Piece& p) {
            return isEnd ? at <= p.firstSample : at < p.firstSample;
        });
    if (piece != pieces.begin())
        --piece;
    // A start in the pause after a piece belongs to the speech that follows it.
    const auto next = std::next(piece);
    if (!isEnd && next != pieces.end() && sample >= piece->firstSample + piece->sampleCount)
        return static_cast<float>(next->offset);
    const double inside = std::clamp(held - static_cast<double>(piece->firstSample) / kSampleRate, 0.0,
                                     static_cast<double>(piece->sampleCount) / kSampleRate);
    return static_cast<float>(piece->offset + inside);
}

StretchBuilder::StretchBuilder(Limits limits) : limits_(limits) {}

std::vector<ChunkStretch> StretchBuilder::add(ChunkAudio chunk, bool silent) {
    std::vector<ChunkStretch> closed;
    if (started_ && chunk.offset != lastOffset_ + kChunkSeconds)
        close(closed); // a chunk is missing: what came before it is a stretch of its own
    started_ = true;
    lastOffset_ = chunk.offset;
    if (silent) {
        if (open_.empty())
            return closed;
        silenceSamples_ += sizeOf(chunk);
        silence_.push_back(std::move(chunk));
        if (silenceSamples_ >= samplesOf(limits_.breakingSilenceSeconds))
            close(closed);
        return closed;
    }
    openSamples_ += silenceSamples_ + sizeOf(chunk);
    std::move(silence_.begin(), silence_.end(), std::back_inserter(open_));
    silence_.clear();
    silenceSamples_ = 0;
    open_.push_back(std::move(chunk));
    cutWhileTooLong(closed);
    return closed;
}

std::vector<ChunkStretch> StretchBuilder::finish() {
    std::vector<ChunkStretch> closed;
    close(closed);
    started_ = false;
    return closed;
}

void StretchBuilder::close(std::vector<ChunkStretch>& closed) {
    silence_.clear();
    silenceSamples_ = 0;
    if (!open_.empty())
        closed.push_back(joined(std::move(open_)));
    open_.clear();
    openSamples_ = 0;
}

void StretchBuilder::cutWhileTooLong(std::vector<ChunkStretch>& closed) {
    while (openSamples_ > samplesOf(limits_.maxSeconds) && open_.size() > 1) {
        const std::size_t edge = quietestEdge();
        std::vector<ChunkAudio> head(
            std::make_move_iterator(open_.begin()),
            std::make_move_iterator(open_.begin() + static_cast<std::ptrdiff_t>(edge)));
        open_.erase(open_.begin(), open_.begin() + static_cast<std::ptrdiff_t>(edge));
        for (const auto& chunk : head)
            openSamples_ -= sizeOf(chunk);
        closed.push_back(joined(std::move(head)));
    }
}

// The chunk that starts after the quietest edge among the edges of the last cutSearchSeconds
// before the newest chunk; at least 1, so a cut always leaves something on both sides.
std::size_t StretchBuilder::quietestEdge() const {
    std::int64_t position = openSamples_ - sizeOf(open_.back());
    const std::int64_t searchFrom = position - samplesOf(limits_.cutSearchSeconds);
    std::size_t best = open_.size() - 1;
    double bestEnergy = -1;
    for (std::size_t k = open_.size() - 1; k >= 1 && position >= searchFrom; --k) {
        const auto& before = open_[k - 1].samples;
        const auto& after = open_[k].samples;
        double energy = 0;
        const auto tail = std::min<std::int64_t>(kEdgeSamples, static_cast<std::int64_t>(before.size()));
        const auto head = std::min<std::int64_t>(kEdgeSamples, static_cast<std::int64_t>(after.size()));
        for (auto it = before.end() - tail; it != before.end(); ++it)
            energy += static_cast<double>(*it) * *it;
        for (auto it = after.begin(); it != after.begin() + head; ++it)
            energy += static_cast<double>(*it) * *it;
        energy /= static_cast<double>(std::max<std::int64_t>(tail + head, 1));
        if (bestEnergy < 0 || energy < bestEnergy) {
            bestEnergy = energy;
            best = k;
        }
        position -= static_cast<std::int64_t>(before.size());
    }
    return best;
}

ChunkStretch StretchBuilder::joined(std::vector<ChunkAudio> chunks) {
    ChunkStretch stretch;
    std::size_t total = 0;
    for (const auto& chunk : chunks)
        total += chunk.samples.size();
    stretch.samples.reserve(total);
    for (auto& chunk : chunks) {
        stretch.pieces.push_back({.path = std::move(chunk.path),
                                  .offset = chunk.offset,
                                  .firstSample = static_cast<std::int64_t>(stretch.samples.size()),
                                  .sampleCount = sizeOf(chunk)});
        stretch.samples.insert(stretch.samples.end(), chunk.samples.begin(), chunk.samples.end());
        chunk.samples = {};
    }
    return stretch;
}

StretchJoiner::StretchJoiner(double maxSeconds) : maxSamples_(samplesOf(maxSeconds)) {}

std::vector<ChunkStretch> StretchJoiner::add(ChunkStretch stretch) {
    std::vector<ChunkStretch> closed;
    if (!open_.empty()) {
        ChunkStretch& joined = open_.front();
        const auto start = static_cast<std::int64_t>(joined.samples.size()) + kJoinPauseSamples;
        if (start + static_cast<std::int64_t>(stretch.samples.size()) <= maxSamples_) {
            joined.samples.resize(static_cast<std::size_t>(start), 0.0f);
            joined.samples.insert(joined.samples.end(), stretch.samples.begin(), stretch.samples.end());
            for (auto& piece : stretch.pieces) {
                piece.firstSample += start;
                joined.pieces.push_back(std::move(piece));
            }
            return closed;
        }
        closed = finish();
    }
    if (static_cast<std::int64_t>(stretch.samples.size()) <= maxSamples_)
        open_.push_back(std::move(stretch));
    else
        closed.push_back(std::move(stretch));
    return closed;
}

std::vector<ChunkStretch> StretchJoiner::finish() {
    return std::exchange(open_, {});
}

} // namespace velnote
