#include "engine/diarization/pipeline/Pitches.h"

#include "platform/concurrency/OnThreads.h"
#include "platform/ml/networks/GgmlSupport.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <numeric>
#include <optional>
#include <unsupported/Eigen/FFT>

namespace diarith::Pitches {
namespace {

constexpr float kSampleRate = 16000.0f;
constexpr std::int64_t kPadding = 4;          // the transform is this many times a measure, or more
constexpr float kCandidateStep = 1.005f;      // between two fundamentals searched
constexpr float kReachHertz = 8.0f;           // how far a harmonic may lie from where its series puts it
constexpr float kLobeHertz = 47.0f;           // half the width a harmonic spreads over, taken away with it
constexpr float kNeighbourhoodHertz = 100.0f; // what a harmonic must rise above
constexpr float kQuietPower = 1e-9f;          // mean power per sample of a measure taken as silence
constexpr float kSameFundamental = 0.04f;     // fundamentals this close (log of their ratio) are one
constexpr float kSameNote = 0.02f;            // a series this close to a background pitch is the background's
constexpr int kBackgroundSeries = 4;          // background series taken away at most per measure (a chord)
constexpr std::ptrdiff_t kNoteBins = 2;       // candidates either side of a pitch counted as it (±1 %)
constexpr std::ptrdiff_t kAroundBins = 8;     // candidates either side a pitch is compared with (±4 %)

std::int64_t fftLengthFor(std::int64_t samples) {
    std::int64_t n = 1;
    while (n < kPadding * samples)
        n *= 2;
    return n;
}

float binHertz(std::size_t fftLength) {
    return kSampleRate / static_cast<float>(fftLength);
}

bool sameFundamental(float a, float b) {
    return std::fabs(std::log(a / b)) < kSameFundamental;
}

// Whether `lower` lies at half or a third of `first`.
bool belowAsOne(float lower, float first) {
    return sameFundamental(2.0f * lower, first) || sameFundamental(3.0f * lower, first);
}

bool inBackground(float hertz, std::span<const float> background) {
    return std::any_of(background.begin(), background.end(),
                       [hertz](float b) { return std::fabs(std::log(hertz / b)) < kSameNote; });
}

// The fundamentals searched, from the lowest up by kCandidateStep.
std::vector<float> fundamentals(const Settings& settings) {
    std::vector<float> found;
    for (float f = settings.lowestHertz; f > 0.0f && f <= settings.highestHertz; f *= kCandidateStep)
        found.push_back(f);
    return found;
}

// Which of the searched fundamentals `hertz` is.
std::ptrdiff_t candidateIndex(float hertz, const Settings& settings) {
    return std::lround(std::log(hertz / settings.lowestHertz) / std::log(kCandidateStep));
}

// The stretch of audio heard for frame f: settings.analysisSamples around its middle.
std::span<const float> heardAt(std::span<const float> audio, std::int64_t f, std::int64_t frameSamples,
                               const Settings& settings) {
    const std::int64_t heard = std::max<std::int64_t>(settings.analysisSamples, 1);
    const auto total = static_cast<std::int64_t>(audio.size());
    const std::int64_t middle = f * frameSamples + frameSamples / 2;
    const std::int64_t start = std::clamp<std::int64_t>(middle - heard / 2, 0, total);
    const std::int64_t end = std::min(total, start + heard);
    return audio.subspan(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start));
}

// The frames outside `ranges` (ascending and apart), at most `most` of them, evenly spread.
std::vector<std::int64_t> framesApart(const std::vector<SpeakerTurns::FrameRange>& ranges,
                                      std::int64_t frameCount, std::int64_t most) {
    std::vector<std::int64_t> apart;
    std::int64_t f = 0;
    for (const auto& range : ranges) {
        for (; f < std::min(range.start, frameCount); ++f)
            apart.push_back(f);
        f = std::max(f, range.end);
    }
    for (; f < frameCount; ++f)
        apart.push_back(f);
    if (most <= 0)
        return {};
    const auto every = static_cast<std::size_t>((static_cast<std::int64_t>(apart.size()) + most - 1) / most);
    std::vector<std::int64_t> spread;
    for (std::size_t i = 0; i < apart.size(); i += std::max<std::size_t>(every, 1))
        spread.push_back(apart[i]);
    return spread;
}

} // namespace

