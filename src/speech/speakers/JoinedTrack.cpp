#include "speech/speakers/JoinedTrack.h"

#include "platform/concurrency/CancellationError.h"
#include "speech/chunks/ChunkAudio.h"
#include "speech/chunks/ChunkOffset.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace velnote {
namespace {

constexpr double kJoinedRate = 16000;
constexpr std::size_t kChunkSamples = 160000; // ten seconds
constexpr auto kLongestSilenceSamples =
    static_cast<std::int64_t>(JoinedTrack::kLongestSilenceSeconds * kJoinedRate);

double secondsOf(std::int64_t sample) {
    return static_cast<double>(sample) / kJoinedRate;
}

} // namespace

JoinedTrack JoinedTrack::read(const std::vector<std::filesystem::path>& chunkPaths, std::stop_token stop) {
    JoinedTrack track;
    track.samples_.reserve(kChunkSamples * chunkPaths.size());
    for (std::size_t i = 0; i < chunkPaths.size(); ++i) {
        platform::throwIfCancelled(stop);
        const double offset = chunkStartOffset(chunkPaths[i], i);
        track.append(offset, loadChunkSamples(chunkPaths[i]));
    }
    track.parts_.back().endSample = static_cast<std::int64_t>(track.samples_.size());
    return track;
}

// The chunk goes where the current part's pace puts it; past a silence longer than the longest
// kept, after that much silence, as the first chunk of a new part.
void JoinedTrack::append(double trackOffset, const std::vector<float>& chunk) {
    const auto end = static_cast<std::int64_t>(samples_.size());
    const Part& part = parts_.back();
    auto place = part.firstSample + std::llround((trackOffset - part.trackStart) * kJoinedRate);
    if (place - end > kLongestSilenceSamples) {
        place = end + kLongestSilenceSamples;
        parts_.back().endSample = end;
        parts_.push_back({.firstSample = place, .endSample = place, .trackStart = trackOffset});
    }
    if (place > end)
        samples_.resize(static_cast<std::size_t>(place), 0.0f);
    samples_.insert(samples_.end(), chunk.begin(), chunk.end());
}

// The first part is open towards the past and the last towards the future, so a track without a
// shortened silence gives back its turns as they were.
std::vector<diarith::SpeakerSegment>
JoinedTrack::trackTurns(const std::vector<diarith::SpeakerSegment>& turns) const {
    constexpr double kNever = std::numeric_limits<double>::infinity();
    const auto from = [this](const Part& p) {
        return &p == &parts_.front() ? -kNever : secondsOf(p.firstSample);
    };
    const auto until = [this](const Part& p) {
        return &p == &parts_.back() ? kNever : secondsOf(p.endSample);
    };
    std::vector<diarith::SpeakerSegment> placed;
    placed.reserve(turns.size());
    for (const auto& turn : turns) {
        const double start = turn.startTime(), end = turn.endTime();
        auto part = std::partition_point(parts_.begin(), parts_.end(),
                                         [&](const Part& p) { return until(p) <= start; });
        for (; part != parts_.end() && from(*part) < end; ++part) {
            const double shift = part->trackStart - secondsOf(part->firstSample);
            const double partStart = std::max(start, from(*part)), partEnd = std::min(end, until(*part));
            if (partStart < partEnd)
                placed.push_back(
                    diarith::SpeakerSegment::withTimes(turn.speaker(), static_cast<float>(partStart + shift),
                                                       static_cast<float>(partEnd + shift), turn.frameRate(),
                                                       turn.transcription(), turn.speakerWords()));
        }
    }
    return placed;
}

} // namespace velnote
