#include "engine/diarization/pipeline/SpectralDiarizer.h"

#include "engine/diarization/DiarithError.h"
#include "engine/diarization/clustering/ClusterAlgorithms.h"
#include "engine/diarization/config/DiarizationTimings.h"
#include "engine/diarization/math/InputChecks.h"
#include "engine/diarization/networks/SpeakerEncoderNetwork.h"
#include "engine/diarization/pipeline/Pitches.h"
#include "engine/diarization/pipeline/ProgressReporter.h"
#include "engine/diarization/pipeline/SeekClips.h"
#include "platform/concurrency/CancellationError.h"
#include "platform/logging/EngineLogging.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <iterator>
#include <limits>
#include <map>
#include <numeric>
#include <tuple>
#include <utility>

namespace diarith {
namespace {

using basalith::Logging;
using Matrix = std::vector<std::vector<float>>;
using SpeakerTurns::FrameRange;

constexpr float kSamplesPerSecond = 16000.0f;

// How the encoder hears the recording: its steady background taken away (none when empty), and
// every window through a telephone line's band, as recorded, or as recorded with its bands shifted
// by `shift` (the encoder's embedShifted; none when empty); then `weight` of each print's component
// along `shared` (a unit vector, none when empty) taken away.
struct Hearing {
    std::vector<float> background;
    bool throughLine = false;
    std::vector<float> shared;
    float weight = 0.0f;
    std::vector<float> shift;
};

// The print with `weight` of its component along the unit vector `direction` taken away, at unit
// length again.
void takeAwayAlong(std::vector<float>& print, const std::vector<float>& direction, float weight) {
    if (direction.size() != print.size())
        return;
    double along = 0.0;
    for (std::size_t d = 0; d < print.size(); ++d)
        along += static_cast<double>(print[d]) * direction[d];
    for (std::size_t d = 0; d < print.size(); ++d)
        print[d] -= static_cast<float>(weight * along * direction[d]);
    print = l2Normalized(std::move(print));
}

class Stopwatch {
  public:
    double milliseconds() const {
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start_).count();
    }