PitchAnalyser::PitchAnalyser(Settings settings) : settings_(settings) {
    const auto n = std::max<std::int64_t>(settings_.analysisSamples, 16);
    window_.resize(static_cast<std::size_t>(n));
    for (std::size_t i = 0; i < window_.size(); ++i)
        window_[i] = 0.5f - 0.5f * std::cos(2.0f * std::numbers::pi_v<float> * static_cast<float>(i) /
                                            static_cast<float>(window_.size()));
    candidates_ = fundamentals(settings_);
    input_.assign(static_cast<std::size_t>(fftLengthFor(n)), 0.0f);
}

TwoSeries PitchAnalyser::analyse(std::span<const float> samples, std::span<const float> background) {
    const std::size_t used = std::min(samples.size(), window_.size());
    double power = 0.0;
    std::fill(input_.begin(), input_.end(), 0.0f);
    for (std::size_t i = 0; i < used; ++i) {
        input_[i] = samples[i] * window_[i];
        power += static_cast<double>(samples[i]) * samples[i];
    }
    if (used == 0 || !(power / static_cast<double>(window_.size()) >= kQuietPower))
        return {};
    Eigen::FFT<float> fft;
    fft.SetFlag(Eigen::FFT<float>::HalfSpectrum);
    fft.fwd(spectrum_, input_);
    // Cube-root loudness keeps a quieter voice's harmonics in view beside a louder one's; what
    // counts of a bin is how far it rises above its neighbourhood (a harmonic, not a formant).
    const float hz = binHertz(input_.size());
    const auto bins = std::min(spectrum_.size(), static_cast<std::size_t>(settings_.topHertz / hz) + 1);
    std::vector<double> sums(bins + 1, 0.0);
    for (std::size_t k = 0; k < bins; ++k)
        sums[k + 1] = sums[k] + std::cbrt(std::abs(spectrum_[k]));
    const auto reach = static_cast<std::size_t>(kNeighbourhoodHertz / hz);
    peaks_.assign(bins, 0.0f);
    for (std::size_t k = 0; k < bins; ++k) {
        const std::size_t lo = k > reach ? k - reach : 0, hi = std::min(bins, k + reach + 1);
        const double mean = (sums[hi] - sums[lo]) / static_cast<double>(hi - lo);
        peaks_[k] = static_cast<float>(std::max(0.0, sums[k + 1] - sums[k] - mean));
    }
    widenPeaks();
    float backgroundSalience = 0.0f;
    const Best first = strongestBesides(background, backgroundSalience);
    if (first.salience <= 0.0f)
        return {};
    takeAway(first.hertz);
    widenPeaks();
    float weaker = 0.0f;
    Best second = strongestBesides(background, weaker);
    // Where a voice's fundamental is missing (a telephone line) or weak, the first series found
    // may be twice or three times it, and the voice's other harmonics are left as a series at half
    // or a third of the first: the same voice, taken away too.
    for (int again = 0; again < 2 && second.salience > 0.0f && belowAsOne(second.hertz, first.hertz);
         ++again) {
        takeAway(second.hertz);
        widenPeaks();
        second = strongestBesides(background, weaker);
    }
    return {first.hertz, first.salience, second.hertz, second.salience, backgroundSalience};
}

// The strongest series at none of the background's pitches, the background's taken away as they
// come (none when more than a chord's worth stand in front of it); the strongest of those taken
// away raises `backgroundSalience`.
PitchAnalyser::Best PitchAnalyser::strongestBesides(std::span<const float> background,
                                                    float& backgroundSalience) {
    Best best = strongest();
    for (int taken = 0; best.salience > 0.0f && inBackground(best.hertz, background); ++taken) {
        if (taken == kBackgroundSeries)
            return {};
        backgroundSalience = std::max(backgroundSalience, best.salience);
        takeAway(best.hertz);
        widenPeaks();
        best = strongest();
    }
    return best;
}

