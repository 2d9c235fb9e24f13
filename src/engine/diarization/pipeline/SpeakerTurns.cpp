#include "engine/diarization/pipeline/SpeakerTurns.h"

#include "engine/diarization/DiarithError.h"
#include "engine/diarization/clustering/SpectralClustering.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <numbers>
#include <set>
#include <string>
#include <tuple>
#include <utility>

namespace diarith::SpeakerTurns {

std::int64_t framesOf(float seconds, float framesPerSecond) {
    return static_cast<std::int64_t>(std::ceil(std::max(seconds, 0.0f) * framesPerSecond));
}

namespace {

// Runs of one speaker inside one stretch, as a doubly linked list joined shortest first.
class Runs {
  public:
    Runs(const std::vector<std::int64_t>& speakers, FrameRange stretch) {
        for (std::int64_t f = stretch.start; f < stretch.end; ++f) {
            if (runs_.empty() || runs_.back().speaker != speakers[static_cast<std::size_t>(f)])
                runs_.push_back({f, f + 1, speakers[static_cast<std::size_t>(f)]});
            else
                runs_.back().end = f + 1;
        }
        for (std::size_t i = 0; i < runs_.size(); ++i) {
            prev_.push_back(i == 0 ? kNone : i - 1);
            next_.push_back(i + 1 == runs_.size() ? kNone : i + 1);
            byLength_.insert({length(i), i});
        }
    }

    void joinShort(std::int64_t minFrames) {
        while (byLength_.size() > 1) {
            const auto [len, i] = *byLength_.begin();
            if (len >= minFrames)
                return;
            const std::size_t p = prev_[i], n = next_[i];
            const bool left = n == kNone || (p != kNone && length(p) >= length(n));
            absorb(left ? p : n, i);
        }
    }

    void write(std::vector<std::int64_t>& speakers) const {
        for (std::size_t i = 0; i < runs_.size(); ++i) {
            if (alive(i))
                std::fill(speakers.begin() + runs_[i].start, speakers.begin() + runs_[i].end,
                          runs_[i].speaker);
        }
    }

  private:
    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
    struct Run {
        std::int64_t start, end, speaker;
    };

    std::int64_t length(std::size_t i) const { return runs_[i].end - runs_[i].start; }
    bool alive(std::size_t i) const { return byLength_.contains({length(i), i}); }

    // Run `into` takes over run `gone`, then joins a neighbour of the same speaker.
    void absorb(std::size_t into, std::size_t gone) {
        byLength_.erase({length(into), into});
        byLength_.erase({length(gone), gone});
        runs_[into].start = std::min(runs_[into].start, runs_[gone].start);
        runs_[into].end = std::max(runs_[into].end, runs_[gone].end);
        unlink(gone);
        byLength_.insert({length(into), into});
        for (const std::size_t other : {prev_[into], next_[into]}) {
            if (other != kNone && runs_[other].speaker == runs_[into].speaker) {
                byLength_.erase({length(into), into});
                byLength_.erase({length(other), other});
                runs_[into].start = std::min(runs_[into].start, runs_[other].start);
                runs_[into].end = std::max(runs_[into].end, runs_[other].end);
                unlink(other);
                byLength_.insert({length(into), into});
            }
        }
    }

    void unlink(std::size_t i) {
        if (prev_[i] != kNone)
            next_[prev_[i]] = next_[i];
        if (next_[i] != kNone)
            prev_[next_[i]] = prev_[i];
    }

