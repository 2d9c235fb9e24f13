#include "engine/diarization/pipeline/Pitches.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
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

} // namespace

PitchAnalyser::PitchAnalyser(Settings settings) : settings_(settings) {
    const auto n = std::max<std::int64_t>(settings_.analysisSamples, 16);
    window_.resize(static_cast<std::size_t>(n));
    for (std::size_t i = 0; i < window_.size(); ++i)
        window_[i] = 0.5f - 0.5f * std::cos(2.0f * std::numbers::pi_v<float> * static_cast<float>(i) /
                                            static_cast<float>(window_.size()));
    for (float f = settings_.lowestHertz; f > 0.0f && f <= settings_.highestHertz; f *= kCandidateStep)
        candidates_.push_back(f);
    input_.assign(static_cast<std::size_t>(fftLengthFor(n)), 0.0f);
}

TwoSeries PitchAnalyser::analyse(std::span<const float> samples) {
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
    const Best first = strongest();
    if (first.salience <= 0.0f)
        return {};
    takeAway(first.hertz);
    widenPeaks();
    Best second = strongest();
    // Where a voice's fundamental is missing (a telephone line) or weak, the first series found
    // may be twice or three times it, and the voice's other harmonics are left as a series at half
    // or a third of the first: the same voice, taken away too.
    for (int again = 0; again < 2 && second.salience > 0.0f && belowAsOne(second.hertz, first.hertz);
         ++again) {
        takeAway(second.hertz);
        widenPeaks();
        second = strongest();
    }
    return {first.hertz, first.salience, second.hertz, second.salience};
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

std::vector<float> secondPitchStrengths(std::span<const float> audio, std::int64_t frameSamples,
                                        std::int64_t frameCount,
                                        const std::vector<SpeakerTurns::FrameRange>& ranges,
                                        const Settings& settings) {
    constexpr float kUnmeasured = std::numeric_limits<float>::quiet_NaN();
    const auto frames = static_cast<std::size_t>(std::max<std::int64_t>(frameCount, 0));
    std::vector<float> strengths(frames, kUnmeasured), firsts(frames, 0.0f);
    if (frameSamples < 1)
        return strengths;
    PitchAnalyser analyser(settings);
    const std::int64_t heard = std::max<std::int64_t>(settings.analysisSamples, 1);
    std::vector<float> measured;
    const auto total = static_cast<std::int64_t>(audio.size());
    for (const auto& range : ranges) {
        for (std::int64_t f = std::max<std::int64_t>(range.start, 0); f < std::min(range.end, frameCount);
             ++f) {
            const std::int64_t middle = f * frameSamples + frameSamples / 2;
            const std::int64_t start = std::clamp<std::int64_t>(middle - heard / 2, 0, total);
            const std::int64_t end = std::min(total, start + heard);
            const auto series = analyser.analyse(
                audio.subspan(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start)));
            strengths[static_cast<std::size_t>(f)] = series.strength();
            firsts[static_cast<std::size_t>(f)] = series.first;
            measured.push_back(series.first);
        }
    }
    if (measured.empty())
        return strengths;
    const auto faint =
        measured.begin() + static_cast<std::ptrdiff_t>(std::clamp(settings.unvoicedShare, 0.0f, 1.0f) *
                                                       static_cast<float>(measured.size() - 1));
    std::nth_element(measured.begin(), faint, measured.end());
    for (std::size_t f = 0; f < frames; ++f) {
        if (!(firsts[f] > 0.0f) || firsts[f] < *faint)
            strengths[f] = kUnmeasured;
    }
    return strengths;
}

} // namespace diarith::Pitches