void PitchAnalyser::widenPeaks() {
    const auto n = static_cast<std::int64_t>(peaks_.size());
    const auto reach = static_cast<std::int64_t>(kReachHertz / binHertz(input_.size()));
    widest_.assign(peaks_.size(), 0.0f);
    for (std::int64_t k = 0; k < n; ++k) {
        const auto lo = std::max<std::int64_t>(0, k - reach), hi = std::min(n, k + reach + 1);
        widest_[static_cast<std::size_t>(k)] = *std::max_element(peaks_.begin() + lo, peaks_.begin() + hi);
    }
}

// The series with the largest weighted sum of its harmonics' peaks. The weights fall with the
// harmonic's frequency, so half a fundamental (which holds every harmonic of the whole one) loses
// to the whole one.
PitchAnalyser::Best PitchAnalyser::strongest() const {
    const float hz = binHertz(input_.size());
    Best best;
    for (const float f0 : candidates_) {
        float salience = 0.0f;
        for (float harmonic = f0; harmonic <= settings_.topHertz; harmonic += f0) {
            const auto bin = static_cast<std::size_t>(std::lround(harmonic / hz));
            if (bin >= widest_.size())
                break;
            salience += widest_[bin] * (f0 + 52.0f) / (harmonic + 320.0f);
        }
        if (salience > best.salience)
            best = {f0, salience};
    }
    return best;
}

// Clears the peaks of every harmonic of `hertz`, each where it actually lies near its place.
void PitchAnalyser::takeAway(float hertz) {
    const float hz = binHertz(input_.size());
    const auto n = static_cast<std::int64_t>(peaks_.size());
    const auto reach = static_cast<std::int64_t>(kReachHertz / hz);
    const auto lobe = static_cast<std::int64_t>(kLobeHertz / hz);
    for (float harmonic = hertz; harmonic <= settings_.topHertz; harmonic += hertz) {
        const auto at = static_cast<std::int64_t>(std::lround(harmonic / hz));
        if (at >= n)
            break;
        const auto lo = std::max<std::int64_t>(0, at - reach), hi = std::min(n, at + reach + 1);
        const auto peak = std::max_element(peaks_.begin() + lo, peaks_.begin() + hi) - peaks_.begin();
        std::fill(peaks_.begin() + std::max<std::int64_t>(0, peak - lobe),
                  peaks_.begin() + std::min(n, peak + lobe + 1), 0.0f);
    }
}

std::vector<float> steadyPitches(const std::vector<TwoSeries>& heard, const Settings& settings) {
    const auto candidates = fundamentals(settings);
    std::vector<double> counts(candidates.size(), 0.0);
    const auto bins = static_cast<std::ptrdiff_t>(counts.size());
    for (const auto& series : heard) {
        for (const float hertz : {series.firstHertz, series.secondHertz}) {
            const auto at = hertz > 0.0f ? candidateIndex(hertz, settings) : -1;
            if (at >= 0 && at < bins)
                counts[static_cast<std::size_t>(at)] += 1.0;
        }
    }
    std::vector<double> sums(counts.size() + 1, 0.0);
    std::partial_sum(counts.begin(), counts.end(), sums.begin() + 1);
    const auto sumOf = [&](std::ptrdiff_t from, std::ptrdiff_t to) { // candidates [from, to], clamped
        from = std::clamp<std::ptrdiff_t>(from, 0, bins);
        to = std::clamp<std::ptrdiff_t>(to + 1, 0, bins);
        return std::pair{sums[static_cast<std::size_t>(to)] - sums[static_cast<std::size_t>(from)],
                         static_cast<double>(to - from)};
    };
    const double least =
        std::max(1.0, static_cast<double>(settings.backgroundShare) * static_cast<double>(heard.size()));
    std::vector<float> pitches;
    for (std::ptrdiff_t b = 0; b < bins; ++b) {
        const auto [note, noteBins] = sumOf(b - kNoteBins, b + kNoteBins);
        const auto [around, aroundBins] = sumOf(b - kAroundBins, b + kAroundBins);
        const double rate =
            aroundBins > noteBins ? (around - note) / (aroundBins - noteBins) * noteBins : 0.0;
        const bool peak = sumOf(b - 1 - kNoteBins, b - 1 + kNoteBins).first < note &&
                          sumOf(b + 1 - kNoteBins, b + 1 + kNoteBins).first <= note;
        if (peak && note >= least && note >= static_cast<double>(settings.backgroundSharpness) * rate)
            pitches.push_back(candidates[static_cast<std::size_t>(b)]);
    }
    return pitches;
}