    std::vector<Run> runs_;
    std::vector<std::size_t> prev_, next_;
    std::set<std::pair<std::int64_t, std::size_t>> byLength_; // the live runs
};

// Windows in order of their starts, with the stretch each lies in (the one holding its middle;
// −1 for none), and the window length.
struct WindowLayout {
    const std::vector<std::int64_t>& starts;
    std::vector<std::int64_t> stretch;
    std::int64_t samples;
};

WindowLayout windowLayout(const std::vector<std::int64_t>& starts, const std::vector<FrameRange>& stretches,
                          std::int64_t frameSamples, std::int64_t windowSamples) {
    WindowLayout layout{starts, std::vector<std::int64_t>(starts.size(), -1), windowSamples};
    std::size_t s = 0;
    for (std::size_t w = 0; w < starts.size(); ++w) {
        const std::int64_t middle = starts[w] + windowSamples / 2;
        while (s < stretches.size() && stretches[s].end * frameSamples <= middle)
            ++s;
        if (s < stretches.size() && stretches[s].start * frameSamples <= middle)
            layout.stretch[w] = static_cast<std::int64_t>(s);
    }
    return layout;
}

// Whether the run of one speaker's windows first…last (within one stretch) lies wholly within a
// change of speaker: every window of it overlaps the other speaker's window beside it in the
// stretch, on both sides where the stretch goes on (two different speakers then), else on the one
// side where it does: the run's own speech is then shorter than a window and never heard alone.
bool blursATurn(const std::vector<std::int64_t>& labels, const WindowLayout& layout, std::size_t first,
                std::size_t last) {
    const auto& starts = layout.starts;
    const auto stretch = layout.stretch[first];
    const bool before = stretch >= 0 && first > 0 && layout.stretch[first - 1] == stretch;
    const bool after = stretch >= 0 && last + 1 < labels.size() && layout.stretch[last + 1] == stretch;
    const bool reachedBefore = before && starts[last] - starts[first - 1] < layout.samples;
    const bool reachedAfter = after && starts[last + 1] - starts[first] < layout.samples;
    if (before && after)
        return reachedBefore && reachedAfter && labels[first - 1] != labels[last + 1];
    return reachedBefore || reachedAfter;
}

// The groups with a run of windows that does not blur a change of speaker, ascending.
std::vector<std::int64_t> groupsHeardAlone(const std::vector<std::int64_t>& labels,
                                           const WindowLayout& layout) {
    std::set<std::int64_t> groups;
    for (std::size_t first = 0; first < labels.size();) {
        std::size_t last = first;
        while (last + 1 < labels.size() && labels[last + 1] == labels[first] &&
               layout.stretch[last + 1] == layout.stretch[first])
            ++last;
        if (!blursATurn(labels, layout, first, last))
            groups.insert(labels[first]);
        first = last + 1;
    }
    return {groups.begin(), groups.end()};
}

} // namespace

std::vector<std::int64_t> withoutTurnBlurs(const std::vector<std::vector<float>>& embeddings,
                                           std::vector<std::int64_t> labels,
                                           const std::vector<FrameRange>& stretches,
                                           const std::vector<std::int64_t>& windowStarts,
                                           std::int64_t frameSamples, std::int64_t windowSamples) {
    if (labels.size() != embeddings.size() || labels.size() != windowStarts.size())
        throw DiarithError::invalidConfiguration("Turn blurs: " + std::to_string(labels.size()) +
                                                 " labels for " + std::to_string(embeddings.size()) +
                                                 " embeddings and " + std::to_string(windowStarts.size()) +
                                                 " windows");
    if (std::any_of(labels.begin(), labels.end(), [](std::int64_t l) { return l < 0; }))
        throw DiarithError::invalidConfiguration("Turn blurs: a window has no label");
    const auto kept =
        groupsHeardAlone(labels, windowLayout(windowStarts, stretches, frameSamples, windowSamples));
    const std::set<std::int64_t> all(labels.begin(), labels.end());
    if (kept.empty() || kept.size() == all.size())
        return labels;
    return keptGroups(embeddings, labels, kept);
}

std::vector<FrameRange> speechStretches(const std::vector<float>& probabilities, float framesPerSecond,
                                        const Settings& settings) {
    std::vector<FrameRange> raw;
    const auto n = static_cast<std::int64_t>(probabilities.size());
    for (std::int64_t f = 0; f < n;) {
        if (!(probabilities[static_cast<std::size_t>(f)] >= settings.speechOnset)) {
            ++f;
            continue;
        }
        FrameRange stretch{f, f};
        while (f < n && probabilities[static_cast<std::size_t>(f)] >= settings.speechOffset)
            ++f;
        stretch.end = f;
        raw.push_back(stretch);
    }
    const std::int64_t minSilence = framesOf(settings.minSilenceSeconds, framesPerSecond);
    std::vector<FrameRange> joined;
    for (const auto& stretch : raw) {
        if (!joined.empty() && stretch.start - joined.back().end < minSilence)
            joined.back().end = stretch.end;
        else
            joined.push_back(stretch);
    }
    const std::int64_t minSpeech = framesOf(settings.minSpeechSeconds, framesPerSecond);
    std::erase_if(joined, [minSpeech](const FrameRange& s) { return s.end - s.start < minSpeech; });
    return joined;
}

namespace {

// A second-order Butterworth low pass (bilinear transform) at 16 kHz.
class LowPass {
  public:
    explicit LowPass(float hertz) {
        const double w = std::tan(std::numbers::pi * static_cast<double>(hertz) / 16000.0);
        const double norm = 1.0 / (1.0 + std::numbers::sqrt2 * w + w * w);
        b0_ = w * w * norm;
        a1_ = 2.0 * (w * w - 1.0) * norm;
        a2_ = (1.0 - std::numbers::sqrt2 * w + w * w) * norm;
    }

