#include "speech/speakers/JoinedTrack.h"

#include "audio/AudioChunkLength.h"
#include "platform/concurrency/CancellationError.h"
#include "speech/chunks/ChunkAudio.h"
#include "speech/chunks/ChunkOffset.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace velnote {
namespace {

constexpr double kJoinedRate = 16000;
constexpr auto kLongestSilenceSamples =
    static_cast<std::int64_t>(JoinedTrack::kLongestSilenceSeconds * kJoinedRate);

double secondsOf(std::int64_t sample) {
    return static_cast<double>(sample) / kJoinedRate;
}

} // namespace

JoinedTrack JoinedTrack::read(const std::vector<std::filesystem::path>& chunkPaths, std::stop_token stop) {
    JoinedTrack track;
    track.samples_.reserve(static_cast<std::size_t>(plannedLength(chunkPaths)));
    for (std::size_t i = 0; i < chunkPaths.size(); ++i) {
        platform::throwIfCancelled(stop);
        const double offset = chunkStartOffset(chunkPaths[i], i);
        track.append(offset, loadChunkSamples(chunkPaths[i]));
    }
    track.parts_.back().endSample = track.length_;
    return track;
}

std::int64_t JoinedTrack::plannedLength(const std::vector<std::filesystem::path>& chunkPaths) {
    JoinedTrack plan;
    for (std::size_t i = 0; i < chunkPaths.size(); ++i) {
        const double seconds = AudioChunkLength::seconds(chunkPaths[i]).value_or(0);
        plan.length_ = plan.place(chunkStartOffset(chunkPaths[i], i)) + std::llround(seconds * kJoinedRate);
    }
    return plan.length_;
}

// The chunk goes where the current part's pace puts it; past a silence longer than the longest
// kept, after that much silence, as the first chunk of a new part.
std::int64_t JoinedTrack::place(double trackOffset) {
    const Part& part = parts_.back();
    std::int64_t at = part.firstSample + std::llround((trackOffset - part.trackStart) * kJoinedRate);
    if (at - length_ > kLongestSilenceSamples) {
        at = length_ + kLongestSilenceSamples;
        parts_.back().endSample = length_;
        parts_.push_back({.firstSample = at, .endSample = at, .trackStart = trackOffset});
    }
    return std::max(at, length_);
}

void JoinedTrack::append(double trackOffset, const std::vector<float>& chunk) {
    const auto at = static_cast<std::size_t>(place(trackOffset));
    samples_.resize(at, 0.0f);
    samples_.insert(samples_.end(), chunk.begin(), chunk.end());
    length_ = static_cast<std::int64_t>(samples_.size());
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