namespace {

// The two series of each of `frames`, heard on up to settings.threads threads (each with an
// analyser of its own): the frames are independent, and an hour of speech holds a hundred thousand.
std::vector<TwoSeries> heardFrames(std::span<const float> audio, const std::vector<std::int64_t>& frames,
                                   std::int64_t frameSamples, const Settings& settings,
                                   std::span<const float> background) {
    constexpr std::size_t kFramesPerTask = 64;
    std::vector<TwoSeries> heard(frames.size());
    const std::size_t tasks = (frames.size() + kFramesPerTask - 1) / kFramesPerTask;
    const auto threads = static_cast<std::size_t>(
        settings.threads > 0 ? settings.threads : velnote::platform::ml::defaultThreadCount());
    std::vector<std::optional<PitchAnalyser>> analysers(threads);
    velnote::platform::onThreads(tasks, threads, [&](std::size_t task, std::size_t worker) {
        auto& analyser = analysers[worker];
        if (!analyser)
            analyser.emplace(settings);
        for (std::size_t i = task * kFramesPerTask; i < std::min(frames.size(), (task + 1) * kFramesPerTask);
             ++i)
            heard[i] = analyser->analyse(heardAt(audio, frames[i], frameSamples, settings), background);
    });
    return heard;
}

// The frames of `ranges` within [0, frameCount) that `taken` does not hold yet, ascending; marks them.
std::vector<std::int64_t> unheardFrames(const std::vector<SpeakerTurns::FrameRange>& ranges,
                                        std::int64_t frameCount, std::vector<bool>& taken) {
    std::vector<std::int64_t> frames;
    for (const auto& range : ranges) {
        for (std::int64_t f = std::max<std::int64_t>(range.start, 0); f < std::min(range.end, frameCount);
             ++f) {
            if (!taken[static_cast<std::size_t>(f)])
                frames.push_back(f);
            taken[static_cast<std::size_t>(f)] = true;
        }
    }
    return frames;
}

// The salience of the faintest first series taken as voiced: the measures' settings.unvoicedShare
// faintest are unvoiced. None without measures.
std::optional<float> faintestVoiced(std::vector<float> firsts, const Settings& settings) {
    if (firsts.empty())
        return std::nullopt;
    const auto faint =
        firsts.begin() + static_cast<std::ptrdiff_t>(std::clamp(settings.unvoicedShare, 0.0f, 1.0f) *
                                                     static_cast<float>(firsts.size() - 1));
    std::nth_element(firsts.begin(), faint, firsts.end());
    return *faint;
}

} // namespace