    double operator()(double x) {
        const double y = b0_ * x + 2.0 * b0_ * x1_ + b0_ * x2_ - a1_ * y1_ - a2_ * y2_;
        x2_ = x1_;
        x1_ = x;
        y2_ = y1_;
        y1_ = y;
        return y;
    }

  private:
    double b0_, a1_, a2_;
    double x1_ = 0.0, x2_ = 0.0, y1_ = 0.0, y2_ = 0.0;
};

} // namespace

BandEnergies bandEnergies(const std::vector<float>& audio, const std::vector<FrameRange>& stretches,
                          std::int64_t frameSamples, std::int64_t frameCount, float hertz) {
    BandEnergies out{
        {}, std::vector<BandEnergy>(static_cast<std::size_t>(std::max<std::int64_t>(frameCount, 0)))};
    const auto samples = static_cast<std::int64_t>(audio.size());
    for (const auto& stretch : stretches) {
        BandEnergy energy;
        LowPass lowPass(hertz);
        const auto end = std::min(stretch.end * frameSamples, samples);
        for (std::int64_t i = std::max<std::int64_t>(stretch.start * frameSamples, 0); i < end;) {
            const std::int64_t f = i / frameSamples;
            BandEnergy frame;
            for (const auto frameEnd = std::min(end, (f + 1) * frameSamples); i < frameEnd; ++i) {
                const double x = audio[static_cast<std::size_t>(i)];
                const double y = lowPass(x);
                energy.low += y * y;
                energy.all += x * x;
                frame.low += y * y;
                frame.all += x * x;
            }
            if (f < frameCount) {
                out.frames[static_cast<std::size_t>(f)].low += frame.low;
                out.frames[static_cast<std::size_t>(f)].all += frame.all;
            }
        }
        out.stretches.push_back(energy);
    }
    return out;
}

float lowBandShare(const std::vector<BandEnergy>& energies) {
    double low = 0.0, all = 0.0;
    for (const auto& energy : energies) {
        low += energy.low;
        all += energy.all;
    }
    return all > 0.0 ? static_cast<float>(std::min(low / all, 1.0)) : 0.0f;
}

std::vector<float> speakerLowBandShares(const std::vector<std::int64_t>& speakers,
                                        const std::vector<BandEnergy>& frameEnergies) {
    std::vector<BandEnergy> own;
    for (std::size_t f = 0; f < speakers.size() && f < frameEnergies.size(); ++f) {
        if (speakers[f] < 0)
            continue;
        const auto speaker = static_cast<std::size_t>(speakers[f]);
        own.resize(std::max(own.size(), speaker + 1));
        own[speaker].low += frameEnergies[f].low;
        own[speaker].all += frameEnergies[f].all;
    }
    std::vector<float> shares;
    for (const auto& energy : own)
        shares.push_back(lowBandShare(std::vector<BandEnergy>{energy}));
    return shares;
}

float lowBandShare(const std::vector<float>& audio, const std::vector<FrameRange>& stretches,
                   std::int64_t frameSamples, float hertz) {
    return lowBandShare(bandEnergies(audio, stretches, frameSamples, 0, hertz).stretches);
}

std::vector<std::int64_t> windowStarts(const std::vector<FrameRange>& stretches, std::int64_t frameSamples,
                                       std::int64_t windowSamples, std::int64_t stepSamples,
                                       std::int64_t totalSamples) {
    std::vector<std::int64_t> starts;
    const std::int64_t lastStart = std::max<std::int64_t>(totalSamples - windowSamples, 0);
    for (const auto& stretch : stretches) {
        const std::int64_t a = std::min(stretch.start * frameSamples, totalSamples);
        const std::int64_t b = std::min(stretch.end * frameSamples, totalSamples);
        if (b - a <= windowSamples) {
            starts.push_back(std::clamp<std::int64_t>((a + b) / 2 - windowSamples / 2, 0, lastStart));
            continue;
        }
        std::int64_t s = a;
        for (; s + windowSamples <= b; s += stepSamples)
            starts.push_back(s);
        if (s - stepSamples + windowSamples < b)
            starts.push_back(b - windowSamples);
    }
    std::sort(starts.begin(), starts.end());
    return starts;
}

FrameScores frameScores(std::int64_t frameCount, const std::vector<std::int64_t>& windowStarts,
                        const std::vector<std::vector<float>>& windowScores, std::int64_t frameSamples,
                        std::int64_t windowSamples) {
    FrameScores out;
    const auto frames = static_cast<std::size_t>(std::max<std::int64_t>(frameCount, 0));
    out.speakers = windowScores.empty() ? 0 : windowScores.front().size();
    out.means.assign(frames * out.speakers, 0.0f);
    out.windows.assign(frames, 0);
    const std::size_t k = out.speakers;
    for (std::size_t w = 0; w < windowStarts.size() && w < windowScores.size() && frameSamples > 0; ++w) {
        const std::int64_t first = std::max<std::int64_t>(windowStarts[w] / frameSamples, 0);
        const std::int64_t last = std::min((windowStarts[w] + windowSamples) / frameSamples, frameCount);
        for (std::int64_t f = first; f < last; ++f) {
            const auto frame = static_cast<std::size_t>(f);
            ++out.windows[frame];
            for (std::size_t c = 0; c < k && c < windowScores[w].size(); ++c)
                out.means[frame * k + c] += windowScores[w][c];
        }
    }
    for (std::size_t f = 0; f < frames; ++f) {
        for (std::size_t c = 0; c < k && out.windows[f] > 0; ++c)
            out.means[f * k + c] /= static_cast<float>(out.windows[f]);
    }
    return out;
}

std::vector<std::int64_t> frameSpeakers(const std::vector<FrameRange>& stretches, std::int64_t frameCount,
                                        const std::vector<std::int64_t>& windowStarts,
                                        const std::vector<std::vector<float>>& windowScores,
                                        std::int64_t frameSamples, std::int64_t windowSamples) {
    const auto frames = static_cast<std::size_t>(std::max<std::int64_t>(frameCount, 0));
    std::vector<std::int64_t> speakers(frames, -1);
    const std::size_t k = windowScores.empty() ? 0 : windowScores.front().size();
    if (k == 0)
        return speakers;
    std::vector<bool> speech(frames, false);
    for (const auto& s : stretches) {
        for (std::int64_t f = std::max<std::int64_t>(s.start, 0); f < std::min(s.end, frameCount); ++f)
            speech[static_cast<std::size_t>(f)] = true;
    }
    const FrameScores scores =
        frameScores(frameCount, windowStarts, windowScores, frameSamples, windowSamples);
    for (std::size_t f = 0; f < frames; ++f) {
        if (!speech[f] || scores.windows[f] == 0)
            continue;
        const auto begin = scores.means.begin() + static_cast<std::ptrdiff_t>(f * k);
        speakers[f] = std::max_element(begin, begin + static_cast<std::ptrdiff_t>(k)) - begin;
    }
    // Stretch frames no window reached (the rounding of a window's last frame).
    for (const auto& s : stretches) {
        for (std::int64_t f = std::max<std::int64_t>(s.start, 0); f < std::min(s.end, frameCount); ++f) {
            auto& speaker = speakers[static_cast<std::size_t>(f)];
            if (speaker < 0 && f > s.start)
                speaker = speakers[static_cast<std::size_t>(f - 1)];
        }
        for (std::int64_t f = std::min(s.end, frameCount) - 2; f >= std::max<std::int64_t>(s.start, 0); --f) {
            auto& speaker = speakers[static_cast<std::size_t>(f)];
            if (speaker < 0)
                speaker = speakers[static_cast<std::size_t>(f + 1)];
        }
    }
    return speakers;
}

void reassignFrames(std::vector<std::int64_t>& speakers, const FrameScores& spans, float margin,
                    std::int64_t minMoveFrames) {
    const std::size_t k = spans.speakers;
    std::vector<std::int64_t> moved = speakers;
    for (std::size_t f = 0; f < speakers.size() && f < spans.windows.size(); ++f) {
        const std::int64_t own = speakers[f];
        if (own < 0 || static_cast<std::size_t>(own) >= k || spans.windows[f] == 0)
            continue;
        const auto begin = spans.means.begin() + static_cast<std::ptrdiff_t>(f * k);
        const std::int64_t best = std::max_element(begin, begin + static_cast<std::ptrdiff_t>(k)) - begin;
        if (begin[best] - begin[own] > margin)
            moved[f] = best;
    }
    // Only runs of moved frames that are long enough move.
    for (std::size_t f = 0; f < speakers.size();) {
        if (speakers[f] == moved[f]) {
            ++f;
            continue;
        }
        std::size_t end = f + 1;
        while (end < speakers.size() && moved[end] == moved[f] && speakers[end] != moved[end])
            ++end;
        if (static_cast<std::int64_t>(end - f) >= minMoveFrames)
            std::copy(moved.begin() + static_cast<std::ptrdiff_t>(f),
                      moved.begin() + static_cast<std::ptrdiff_t>(end),
                      speakers.begin() + static_cast<std::ptrdiff_t>(f));
        f = end;
    }
}

std::vector<std::int64_t> spanSpeakers(const std::vector<std::int64_t>& speakers,
                                       const std::vector<std::int64_t>& spanStarts, std::int64_t frameSamples,
                                       std::int64_t spanSamples) {
    std::vector<std::int64_t> owners;
    for (const std::int64_t start : spanStarts) {
        const auto first = static_cast<std::size_t>(std::max<std::int64_t>(start, 0) / frameSamples);
        const auto last =
            std::min(speakers.size(), static_cast<std::size_t>((start + spanSamples) / frameSamples));
        const std::int64_t speaker = first < last ? speakers[first] : -1;
        const bool one = first < last && std::all_of(speakers.begin() + static_cast<std::ptrdiff_t>(first),
                                                     speakers.begin() + static_cast<std::ptrdiff_t>(last),
                                                     [speaker](std::int64_t s) { return s == speaker; });
        owners.push_back(one ? speaker : -1);
    }
    return owners;
}

float median(std::vector<float> values) {
    if (values.empty())
        return std::numeric_limits<float>::quiet_NaN();
    const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    return *middle;
}

namespace {

// How many frames of `range` were measured.
std::int64_t measuredFrames(const std::vector<float>& strengths, FrameRange range) {
    return std::count_if(strengths.begin() + range.start, strengths.begin() + range.end,
                         [](float s) { return std::isfinite(s); });
}

// The frames of `within` that hold a second series most clearly, and how clearly: the stretch
// with the largest sum of how far each measured frame's strength lies above its line (lineAt(f);
// below it subtracts; unmeasured frames add nothing). A few weak frames inside two voices at once
// do not cut it, and a few strong ones of one voice add up to little.
std::pair<FrameRange, double> heldSecondSeries(const std::vector<float>& strengths, FrameRange within,
                                               const auto& lineAt) {
    FrameRange best{within.start, within.start};
    double bestSum = 0.0, sum = 0.0;
    std::int64_t start = within.start;
    for (std::int64_t f = within.start; f < within.end; ++f) {
        const float s = strengths[static_cast<std::size_t>(f)];
        sum += std::isfinite(s) ? s - lineAt(f) : 0.0;
        if (sum <= 0.0) {
            sum = 0.0;
            start = f + 1;
        } else if (sum > bestSum) {
            bestSum = sum;
            best = {start, f + 1};
        }
    }
    return {best, bestSum};
}

// How strong each speaker's second series usually is alone: the median over its measured frames
// farther than `reach` from every change of speaker, where no second voice is expected. A speaker
// with fewer than kLeastAloneFrames of them takes the median of all such frames, and without
// enough of those every measured frame counts.
std::map<std::int64_t, float> usualStrengths(const std::vector<std::int64_t>& speakers,
                                             const std::vector<float>& strengths, std::int64_t reach) {
    constexpr std::size_t kLeastAloneFrames = 30;
    std::vector<bool> near(speakers.size(), false);
    for (const auto& range : aroundChanges(speakers, reach))
        std::fill(near.begin() + range.start, near.begin() + range.end, true);
    std::map<std::int64_t, std::vector<float>> alone;
    std::vector<float> anyAlone, measured;
    for (std::size_t f = 0; f < speakers.size(); ++f) {
        if (!std::isfinite(strengths[f]) || speakers[f] < 0)
            continue;
        measured.push_back(strengths[f]);
        if (!near[f]) {
            alone[speakers[f]].push_back(strengths[f]);
            anyAlone.push_back(strengths[f]);
        }
    }
    std::map<std::int64_t, float> usual;
    if (measured.empty())
        return usual;
    const float overall = median(anyAlone.size() >= kLeastAloneFrames ? anyAlone : measured);
    for (const auto s : speakers) {
        if (s >= 0 && !usual.contains(s)) {
            const auto own = alone.find(s);
            usual[s] =
                own != alone.end() && own->second.size() >= kLeastAloneFrames ? median(own->second) : overall;
        }
    }
    return usual;
}

} // namespace

std::vector<FrameRange> aroundChanges(const std::vector<std::int64_t>& speakers, std::int64_t reachFrames) {
    const auto frames = static_cast<std::int64_t>(speakers.size());
    std::vector<bool> near(speakers.size(), false);
    for (std::int64_t change = 1; change < frames; ++change) {
        const std::int64_t before = speakers[static_cast<std::size_t>(change - 1)],
                           after = speakers[static_cast<std::size_t>(change)];
        if (before < 0 || after < 0 || before == after)
            continue;
        for (std::int64_t f = std::max<std::int64_t>(0, change - reachFrames);
             f < std::min(frames, change + reachFrames); ++f)
            near[static_cast<std::size_t>(f)] = speakers[static_cast<std::size_t>(f)] >= 0;
    }
    std::vector<FrameRange> ranges;
    for (std::int64_t f = 0; f < frames; ++f) {
        if (!near[static_cast<std::size_t>(f)])
            continue;
        if (!ranges.empty() && ranges.back().end == f)
            ranges.back().end = f + 1;
        else
            ranges.push_back({f, f + 1});
    }
    return ranges;
}

namespace {

// The speaker most of `runnersUp` over `range` name (−1 where none does).
std::int64_t mostNamed(const std::vector<std::int64_t>& runnersUp, FrameRange range) {
    std::map<std::int64_t, std::int64_t> votes;
    for (std::int64_t f = range.start; f < range.end; ++f) {
        if (const auto s = runnersUp[static_cast<std::size_t>(f)]; s >= 0)
            ++votes[s];
    }
    const auto most = std::max_element(votes.begin(), votes.end(),
                                       [](const auto& a, const auto& b) { return a.second < b.second; });
    return most == votes.end() ? -1 : most->first;
}

// The share of the measured frames of `range` (each with the measured frame before it) whose second
// series holds the pitch of that frame's: a note holds its pitch, a voice glides. 0 without hertz.
float stillShare(const SecondSeries& heard, FrameRange range) {
    constexpr float kSamePitch = 0.011f; // log of the ratio: the search's own step, twice
    if (heard.hertz.size() != heard.strengths.size())
        return 0.0f;
    int pairs = 0, still = 0;
    float previous = 0.0f;
    for (std::int64_t f = range.start; f < range.end; ++f) {
        const auto at = static_cast<std::size_t>(f);
        const float hertz = std::isfinite(heard.strengths[at]) ? heard.hertz[at] : 0.0f;
        if (hertz > 0.0f && previous > 0.0f) {
            ++pairs;
            still += std::fabs(std::log(hertz / previous)) < kSamePitch;
        }
        previous = hertz;
    }
    return pairs > 0 ? static_cast<float>(still) / static_cast<float>(pairs) : 0.0f;
}

// Within each speaker's turn (its frames without a second speaker yet), the runs that hold a second
// series clearly enough (enough(run, evidence)) carry the speaker the prints there lean to next: a
// print over two voices lies between them. The turn's frames either side of such a run are searched
// again.
void addWithinTurns(std::vector<std::int64_t>& second, const std::vector<std::int64_t>& speakers,
                    const std::vector<float>& strengths, const std::vector<std::int64_t>& runnersUp,
                    const auto& lineAt, const auto& enough) {
    std::vector<FrameRange> open;
    for (std::size_t f = 0; f < speakers.size(); ++f) {
        const auto at = static_cast<std::int64_t>(f);
        if (speakers[f] < 0 || second[f] >= 0)
            continue;
        if (!open.empty() && open.back().end == at && speakers[f - 1] == speakers[f])
            open.back().end = at + 1;
        else
            open.push_back({at, at + 1});
    }
    while (!open.empty()) {
        const FrameRange within = open.back();
        open.pop_back();
        const auto [both, evidence] = heldSecondSeries(strengths, within, lineAt);
        // An empty run would give back the turn it came from, searched for ever.
        if (both.end <= both.start || !enough(both, evidence))
            continue;
        if (const std::int64_t other = mostNamed(runnersUp, both); other >= 0)
            std::fill(second.begin() + both.start, second.begin() + both.end, other);
        open.push_back({within.start, both.start});
        open.push_back({both.end, within.end});
    }
}

} // namespace

std::vector<std::int64_t> runnersUp(const std::vector<std::int64_t>& speakers, const FrameScores& scores) {
    std::vector<std::int64_t> next(speakers.size(), -1);
    const std::size_t k = scores.speakers;
    for (std::size_t f = 0; f < speakers.size() && f < scores.windows.size(); ++f) {
        if (speakers[f] < 0 || scores.windows[f] == 0)
            continue;
        float best = -std::numeric_limits<float>::infinity();
        for (std::size_t c = 0; c < k; ++c) {
            if (static_cast<std::int64_t>(c) != speakers[f] && scores.means[f * k + c] > best) {
                best = scores.means[f * k + c];
                next[f] = static_cast<std::int64_t>(c);
            }
        }
    }
    return next;
}

namespace {

// Whether the run `both`, whose measured frames rise `evidence` in sum above their line, holds a
// second voice: at least `least` of it over at least `leastVoiced` measured frames, `meanRise` per
// measured frame, and a second series that glides as a voice's does.
bool holdsSecondVoice(const SecondSeries& heard, FrameRange both, double evidence, double least,
                      double meanRise, double leastVoiced, const Settings& settings) {
    const auto voiced = static_cast<double>(measuredFrames(heard.strengths, both));
    return evidence >= least && voiced >= leastVoiced && evidence >= meanRise * voiced &&
           stillShare(heard, both) <= settings.overlapMostStill;
}

// Whether the run `both` holds a second voice as clearly as a change of speaker asks.
bool heldAsAtChange(const SecondSeries& heard, FrameRange both, double evidence, const Settings& settings) {
    return holdsSecondVoice(heard, both, evidence, settings.overlapEvidence, settings.overlapMeanRise,
                            static_cast<double>(settings.overlapMinVoicedFrames), settings);
}

// The speaker of the nearest frame with one from `f` on, `step` by `step` (−1 or +1), within
// `most` frames; −1 for none.
std::int64_t nearestSpeaker(const std::vector<std::int64_t>& speakers, std::int64_t f, std::int64_t step,
                            std::int64_t most) {
    for (std::int64_t taken = 0; taken < most && f >= 0 && f < static_cast<std::int64_t>(speakers.size());
         ++taken, f += step) {
        if (const auto s = speakers[static_cast<std::size_t>(f)]; s >= 0)
            return s;
    }
    return -1;
}

} // namespace

std::vector<std::int64_t> overlapsNamedAsThird(std::vector<std::int64_t>& speakers, const SecondSeries& heard,
                                               float framesPerSecond, const Settings& settings) {
    std::vector<std::int64_t> second(speakers.size(), -1);
    const std::int64_t most = framesOf(settings.overlapThirdSeconds, framesPerSecond);
    if (!settings.twoSpeakers || most < 1 || heard.strengths.size() != speakers.size())
        return second;
    const auto usual =
        usualStrengths(speakers, heard.strengths, framesOf(settings.overlapReachSeconds, framesPerSecond));
    if (usual.empty())
        return second;
    const auto frames = static_cast<std::int64_t>(speakers.size());
    const auto lineAt = [&](std::int64_t f) {
        return usual.at(speakers[static_cast<std::size_t>(f)]) + settings.overlapRise;
    };
    for (std::int64_t start = 0, end = 0; start < frames; start = end) {
        const std::int64_t third = speakers[static_cast<std::size_t>(start)];
        for (end = start; end < frames && speakers[static_cast<std::size_t>(end)] == third;)
            ++end;
        if (third < 0 || end - start > most)
            continue;
        const std::int64_t before = nearestSpeaker(speakers, start - 1, -1, most),
                           after = nearestSpeaker(speakers, end, 1, most);
        if (before < 0 || after < 0 || before == after || before == third || after == third)
            continue;
        const auto [both, evidence] = heldSecondSeries(heard.strengths, {start, end}, lineAt);
        if (!heldAsAtChange(heard, both, evidence, settings))
            continue;
        std::fill(speakers.begin() + start, speakers.begin() + end, before);
        std::fill(second.begin() + start, second.begin() + end, after);
    }
    return second;
}

std::vector<std::int64_t> secondSpeakers(const std::vector<std::int64_t>& speakers, const SecondSeries& heard,
                                         const std::vector<std::int64_t>& runnersUp, float framesPerSecond,
                                         const Settings& settings, const std::vector<std::int64_t>& given,
                                         const std::vector<bool>& wideBand) {
    const auto& strengths = heard.strengths;
    std::vector<std::int64_t> second =
        given.size() == speakers.size() ? given : std::vector<std::int64_t>(speakers.size(), -1);
    if (!settings.twoSpeakers || strengths.size() != speakers.size())
        return std::vector<std::int64_t>(speakers.size(), -1);
    const std::int64_t reach = framesOf(settings.overlapReachSeconds, framesPerSecond);
    const auto usual = usualStrengths(speakers, strengths, reach);
    if (usual.empty())
        return second;
    const auto frames = static_cast<std::int64_t>(speakers.size());
    const auto speakerAt = [&](std::int64_t f) { return speakers[static_cast<std::size_t>(f)]; };
    const auto lineAt = [&](std::int64_t f) { return usual.at(speakerAt(f)) + settings.overlapRise; };
    for (std::int64_t change = 1; change < frames; ++change) {
        const std::int64_t before = speakerAt(change - 1), after = speakerAt(change);
        if (before < 0 || after < 0 || before == after)
            continue;
        std::int64_t from = change, to = change;
        while (from > std::max<std::int64_t>(0, change - reach) && speakerAt(from - 1) == before)
            --from;
        while (to < std::min(frames, change + reach) && speakerAt(to) == after)
            ++to;
        const auto [both, evidence] = heldSecondSeries(strengths, {from, to}, lineAt);
        if (!heldAsAtChange(heard, both, evidence, settings))
            continue;
        for (std::int64_t f = both.start; f < both.end; ++f)
            second[static_cast<std::size_t>(f)] = f < change ? after : before;
    }
    if (runnersUp.size() == speakers.size())
        addWithinTurns(second, speakers, strengths, runnersUp, lineAt, [&](FrameRange both, double evidence) {
            const auto speaker = static_cast<std::size_t>(speakerAt(both.start));
            const bool wide = speaker < wideBand.size() && wideBand[speaker];
            const double times = wide ? settings.overlapAwayTimesWide : settings.overlapAwayTimes;
            return times > 0.0 &&
                   holdsSecondVoice(heard, both, evidence, times * settings.overlapEvidence,
                                    wide ? settings.overlapMeanRiseAwayWide : settings.overlapMeanRiseAway,
                                    times * static_cast<double>(settings.overlapMinVoicedFrames), settings);
        });
    return second;
}

void smoothTurns(std::vector<std::int64_t>& speakers, const std::vector<FrameRange>& stretches,
                 std::int64_t minTurnFrames) {
    const auto n = static_cast<std::int64_t>(speakers.size());
    for (const auto& s : stretches) {
        const FrameRange within{std::clamp<std::int64_t>(s.start, 0, n),
                                std::clamp<std::int64_t>(s.end, 0, n)};
        Runs runs(speakers, within);
        runs.joinShort(minTurnFrames);
        runs.write(speakers);
    }
}

std::vector<std::vector<std::int64_t>> speakerMatrix(const std::vector<std::int64_t>& speakers,
                                                     const std::vector<std::int64_t>& second) {
    std::vector<std::pair<std::int64_t, std::size_t>> rowOf; // speaker → row, in order of appearance
    const auto add = [&rowOf](std::int64_t s) {
        if (s >= 0 && std::none_of(rowOf.begin(), rowOf.end(), [s](const auto& p) { return p.first == s; }))
            rowOf.emplace_back(s, rowOf.size());
    };
    for (std::size_t f = 0; f < speakers.size(); ++f) {
        add(speakers[f]);
        if (f < second.size())
            add(second[f]);
    }
    std::vector<std::vector<std::int64_t>> matrix(rowOf.size(),
                                                  std::vector<std::int64_t>(speakers.size(), 0));
    for (std::size_t f = 0; f < speakers.size(); ++f) {
        for (const auto& [speaker, row] : rowOf) {
            if (speakers[f] == speaker || (f < second.size() && second[f] == speaker))
                matrix[row][f] = 1;
        }
    }
    return matrix;
}

} // namespace diarith::SpeakerTurns