  private:
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

// One probability per frame of the audio, silence outside the clips.
std::vector<float> activity(const SpeechActivity& network, const std::vector<float>& audio,
                            const std::vector<SeekClip>& clips, std::int64_t frameSamples) {
    const auto samples = static_cast<std::int64_t>(audio.size());
    const std::int64_t frames = (samples + frameSamples - 1) / frameSamples;
    std::vector<float> probabilities = network.speechProbabilities(audio);
    const auto count = static_cast<std::int64_t>(probabilities.size());
    if (count < samples / frameSamples || count > frames)
        throw DiarithError::invalidModelOutput("Voice activity gave " + std::to_string(count) +
                                               " frames for " + std::to_string(frames) + " frames of audio");
    if (std::any_of(probabilities.begin(), probabilities.end(), [](float p) { return !std::isfinite(p); }))
        throw DiarithError::invalidModelOutput("Voice activity gave a probability that is not finite");
    probabilities.resize(static_cast<std::size_t>(frames), 0.0f);
    std::vector<float> clipped(probabilities.size(), 0.0f);
    for (const auto& clip : clips) {
        for (std::int64_t f = clip.start / frameSamples; f < (clip.end + frameSamples - 1) / frameSamples;
             ++f)
            clipped[static_cast<std::size_t>(f)] = probabilities[static_cast<std::size_t>(f)];
    }
    return clipped;
}

// The embeddings of windows of `windowSamples`, batch by batch; progress runs from `from` to `to`
// units. A window hears the `heardSamples` from its start (all of it when 0), repeated until it is
// full: a short stretch then sounds long enough for a steady print. A stop request is seen before
// each batch.
Matrix embedWindows(const SpeakerEncoder& encoder, const std::vector<float>& audio,
                    const std::vector<std::int64_t>& starts, std::int64_t windowSamples,
                    std::int64_t heardSamples, const Hearing& hearing, std::int64_t batchSize,
                    ProgressReporter* progress, std::int64_t from, std::int64_t to, std::int64_t& batches,
                    const std::stop_token& stop = {}) {
    // A recording shorter than one window is embedded padded with silence.
    std::vector<float> padded;
    const bool pad = static_cast<std::int64_t>(audio.size()) < windowSamples;
    if (pad) {
        padded = audio;
        padded.resize(static_cast<std::size_t>(windowSamples), 0.0f);
    }
    const std::vector<float>& source = pad ? padded : audio;
    const auto length = static_cast<std::size_t>(windowSamples);
    const auto heard = static_cast<std::size_t>(heardSamples > 0 ? heardSamples : windowSamples);
    std::vector<float> repeated;
    Matrix embeddings;
    for (std::size_t first = 0; first < starts.size(); first += static_cast<std::size_t>(batchSize)) {
        velnote::platform::throwIfCancelled(stop);
        const std::size_t last = std::min(starts.size(), first + static_cast<std::size_t>(batchSize));
        std::vector<std::span<const float>> windows;
        if (heard < length)
            repeated.resize((last - first) * length);
        for (std::size_t w = first; w < last; ++w) {
            const float* start = source.data() + starts[w];
            if (heard < length) {
                float* window = repeated.data() + (w - first) * length;
                for (std::size_t i = 0; i < length; ++i)
                    window[i] = start[i % heard];
                start = window;
            }
            windows.emplace_back(start, length);
        }
        auto batch = hearing.throughLine ? encoder.embedThroughLine(windows, hearing.background)
                     : hearing.shift.empty()
                         ? encoder.embedWithout(windows, hearing.background)
                         : encoder.embedShifted(windows, hearing.background, hearing.shift);
        if (batch.size() != windows.size())
            throw DiarithError::invalidModelOutput("Speaker encoder gave " + std::to_string(batch.size()) +
                                                   " embeddings for " + std::to_string(windows.size()) +
                                                   " windows");
        for (auto& print : batch)
            takeAwayAlong(print, hearing.shared, hearing.weight);
        embeddings.insert(embeddings.end(), std::make_move_iterator(batch.begin()),
                          std::make_move_iterator(batch.end()));
        ++batches;
        if (progress)
            progress->raiseTo(from + (to - from) * static_cast<std::int64_t>(last) /
                                         static_cast<std::int64_t>(starts.size()));
    }
    try {
        requireEqualLengthFinite(embeddings, "Speaker encoder output");
    } catch (const DiarithError& error) {
        throw DiarithError::invalidModelOutput(error.what());
    }
    if (!embeddings.empty() && embeddings.front().empty())
        throw DiarithError::invalidModelOutput("Speaker encoder gave empty embeddings");
    return embeddings;
}

double meanPower(std::span<const float> samples) {
    double sum = 0.0;
    for (const float s : samples)
        sum += static_cast<double>(s) * s;
    return samples.empty() ? 0.0 : sum / static_cast<double>(samples.size());
}

// Samples of the frames that hold no speech and lie at least kQuietMargin frames from any stretch
// of it, at most kMostQuietSeconds of them spread over the recording: what the pauses sound like.
// With `underFloor`, only those no louder than twice the recording's floor (the power a tenth of
// its frames stay under), which keeps out speech the voice activity missed and the loud moments
// of a pause: what its steady background sounds like. Frames of digital silence are no pause: they
// hold audio never recorded (chunks the recorder dropped, a muted input), and counted in they made
// the floor and the pauses' power zero, so a noisy recording with gaps was taken for a quiet one.
std::vector<float> pauseSamples(const std::vector<float>& audio, const std::vector<float>& probabilities,
                                const std::vector<FrameRange>& stretches, std::int64_t frameSamples,
                                float speechOffset, bool underFloor) {
    constexpr std::int64_t kQuietMargin = 3;
    constexpr double kMostQuietSeconds = 60.0;
    const auto frames = std::min(static_cast<std::int64_t>(probabilities.size()),
                                 static_cast<std::int64_t>(audio.size()) / frameSamples);
    if (frames < 1)
        return {};
    std::vector<double> power(static_cast<std::size_t>(frames));
    for (std::int64_t f = 0; f < frames; ++f)
        power[static_cast<std::size_t>(f)] = meanPower(std::span(audio).subspan(
            static_cast<std::size_t>(f * frameSamples), static_cast<std::size_t>(frameSamples)));
    std::vector<double> sorted;
    std::copy_if(power.begin(), power.end(), std::back_inserter(sorted), [](double p) { return p > 0.0; });
    if (sorted.empty())
        return {};
    const auto tenth = sorted.begin() + static_cast<std::ptrdiff_t>(sorted.size() / 10);
    std::nth_element(sorted.begin(), tenth, sorted.end());
    const double floor = underFloor ? 2.0 * *tenth : std::numeric_limits<double>::infinity();
    std::vector<bool> near(static_cast<std::size_t>(frames), false);
    for (const auto& stretch : stretches) {
        for (std::int64_t f = std::max<std::int64_t>(0, stretch.start - kQuietMargin);
             f < std::min(frames, stretch.end + kQuietMargin); ++f)
            near[static_cast<std::size_t>(f)] = true;
    }
    std::vector<std::int64_t> quiet;
    for (std::int64_t f = 0; f < frames; ++f) {
        const auto i = static_cast<std::size_t>(f);
        if (!near[i] && probabilities[i] < speechOffset && power[i] > 0.0 && power[i] <= floor)
            quiet.push_back(f);
    }
    const auto most =
        static_cast<std::size_t>(kMostQuietSeconds * kSamplesPerSecond / static_cast<double>(frameSamples));
    std::vector<float> samples;
    const std::size_t count = std::min(quiet.size(), most);
    for (std::size_t i = 0; i < count; ++i) {
        const auto first = audio.begin() + quiet[i * quiet.size() / count] * frameSamples;
        samples.insert(samples.end(), first, first + frameSamples);
    }
    return samples;
}

// Whether the quiet samples' power lies less than `decibels` below the speech's: noise far below
// the speech moves no print, and taking it away would only bend the bands where speech is faint.
bool noisy(const std::vector<float>& audio, const std::vector<FrameRange>& stretches,
           std::int64_t frameSamples, std::span<const float> quiet, float decibels) {
    double speech = 0.0;
    double samples = 0.0;
    for (const auto& stretch : stretches) {
        const auto from =
            std::min<std::size_t>(static_cast<std::size_t>(stretch.start * frameSamples), audio.size());
        const auto to =
            std::min<std::size_t>(static_cast<std::size_t>(stretch.end * frameSamples), audio.size());
        speech += meanPower(std::span(audio).subspan(from, to - from)) * static_cast<double>(to - from);
        samples += static_cast<double>(to - from);
    }
    const double background = meanPower(quiet);
    return background > 0.0 && speech > 0.0 &&
           speech / samples < background * std::pow(10.0, decibels / 10.0);
}

// The quiet samples when the recording is noisy, else none.
std::vector<float> noiseSamples(const std::vector<float>& audio, const std::vector<float>& probabilities,
                                const std::vector<FrameRange>& stretches, std::int64_t frameSamples,
                                const SpectralDiarizerSettings& settings) {
    auto quiet =
        pauseSamples(audio, probabilities, stretches, frameSamples, settings.turns.speechOffset, true);
    if (!noisy(audio, stretches, frameSamples, quiet, settings.noisyDecibels))
        quiet.clear();
    return quiet;
}

// The unit mean print of the pauses' sound, when it lies less than settings.noisyDecibels below
// the speech's (music or a hum under the talk): pieces of a window's length every half window over
// the pause samples, at most kMostPieces of them spread evenly, heard as the windows are. None
// from less than a window of pauses, or from a recording whose pauses are far quieter than its
// speech (its prints are left as they are).
std::vector<float> pausesDirection(const SpeakerEncoder& encoder, const std::vector<float>& audio,
                                   const std::vector<float>& probabilities,
                                   const std::vector<FrameRange>& stretches, std::int64_t frameSamples,
                                   const Hearing& hearing, const SpectralDiarizerSettings& settings) {
    constexpr std::size_t kMostPieces = 64;
    if (settings.pausesPrintWeight <= 0.0f)
        return {};
    const auto pauses =
        pauseSamples(audio, probabilities, stretches, frameSamples, settings.turns.speechOffset, false);
    const auto window = static_cast<std::size_t>(encoder.windowSamples());
    if (pauses.size() < window || !noisy(audio, stretches, frameSamples, pauses, settings.noisyDecibels))
        return {};
    const std::size_t step = std::max<std::size_t>(window / 2, 1);
    const std::size_t pieces = (pauses.size() - window) / step + 1;
    const std::size_t count = std::min(pieces, kMostPieces);
    std::vector<std::int64_t> starts;
    for (std::size_t i = 0; i < count; ++i)
        starts.push_back(static_cast<std::int64_t>(i * pieces / count * step));
    std::int64_t batches = 0;
    const Matrix prints = embedWindows(encoder, pauses, starts, static_cast<std::int64_t>(window), 0, hearing,
                                       settings.windowsPerBatch, nullptr, 0, 0, batches);
    return unitCentroids(prints, std::vector<std::int64_t>(prints.size(), 0)).front();
}

// The judge's prints of windows by their index (records' windowIndex); none when a window runs
// past the audio.
JudgePrints judgeOfWindows(std::shared_ptr<const SpeakerJudge> judge, std::span<const float> audio,
                           const std::vector<std::int64_t>& starts, std::int64_t windowSamples,
                           const std::vector<SpeakerEmbedding>& records) {
    if (!judge || starts.size() != records.size())
        return {};
    std::map<std::int64_t, std::int64_t> startOf;
    for (std::size_t w = 0; w < records.size(); ++w)
        startOf.emplace(records[w].windowIndex, starts[w]);
    return [judge = std::move(judge), audio, startOf = std::move(startOf),
            windowSamples](const std::vector<std::int64_t>& windows) -> Matrix {
        std::vector<std::int64_t> wanted;
        for (std::int64_t w : windows) {
            const auto start = startOf.find(w);
            if (start == startOf.end() || start->second < 0 ||
                start->second + windowSamples > static_cast<std::int64_t>(audio.size()))
                return {};
            wanted.push_back(start->second);
        }
        return judge->embed(audio, wanted, windowSamples);
    };
}

// One local speaker per window: its activity is the speech frames the window covers, its index its
// start in steps (ascending, at least one apart), so that windows on either side of a pause are
// further apart than neighbours within a stretch.
std::vector<SpeakerEmbedding> windowRecords(Matrix embeddings, const std::vector<std::int64_t>& starts,
                                            const std::vector<SpeakerTurns::FrameRange>& stretches,
                                            std::int64_t frameSamples, std::int64_t windowSamples,
                                            std::int64_t stepSamples) {
    std::vector<SpeakerEmbedding> records;
    std::size_t s = 0;
    std::int64_t step = -1;
    for (std::size_t w = 0; w < embeddings.size(); ++w) {
        step = std::max(step + 1, (starts[w] + stepSamples / 2) / stepSamples);
        const std::int64_t first = starts[w] / frameSamples;
        const std::int64_t frames = windowSamples / frameSamples;
        std::vector<float> active(static_cast<std::size_t>(frames), 0.0f);
        while (s < stretches.size() && stretches[s].end <= first)
            ++s;
        for (std::size_t t = s; t < stretches.size() && stretches[t].start < first + frames; ++t) {
            for (std::int64_t f = std::max(first, stretches[t].start);
                 f < std::min(first + frames, stretches[t].end); ++f)
                active[static_cast<std::size_t>(f - first)] = 1.0f;
        }
        float speech = 0.0f;
        for (float a : active)
            speech += a;
        records.push_back(SpeakerEmbedding{.embedding = std::move(embeddings[w]),
                                           .pldaEmbedding = std::nullopt,
                                           .activeFrames = std::move(active),
                                           .windowIndex = step,
                                           .speakerIndex = 0,
                                           .clusterId = -1,
                                           .nonOverlappedFrameRatio =
                                               frames > 0 ? speech / static_cast<float>(frames) : 0.0f});
    }
    return records;
}

// The indices of the windows (`records`, one per start) whose sound holds two voices at once: a
// second series of harmonics more than settings.twoVoicesTimes as strong as the recording's median
// window's.
std::vector<std::int64_t> twoVoiceWindows(const std::vector<float>& audio,
                                          const std::vector<std::int64_t>& starts, std::int64_t windowSamples,
                                          const std::vector<SpeakerEmbedding>& records,
                                          const SpectralDiarizerSettings& settings) {
    if (!(settings.twoVoicesTimes > 0.0f) || records.size() != starts.size())
        return {};
    const auto hop = std::max<std::int64_t>(1, std::lround(settings.twoVoicesHopSeconds * kSamplesPerSecond));
    const auto strengths = Pitches::windowStrengths(audio, starts, windowSamples, hop);
    std::vector<float> known;
    for (const float strength : strengths) {
        if (!std::isnan(strength))
            known.push_back(strength);
    }
    if (known.empty())
        return {};
    const float line = settings.twoVoicesTimes * SpeakerTurns::median(std::move(known));
    std::vector<std::int64_t> windows;
    for (std::size_t w = 0; w < records.size(); ++w) {
        if (strengths[w] > line)
            windows.push_back(records[w].windowIndex);
    }
    return windows;
}

// Per print, the cosine similarity of it to each speaker's centroid.
Matrix printScores(const Matrix& prints, const Matrix& centroids) {
    Matrix scores;
    for (const auto& print : prints) {
        float norm = 0.0f;
        for (float v : print)
            norm += v * v;
        norm = norm > 0.0f ? std::sqrt(norm) : 1.0f;
        std::vector<float> row;
        for (const auto& centroid : centroids) {
            float dot = 0.0f;
            for (std::size_t d = 0; d < centroid.size() && d < print.size(); ++d)
                dot += centroid[d] * print[d];
            row.push_back(dot / norm);
        }
        scores.push_back(std::move(row));
    }
    return scores;
}

// The short spans printed again after clustering: their starts, length and scores against the
// centroids of the spans that lie within one speaker's frames (a print of a short span differs from
// one of a full window, so the spans are compared with their own kind), and against `extra`
// centroids more where a requested count asks for more speakers than were found
// (unusualSpanCentroids). No spans where there are fewer than two speakers in all or the recording
// is shorter than a span's print.
struct Spans {
    std::vector<std::int64_t> starts;
    std::int64_t samples = 0;
    Matrix scores;
};

// Centroids of `extra` speakers more, from the spans that fit the found speakers least (`share`
// of them, by their best score among `scores`, one row a print), grouped by their own likeness;
// none from fewer than two such spans a speaker.
Matrix unusualSpanCentroids(const Matrix& prints, const Matrix& scores, std::size_t extra, float share) {
    std::vector<float> best;
    for (const auto& row : scores)
        best.push_back(row.empty() ? 0.0f : *std::max_element(row.begin(), row.end()));
    std::vector<float> sorted = best;
    std::sort(sorted.begin(), sorted.end());
    const auto taken =
        static_cast<std::size_t>(std::clamp(share, 0.0f, 1.0f) * static_cast<float>(sorted.size()));
    if (taken < 2 * extra)
        return {};
    const float line = sorted[taken - 1];
    Matrix unusual;
    for (std::size_t i = 0; i < prints.size(); ++i) {
        if (best[i] <= line)
            unusual.push_back(l2Normalized(prints[i]));
    }
    // The best of many starts: these spans are few and mix the repliers with the found voices' own
    // unusual spans, and the groups of three starts followed the seed more than the voices.
    constexpr std::int64_t kStarts = 30;
    return unitCentroids(
        unusual, ClusterAlgorithms::kMeans(unusual, static_cast<std::int64_t>(extra), 300, kStarts, 42));
}

Spans spanScores(const std::vector<std::int64_t>& speakers, const std::vector<FrameRange>& stretches,
                 const SpeakerEncoder& encoder, const std::vector<float>& audio, const Hearing& hearing,
                 const SpeakerTurns::Settings& turns, std::int64_t frameSamples, std::size_t speakerCount,
                 std::size_t extra, float unusualShare, std::int64_t batchSize, ProgressReporter* progress,
                 const std::stop_token& stop) {
    const auto samples = static_cast<std::int64_t>(audio.size());
    const std::int64_t spanSamples = std::clamp<std::int64_t>(
        std::lround(turns.spanSeconds * kSamplesPerSecond), frameSamples, encoder.windowSamples());
    const std::int64_t stepSamples =
        std::max<std::int64_t>(1, std::lround(turns.spanStepSeconds * kSamplesPerSecond));
    const std::int64_t printSamples = std::clamp<std::int64_t>(
        std::lround(turns.spanPrintSeconds * kSamplesPerSecond), spanSamples, encoder.windowSamples());
    if (turns.spanSeconds <= 0.0f || samples < printSamples || speakerCount + extra < 2)
        return {};
    Spans spans{SpeakerTurns::windowStarts(stretches, frameSamples, spanSamples, stepSamples, samples),
                spanSamples,
                {}};
    std::int64_t batches = 0;
    const Matrix prints = embedWindows(encoder, audio, spans.starts, printSamples, spanSamples, hearing,
                                       batchSize, progress, 75, 95, batches, stop);
    Matrix centroids =
        unitCentroids(prints, SpeakerTurns::spanSpeakers(speakers, spans.starts, frameSamples, spanSamples));
    centroids.resize(speakerCount, std::vector<float>(prints.empty() ? 0 : prints.front().size(), 0.0f));
    spans.scores = printScores(prints, centroids);
    if (extra > 0) {
        const Matrix more =
            printScores(prints, unusualSpanCentroids(prints, spans.scores, extra, unusualShare));
        for (std::size_t i = 0; i < more.size(); ++i)
            spans.scores[i].insert(spans.scores[i].end(), more[i].begin(), more[i].end());
    }
    return spans;
}

// Whether a recording whose speech keeps `lowBand` of its energy below the band's edge went
// through a telephone line.
bool narrowBand(const SpectralDiarizerSettings& settings, float lowBand) {
    return lowBand <= settings.band.narrowShare;
}

// The clustering settings for the recording's band: a telephone line takes away the pitch below
// 300 Hz, and every print comes closer to every other (two voices' windows then as alike, against
// their own, as one voice's parts), so there the nearest neighbours decide up to a higher ratio.
SpectralClusteringSettings clusteringForBand(const SpectralDiarizerSettings& settings, float lowBand) {
    SpectralClusteringSettings clustering = settings.clustering;
    if (narrowBand(settings, lowBand))
        clustering.neighbourRatio = settings.band.narrowNeighbourRatio;
    Logging::debug("[SpectralDiarizer] speech below", settings.band.hertz, "Hz:", lowBand,
                   "; neighbours decide up to a ratio of", clustering.neighbourRatio);
    return clustering;
}

// A telephone line takes away a voice's fundamental: one voice then shows a second series of
// harmonics more often (its odd harmonics beside the even ones taken for the first), so two voices
// at once need more of it. It also brings every print close to every other, and a print over two
// voices at once then often lies nearest a third voice.
SpeakerTurns::Settings turnsForBand(const SpectralDiarizerSettings& settings, float lowBand) {
    SpeakerTurns::Settings turns = settings.turns;
    if (narrowBand(settings, lowBand)) {
        turns.overlapEvidence = turns.overlapEvidenceOnLine;
        turns.overlapThirdSeconds = turns.overlapThirdSecondsOnLine;
    }
    return turns;
}

// Per speaker, whether its own speech was heard in a wide band: a room with voices dialled in holds
// both, and a voice through the line shows a second series of harmonics more often than one heard
// as recorded.
std::vector<bool> wideBandSpeakers(const std::vector<std::int64_t>& speakers,
                                   const std::vector<SpeakerTurns::BandEnergy>& frameEnergies,
                                   const SpectralDiarizerSettings& settings) {
    if (!settings.turns.twoSpeakers)
        return {};
    std::vector<bool> wide;
    for (const float share : SpeakerTurns::speakerLowBandShares(speakers, frameEnergies))
        wide.push_back(!narrowBand(settings, share));
    return wide;
}

double meanSimilarity(const Matrix& a, const Matrix& b, bool same) {
    double sum = 0.0;
    double pairs = 0.0;
    const auto norm = [](const std::vector<float>& v) {
        double n = 0.0;
        for (float x : v)
            n += static_cast<double>(x) * x;
        return n > 0.0 ? std::sqrt(n) : 1.0;
    };
    for (std::size_t i = 0; i < a.size(); ++i) {
        for (std::size_t j = same ? i + 1 : 0; j < b.size(); ++j) {
            double dot = 0.0;
            for (std::size_t k = 0; k < a[i].size(); ++k)
                dot += static_cast<double>(a[i][k]) * b[j][k];
            sum += dot / (norm(a[i]) * norm(b[j]));
            pairs += 1.0;
        }
    }
    return pairs > 0.0 ? sum / pairs : 0.0;
}

// Each group's windows and the share of its stretches' energy below the energies' frequency (each
// stretch counted once per group).
struct GroupBands {
    std::vector<std::vector<std::size_t>> members;
    std::vector<double> share;
};

GroupBands groupBands(const std::vector<std::int64_t>& labels, const std::vector<std::int64_t>& starts,
                      const std::vector<FrameRange>& stretches,
                      const std::vector<SpeakerTurns::BandEnergy>& energies, std::int64_t windowSamples,
                      std::int64_t frameSamples) {
    const auto groups =
        labels.empty() ? 0 : static_cast<std::size_t>(*std::max_element(labels.begin(), labels.end()) + 1);
    GroupBands out{std::vector<std::vector<std::size_t>>(groups), std::vector<double>(groups, 0.0)};
    std::vector<double> all(groups, 0.0);
    std::vector<std::int64_t> lastStretch(groups, -1);
    std::size_t s = 0;
    for (std::size_t w = 0; w < starts.size(); ++w) {
        const std::int64_t centre = (starts[w] + windowSamples / 2) / frameSamples;
        while (s + 1 < stretches.size() && stretches[s].end <= centre)
            ++s;
        const auto g = static_cast<std::size_t>(labels[w]);
        out.members[g].push_back(w);
        if (s < energies.size() && lastStretch[g] != static_cast<std::int64_t>(s)) {
            out.share[g] += energies[s].low;
            all[g] += energies[s].all;
            lastStretch[g] = static_cast<std::int64_t>(s);
        }
    }
    for (std::size_t g = 0; g < groups; ++g)
        out.share[g] = all[g] > 0.0 ? out.share[g] / all[g] : 0.0;
    return out;
}

constexpr std::size_t kPrintsPerGroup = 48;

// Up to `most` starts of the group's windows (`members`), spread over it.
std::vector<std::int64_t> spreadStarts(const std::vector<std::size_t>& members,
                                       const std::vector<std::int64_t>& starts,
                                       std::size_t most = kPrintsPerGroup) {
    const std::size_t count = std::min(most, members.size());
    std::vector<std::int64_t> spread;
    for (std::size_t i = 0; i < count; ++i)
        spread.push_back(starts[members[i * members.size() / count]]);
    return spread;
}

// Two groups' prints' mean likeness to each other over the square root of each one's to itself,
// as the clustering measures it; 0 when a group has no two prints to show its own likeness (a
// voice heard in one window would otherwise lie infinitely near every other).
double ratioOf(const Matrix& a, const Matrix& b) {
    const double own = meanSimilarity(a, a, true) * meanSimilarity(b, b, true);
    if (a.size() < 2 || b.size() < 2 || !(own > 0.0))
        return 0.0;
    return meanSimilarity(a, b, false) / std::sqrt(own);
}

// The labels after the joins (ratio, group, group), the most alike first, each group at most
// once, numbered by appearance; `joined` tells per new label whether it holds a join.
struct Joined {
    std::vector<std::int64_t> labels;
    std::vector<bool> joined;
};

Joined joinMostAlike(std::vector<std::int64_t> labels, std::size_t groups,
                     std::vector<std::tuple<double, std::size_t, std::size_t>> joins) {
    std::sort(joins.begin(), joins.end(), std::greater<>());
    std::vector<std::size_t> into(groups);
    std::iota(into.begin(), into.end(), 0);
    std::vector<bool> joined(groups, false);
    for (const auto& [ratio, a, b] : joins) {
        if (joined[a] || joined[b])
            continue;
        into[b] = a;
        joined[a] = joined[b] = true;
    }
    std::vector<std::int64_t> merged = labels;
    for (auto& label : merged)
        label = static_cast<std::int64_t>(into[static_cast<std::size_t>(label)]);
    Joined out{numberedByAppearance(merged), std::vector<bool>(groups, false)};
    for (std::size_t w = 0; w < labels.size(); ++w)
        if (joined[static_cast<std::size_t>(labels[w])])
            out.joined[static_cast<std::size_t>(out.labels[w])] = true;
    return out;
}

bool validLabels(const std::vector<std::int64_t>& labels, const std::vector<std::int64_t>& starts) {
    return labels.size() == starts.size() &&
           std::none_of(labels.begin(), labels.end(), [](auto l) { return l < 0; });
}

// Whether two groups' speech lies in different bands: one keeps less than band.joinShareRatio of
// the other's share below band.hertz (a telephone line takes away what lies under 300 Hz).
bool apartInBand(const GroupBands& bands, std::size_t a, std::size_t b, const BandSettings& band) {
    const auto& share = bands.share;
    return std::min(share[a], share[b]) < band.joinShareRatio * std::max(share[a], share[b]);
}

// Two groups whose speech lies in different bands and whose prints are one voice when both are
// heard through the line (their ratio at least band.joinSameSpeakerRatio) join: the band moved one
// voice's prints as far apart as two voices lie. Up to kPrintsPerGroup windows of each such group,
// spread over it, are printed again through the line; the most alike pairs join first, each group
// at most once.
Joined joinedAcrossBands(std::vector<std::int64_t> labels, const std::vector<std::int64_t>& starts,
                         const GroupBands& bands, const SpeakerEncoder& encoder,
                         const std::vector<float>& audio, const Hearing& hearing, std::int64_t windowSamples,
                         const BandSettings& band, std::int64_t batchSize) {
    const std::size_t groups = bands.share.size();
    std::vector<std::pair<std::size_t, std::size_t>> apart;
    for (std::size_t a = 0; a < groups; ++a)
        for (std::size_t b = a + 1; b < groups; ++b)
            if (apartInBand(bands, a, b, band))
                apart.emplace_back(a, b);
    if (apart.empty())
        return {std::move(labels), std::vector<bool>(groups, false)};
    std::vector<bool> compared(groups, false);
    for (const auto& [a, b] : apart)
        compared[a] = compared[b] = true;
    std::vector<std::int64_t> sampled;
    std::vector<std::size_t> sampleGroup;
    for (std::size_t g = 0; g < groups; ++g) {
        const auto spread =
            compared[g] ? spreadStarts(bands.members[g], starts) : std::vector<std::int64_t>{};
        sampled.insert(sampled.end(), spread.begin(), spread.end());
        sampleGroup.insert(sampleGroup.end(), spread.size(), g);
    }
    std::int64_t batches = 0;
    // The pauses' print was heard as recorded, not through the line: the line's prints keep theirs.
    const Hearing line{
        .background = hearing.background, .throughLine = true, .shared = {}, .weight = 0.0f, .shift = {}};
    const Matrix prints =
        embedWindows(encoder, audio, sampled, windowSamples, 0, line, batchSize, nullptr, 0, 0, batches);
    std::vector<Matrix> byGroup(groups);
    for (std::size_t i = 0; i < prints.size(); ++i)
        byGroup[sampleGroup[i]].push_back(prints[i]);
    std::vector<std::tuple<double, std::size_t, std::size_t>> joins;
    for (const auto& [a, b] : apart) {
        const double ratio = ratioOf(byGroup[a], byGroup[b]);
        Logging::debug("[SpectralDiarizer] groups", a, "and", b, "below", band.hertz, "Hz:", bands.share[a],
                       bands.share[b], "; through the line a ratio of", ratio);
        if (ratio >= band.joinSameSpeakerRatio)
            joins.emplace_back(ratio, a, b);
    }
    return joinMostAlike(std::move(labels), groups, std::move(joins));
}

// The windows at `starts` of the audio, each windowSamples long (the audio must hold a whole window;
// the window starts never run past its end).
std::vector<std::span<const float>> windowsAt(const std::vector<float>& audio,
                                              const std::vector<std::int64_t>& starts,
                                              std::int64_t windowSamples) {
    std::vector<std::span<const float>> windows;
    for (const auto start : starts)
        windows.emplace_back(audio.data() + start, static_cast<std::size_t>(windowSamples));
    return windows;
}

// How far apart two long-term spectra (natural logs of power per band) lie: the RMS over the bands
// of their difference in decibels, the mean difference (their levels) taken away.
double spectrumDistance(const std::vector<float>& a, const std::vector<float>& b) {
    const double decibelsPerLog = 10.0 / std::log(10.0);
    double mean = 0.0;
    for (std::size_t k = 0; k < a.size(); ++k)
        mean += (a[k] - b[k]) / static_cast<double>(a.size());
    double squares = 0.0;
    for (std::size_t k = 0; k < a.size(); ++k) {
        const double d = decibelsPerLog * (a[k] - b[k] - mean);
        squares += d * d / static_cast<double>(a.size());
    }
    return std::sqrt(squares);
}

// The ratio of two groups' prints (windows at `a` and `b`) with each one's bands shifted from
// its long-term spectrum to the two's common mean.
double equalisedRatio(const SpeakerEncoder& encoder, const std::vector<float>& audio,
                      const std::vector<std::int64_t>& a, const std::vector<std::int64_t>& b,
                      const std::vector<float>& spectrumA, const std::vector<float>& spectrumB,
                      const Hearing& hearing, std::int64_t windowSamples, std::int64_t batchSize) {
    Hearing shifted = hearing;
    shifted.throughLine = false;
    const auto printsWith = [&](const std::vector<std::int64_t>& starts, const std::vector<float>& own,
                                const std::vector<float>& other) {
        shifted.shift.clear();
        for (std::size_t k = 0; k < own.size(); ++k)
            shifted.shift.push_back(0.5f * (other[k] - own[k]));
        std::int64_t batches = 0;
        return embedWindows(encoder, audio, starts, windowSamples, 0, shifted, batchSize, nullptr, 0, 0,
                            batches);
    };
    return ratioOf(printsWith(a, spectrumA, spectrumB), printsWith(b, spectrumB, spectrumA));
}

// Two groups of one band (not joined across bands: each group joins once) whose long-term spectra
// lie more than filter.spectrumDecibels apart are printed again, up to kPrintsPerGroup windows each
// spread over it, each group's bands shifted to the two's common mean spectrum, and join when those
// prints are one voice (a ratio of at least filter.joinSameSpeakerRatio): a fixed filter (a muffled
// microphone) moved one voice's prints as far apart as two voices lie, and equalising undoes what a
// filter did but not what parts two voices. The most alike pairs join first, each group at most
// once. Groups of different bands were compared through the line already.
std::vector<std::int64_t> joinedAcrossFilters(Joined grouped, const std::vector<std::int64_t>& starts,
                                              const GroupBands& bands, const SpeakerEncoder& encoder,
                                              const std::vector<float>& audio, const Hearing& hearing,
                                              std::int64_t windowSamples,
                                              const SpectralDiarizerSettings& settings) {
    constexpr std::size_t kFewestWindows = 8;
    // 26 s of a group's speech tell whether its long-term spectrum lies far from another's, at a
    // third of the cost of 48 windows' mel frames; the shift is measured on the windows printed.
    constexpr std::size_t kGlanceWindows = 16;
    const std::size_t groups = bands.members.size();
    const auto open = [&](std::size_t g) {
        return !grouped.joined[g] && bands.members[g].size() >= kFewestWindows;
    };
    std::vector<std::pair<std::size_t, std::size_t>> alike;
    for (std::size_t a = 0; a < groups; ++a)
        for (std::size_t b = a + 1; b < groups; ++b)
            if (open(a) && open(b) && !apartInBand(bands, a, b, settings.band))
                alike.emplace_back(a, b);
    if (alike.empty() || static_cast<std::int64_t>(audio.size()) < windowSamples)
        return std::move(grouped.labels);
    const auto spectrumOf = [&](const std::vector<std::int64_t>& at) {
        return encoder.longTermSpectrum(windowsAt(audio, at, windowSamples), hearing.background);
    };
    std::vector<std::vector<float>> glance(groups);
    std::vector<std::vector<std::int64_t>> spread(groups);
    std::vector<std::vector<float>> spectra(groups);
    for (const auto& pair : alike)
        for (const std::size_t g : {pair.first, pair.second})
            if (glance[g].empty())
                glance[g] = spectrumOf(spreadStarts(bands.members[g], starts, kGlanceWindows));
    std::vector<std::tuple<double, std::size_t, std::size_t>> joins;
    for (const auto& [a, b] : alike) {
        if (glance[a].empty() || glance[a].size() != glance[b].size())
            continue;
        const double apart = spectrumDistance(glance[a], glance[b]);
        Logging::debug("[SpectralDiarizer] groups", a, "and", b, ": long-term spectra", apart, "dB apart");
        if (apart < settings.filter.spectrumDecibels)
            continue;
        for (const std::size_t g : {a, b}) {
            if (spread[g].empty()) {
                spread[g] = spreadStarts(bands.members[g], starts);
                spectra[g] = spectrumOf(spread[g]);
            }
        }
        if (spectra[a].size() != glance[a].size() || spectra[b].size() != glance[b].size())
            continue;
        const double ratio = equalisedRatio(encoder, audio, spread[a], spread[b], spectra[a], spectra[b],
                                            hearing, windowSamples, settings.windowsPerBatch);
        Logging::debug("[SpectralDiarizer] groups", a, "and", b, "equalised: a ratio of", ratio);
        if (ratio >= settings.filter.joinSameSpeakerRatio)
            joins.emplace_back(ratio, a, b);
    }
    return joinMostAlike(std::move(grouped.labels), groups, std::move(joins)).labels;
}

// How strongly the speech around each change of speaker holds a second voice's harmonics, and at
// what pitch (not a number elsewhere); every other frame with a speaker too, where two speakers may
// share a frame within a turn.
SpeakerTurns::SecondSeries secondPitches(const std::vector<std::int64_t>& speakers,
                                         const std::vector<float>& audio, std::int64_t frameSamples,
                                         float framesPerSecond, const SpeakerTurns::Settings& turns) {
    if (!turns.twoSpeakers)
        return {};
    std::vector<SpeakerTurns::FrameRange> speech;
    if (turns.overlapAwayTimes > 0.0f || turns.overlapAwayTimesWide > 0.0f) {
        for (std::int64_t f = 0; f < static_cast<std::int64_t>(speakers.size()); ++f) {
            if (speakers[static_cast<std::size_t>(f)] < 0)
                continue;
            if (!speech.empty() && speech.back().end == f)
                speech.back().end = f + 1;
            else
                speech.push_back({f, f + 1});
        }
    }
    return Pitches::secondSeries(
        audio, frameSamples, static_cast<std::int64_t>(speakers.size()),
        SpeakerTurns::aroundChanges(speakers,
                                    SpeakerTurns::framesOf(turns.overlapReachSeconds, framesPerSecond)),
        {}, speech);
}

} // namespace

SpectralDiarizer::SpectralDiarizer(NetworkLoader loader, std::optional<std::filesystem::path> modelFolder,
                                   SpectralDiarizerSettings settings)
    : loader_(std::move(loader)), modelFolder_(std::move(modelFolder)), settings_(settings) {}

basalith::ModelState SpectralDiarizer::modelState() const {
    std::lock_guard lock(mutex_);
    return networks_.activity && networks_.encoder ? basalith::ModelState::loaded
                                                   : basalith::ModelState::unloaded;
}

void SpectralDiarizer::loadModels() {
    networks();
}

void SpectralDiarizer::unloadModels() {
    std::lock_guard lock(mutex_);
    networks_ = {};
}

SpeakerNetworks SpectralDiarizer::networks() {
    std::lock_guard lock(mutex_);
    if (!networks_.activity || !networks_.encoder) {
        SpeakerNetworks loaded = loader_ ? loader_() : SpeakerNetworks{};
        if (!loaded.activity || !loaded.encoder)
            throw DiarithError::modelUnavailable("Speaker networks are not loaded");
        networks_ = std::move(loaded);
    }
    return networks_;
}

DiarizationResult SpectralDiarizer::diarize(const std::vector<float>& audioArray,
                                            const DiarizationOptions* options,
                                            const DiarizationProgressCallback& progressCallback,
                                            const std::stop_token& stop) {
    using velnote::platform::throwIfCancelled;
    const Stopwatch run;
    std::optional<ProgressReporter> progress;
    if (progressCallback) {
        progress.emplace(progressCallback);
        progress->report();
    }
    PyannoteDiarizationTimings timings;
    const Stopwatch loading;
    const SpeakerNetworks nets = networks();
    timings.modelLoading = loading.milliseconds();
    const auto* opts = dynamic_cast<const PyannoteDiarizationOptions*>(options);
    requireFiniteSamples(audioArray);
    const auto samples = static_cast<std::int64_t>(audioArray.size());
    const auto clips = seekClips(samples, opts);

    const std::int64_t frameSamples = nets.activity->frameSamples();
    const std::int64_t windowSamples = nets.encoder->windowSamples();
    if (frameSamples < 1 || windowSamples < frameSamples)
        throw DiarithError::invalidModelOutput("Network geometry: " + std::to_string(frameSamples) +
                                               " samples per frame, " + std::to_string(windowSamples) +
                                               " per window");
    const float framesPerSecond = kSamplesPerSecond / static_cast<float>(frameSamples);
    timings.inputAudioSeconds = static_cast<double>(samples) / kSamplesPerSecond;
    timings.numberOfSegmenterWorkers = 1;
    timings.numberOfEmbedderWorkers = 1;

    const Stopwatch vad;
    const auto probabilities = activity(*nets.activity, audioArray, clips, frameSamples);
    const auto stretches = SpeakerTurns::speechStretches(probabilities, framesPerSecond, settings_.turns);
    timings.segmenterTime = vad.milliseconds();
    throwIfCancelled(stop);
    if (progress)
        progress->raiseTo(10);

    const auto stepSamples = std::max<std::int64_t>(
        1, static_cast<std::int64_t>(std::lround(settings_.turns.stepSeconds * kSamplesPerSecond)));
    const auto starts =
        SpeakerTurns::windowStarts(stretches, frameSamples, windowSamples, stepSamples, samples);
    const Stopwatch embedding;
    const auto energies =
        SpeakerTurns::bandEnergies(audioArray, stretches, frameSamples,
                                   static_cast<std::int64_t>(probabilities.size()), settings_.band.hertz);
    Hearing hearing;
    hearing.background =
        nets.encoder->background(noiseSamples(audioArray, probabilities, stretches, frameSamples, settings_));
    hearing.shared = pausesDirection(*nets.encoder, audioArray, probabilities, stretches, frameSamples,
                                     hearing, settings_);
    hearing.weight = hearing.shared.empty() ? 0.0f : settings_.pausesPrintWeight;
    Logging::debug("[SpectralDiarizer] the pauses' print taken away from every print:", hearing.weight);
    auto records = windowRecords(embedWindows(*nets.encoder, audioArray, starts, windowSamples, 0, hearing,
                                              settings_.windowsPerBatch, progress ? &*progress : nullptr, 10,
                                              70, timings.numberOfChunks, stop),
                                 starts, stretches, frameSamples, windowSamples, stepSamples);
    throwIfCancelled(stop);
    auto judge = judgeOfWindows(nets.judge, audioArray, starts, windowSamples, records);
    timings.embedderTime = embedding.milliseconds();
    timings.numberOfEmbeddings = static_cast<std::int64_t>(records.size());

    const Stopwatch clustering;
    const float lowBand = SpeakerTurns::lowBandShare(energies.stretches);
    // A requested count is met from the speakers found, once one voice's two ways are joined: cut
    // to the count from the start, the clustering gave a dominant voice's speech to the people who
    // only replied, and one voice heard two ways stayed two people while two others joined.
    const PyannoteDiarizationOptions defaults;
    const auto requested = SpectralClustering().clusteringConfig(opts ? *opts : defaults).numberOfSpeakers;
    auto clusteringSettings = clusteringForBand(settings_, lowBand);
    clusteringSettings.hiddenSpeakerLimit = requested.value_or(0);
    SpectralClustering clusterer(clusteringSettings, std::move(judge),
                                 twoVoiceWindows(audioArray, starts, windowSamples, records, settings_));
    clusterer.add(std::move(records)).get();
    const auto clustered = clusterer.update(VBxClusteringConfig{}).get(); // the speakers found
    throwIfCancelled(stop);
    const auto [vectors, places] = placedEmbeddings(clustered.speakerEmbeddings);
    auto labels = clustered.clusters;
    if (validLabels(labels, starts)) {
        const auto before =
            groupBands(labels, starts, stretches, energies.stretches, windowSamples, frameSamples);
        auto acrossBands =
            joinedAcrossBands(std::move(labels), starts, before, *nets.encoder, audioArray, hearing,
                              windowSamples, settings_.band, settings_.windowsPerBatch);
        const auto after = groupBands(acrossBands.labels, starts, stretches, energies.stretches,
                                      windowSamples, frameSamples);
        labels = joinedAcrossFilters(std::move(acrossBands), starts, after, *nets.encoder, audioArray,
                                     hearing, windowSamples, settings_);
    }
    labels = SpeakerTurns::withoutTurnBlurs(vectors, std::move(labels), stretches, starts, frameSamples,
                                            windowSamples);

    if (requested)
        labels = towardsCount(vectors, std::move(labels), *requested, clusteringSettings, places);
    const Matrix centroids = unitCentroids(vectors, labels);
    timings.clusteringTime = clustering.milliseconds();
    throwIfCancelled(stop);
    if (progress)
        progress->raiseTo(75);

    const auto windowScores = printScores(vectors, centroids);
    auto speakers = SpeakerTurns::frameSpeakers(stretches, static_cast<std::int64_t>(probabilities.size()),
                                                starts, windowScores, frameSamples, windowSamples);
    const Stopwatch spanTime;
    const std::size_t extra = requested && *requested > static_cast<std::int64_t>(centroids.size())
                                  ? static_cast<std::size_t>(*requested) - centroids.size()
                                  : 0;
    const Spans spans = spanScores(speakers, stretches, *nets.encoder, audioArray, hearing, settings_.turns,
                                   frameSamples, centroids.size(), extra, settings_.unusualSpanShare,
                                   settings_.windowsPerBatch, progress ? &*progress : nullptr, stop);
    timings.embedderTime += spanTime.milliseconds();
    // A frame moves to the speaker its spans lean to clearly, over a run long enough not to be noise.
    if (!spans.starts.empty())
        SpeakerTurns::reassignFrames(speakers,
                                     SpeakerTurns::frameScores(static_cast<std::int64_t>(speakers.size()),
                                                               spans.starts, spans.scores, frameSamples,
                                                               spans.samples),
                                     settings_.turns.spanMargin,
                                     SpeakerTurns::framesOf(settings_.turns.minMoveSeconds, framesPerSecond));
    SpeakerTurns::smoothTurns(speakers, stretches,
                              SpeakerTurns::framesOf(settings_.turns.minTurnSeconds, framesPerSecond));
    throwIfCancelled(stop);
    const auto turns = turnsForBand(settings_, lowBand);
    const auto heard = secondPitches(speakers, audioArray, frameSamples, framesPerSecond, turns);
    const auto namedAsThird = SpeakerTurns::overlapsNamedAsThird(speakers, heard, framesPerSecond, turns);
    const auto second = SpeakerTurns::secondSpeakers(
        speakers, heard,
        SpeakerTurns::runnersUp(speakers,
                                SpeakerTurns::frameScores(static_cast<std::int64_t>(speakers.size()), starts,
                                                          windowScores, frameSamples, windowSamples)),
        framesPerSecond, turns, namedAsThird, wideBandSpeakers(speakers, energies.frames, settings_));
    DiarizationResult result(SpeakerTurns::speakerMatrix(speakers, second), framesPerSecond);
    if (opts && opts->minActiveOffset)
        result.updateSegments(*opts->minActiveOffset);
    timings.numberOfSpeakers = result.speakerCount();
    timings.fullPipeline = run.milliseconds();
    Logging::debug(timings.debugDescription());
    result.setTimings(std::make_shared<const PyannoteDiarizationTimings>(timings));
    if (progress)
        progress->raiseTo(100);
    return result;
}

} // namespace diarith