SpeakerTurns::SecondSeries secondSeries(std::span<const float> audio, std::int64_t frameSamples,
                                        std::int64_t frameCount,
                                        const std::vector<SpeakerTurns::FrameRange>& ranges,
                                        const Settings& settings,
                                        const std::vector<SpeakerTurns::FrameRange>& alsoMeasured) {
    constexpr float kUnmeasured = std::numeric_limits<float>::quiet_NaN();
    const auto frames = static_cast<std::size_t>(std::max<std::int64_t>(frameCount, 0));
    SpeakerTurns::SecondSeries out{std::vector<float>(frames, kUnmeasured), std::vector<float>(frames, 0.0f)};
    std::vector<float> firsts(frames, 0.0f);
    if (frameSamples < 1 || ranges.empty())
        return out;
    const auto keep = [&](const std::vector<std::int64_t>& at, const std::vector<TwoSeries>& series) {
        for (std::size_t i = 0; i < at.size(); ++i) {
            const auto f = static_cast<std::size_t>(at[i]);
            out.strengths[f] = series[i].strength();
            out.hertz[f] = series[i].secondHertz;
            firsts[f] = series[i].first;
        }
    };
    const auto hear = [&](const std::vector<std::int64_t>& at, std::span<const float> background) {
        return heardFrames(audio, at, frameSamples, settings, background);
    };
    // The frames apart from `ranges` teach the background's pitches, and then how strong a second
    // series usually is where no change of speaker is near.
    const auto apart = framesApart(ranges, frameCount, settings.backgroundFrames);
    const auto apartSeries = hear(apart, {});
    const auto background = steadyPitches(apartSeries, settings);
    keep(apart, background.empty() ? apartSeries : hear(apart, background));
    std::vector<bool> taken(frames, false);
    for (const auto f : apart)
        taken[static_cast<std::size_t>(f)] = true;
    const auto near = unheardFrames(ranges, frameCount, taken);
    const auto nearSeries = hear(near, background);
    keep(near, nearSeries);
    const auto also = unheardFrames(alsoMeasured, frameCount, taken);
    keep(also, hear(also, background));
    std::vector<float> measured;
    for (const auto& series : nearSeries)
        measured.push_back(series.first);
    const auto faint = faintestVoiced(std::move(measured), settings);
    if (!faint)
        return out;
    for (std::size_t f = 0; f < frames; ++f) {
        if (!(firsts[f] > 0.0f) || firsts[f] < *faint)
            out.strengths[f] = kUnmeasured;
    }
    return out;
}

std::vector<float> windowStrengths(std::span<const float> audio, const std::vector<std::int64_t>& starts,
                                   std::int64_t windowSamples, std::int64_t hopSamples,
                                   const Settings& settings) {
    std::vector<float> strengths(starts.size(), std::numeric_limits<float>::quiet_NaN());
    if (hopSamples < 1 || windowSamples < 1)
        return strengths;
    const auto firstMeasure = [&](std::int64_t start) {
        return (std::max<std::int64_t>(start, 0) + hopSamples - 1) / hopSamples;
    };
    std::vector<std::int64_t> measures; // ascending, each once
    for (const auto start : starts) {
        for (std::int64_t m = firstMeasure(start); m * hopSamples < start + windowSamples; ++m) {
            if (measures.empty() || measures.back() < m)
                measures.push_back(m);
        }
    }
    const auto heard = heardFrames(audio, measures, hopSamples, settings, {});
    std::vector<float> firsts;
    for (const auto& series : heard) {
        if (series.first > 0.0f)
            firsts.push_back(series.first);
    }
    const auto faint = faintestVoiced(std::move(firsts), settings);
    if (!faint)
        return strengths;
    for (std::size_t w = 0; w < starts.size(); ++w) {
        double sum = 0.0;
        int voiced = 0;
        for (auto it = std::lower_bound(measures.begin(), measures.end(), firstMeasure(starts[w]));
             it != measures.end() && *it * hopSamples < starts[w] + windowSamples; ++it) {
            const TwoSeries& series = heard[static_cast<std::size_t>(it - measures.begin())];
            if (series.first > 0.0f && series.first >= *faint) {
                sum += series.strength();
                ++voiced;
            }
        }
        if (voiced >= 4)
            strengths[w] = static_cast<float>(sum / voiced);
    }
    return strengths;
}

} // namespace diarith::Pitches
