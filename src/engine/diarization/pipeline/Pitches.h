#pragma once

#include "engine/diarization/pipeline/SpeakerTurns.h"

#include <algorithm>
#include <complex>
#include <cstdint>
#include <span>
#include <vector>

// Two voices at once, heard in the sound itself: a voiced stretch of one voice holds one series
// of harmonics, a stretch of two voices two series at once. Speaker prints cannot tell two voices
// at once from a change of speaker (a print over either is like neither voice); harmonics can, as
// a change of pitch over time leaves one series in any short stretch.
namespace diarith::Pitches {

struct Settings {
    float lowestHertz = 60.0f;           // the lowest fundamental searched
    float highestHertz = 420.0f;         // the highest
    float topHertz = 3400.0f;            // harmonics above this are not counted (a telephone line's top)
    std::int64_t analysisSamples = 1024; // samples heard per measure (64 ms at 16 kHz)
    float unvoicedShare = 0.4f;          // the share of measured frames, faintest first, taken as unvoiced
    // A harmonic background (music, a hum, a ringing tone) holds its pitches steadily, where a voice
    // glides: learnt from frames outside the ranges asked for, a pitch found backgroundSharpness
    // times as often as the pitches around it, in at least backgroundShare of the frames heard, is
    // the background's. Those frames also tell how strong a second series is away from the ranges.
    std::int64_t backgroundFrames = 3000; // such frames heard at most, evenly spread
    float backgroundSharpness = 4.0f;
    float backgroundShare = 0.01f;
    int threads = 0; // threads that hear the frames (0: the processors this process may run on)
};

// The strongest series of harmonics in a stretch and the strongest one left once its harmonics
// are taken away: their fundamentals (Hz) and saliences (0 where there is none). Series of the
// background are taken away first; `background` is the salience of the strongest of them, when it
// is stronger than the first.
struct TwoSeries {
    float firstHertz = 0.0f;
    float first = 0.0f;
    float secondHertz = 0.0f;
    float second = 0.0f;
    float background = 0.0f;
    // The second series' salience over the strongest series' (0 without a first): a background
    // louder than the voices only lowers it.
    float strength() const { return first > 0.0f ? second / std::max(first, background) : 0.0f; }
};

// Finds both series in stretches of 16 kHz audio. Keeps its buffers from call to call: one
// analyser serves one thread.
class PitchAnalyser {
  public:
    explicit PitchAnalyser(Settings settings = {});
    // The two series of the first settings.analysisSamples samples (fewer are heard as if followed
    // by silence), none at a pitch of `background` (Hz, ascending). Nothing for silence.
    TwoSeries analyse(std::span<const float> samples, std::span<const float> background = {});

  private:
    struct Best {
        float hertz = 0.0f;
        float salience = 0.0f;
    };
    Best strongest() const;
    Best strongestBesides(std::span<const float> background, float& backgroundSalience);
    void takeAway(float hertz);
    void widenPeaks();

    Settings settings_;
    std::vector<float> window_;     // the Hann window of one measure
    std::vector<float> candidates_; // the fundamentals searched, ascending
    std::vector<float> input_;      // one measure, windowed and padded with zeros
    std::vector<std::complex<float>> spectrum_;
    std::vector<float> peaks_;  // per bin up to topHertz, how far it rises above its neighbourhood
    std::vector<float> widest_; // per bin, the highest peak within a harmonic's reach of it
};

// The pitches (Hz, ascending) the heard series hold steadily: each a peak of how often the series'
// fundamentals fall near it, settings.backgroundSharpness times the rate within a tenth of it, in
// at least settings.backgroundShare of the heard stretches. Voices glide and spread; a background's
// series keep to their notes.
std::vector<float> steadyPitches(const std::vector<TwoSeries>& heard, const Settings& settings = {});

// Per frame (frameSamples samples from sample 0) the strength of a second series around its
// middle and its fundamental, measured on the frames of `ranges`, on at most
// settings.backgroundFrames others, evenly spread, and on those of `alsoMeasured`; no strength (not
// a number) elsewhere and on the frames whose strongest series is fainter than the faintest
// settings.unvoicedShare of those measured in `ranges` (unvoiced). The background's pitches are
// learnt first from the frames outside `ranges` (steadyPitches), and its series do not count as a
// voice's. Nothing is measured without `ranges`.
SpeakerTurns::SecondSeries secondSeries(std::span<const float> audio, std::int64_t frameSamples,
                                        std::int64_t frameCount,
                                        const std::vector<SpeakerTurns::FrameRange>& ranges,
                                        const Settings& settings = {},
                                        const std::vector<SpeakerTurns::FrameRange>& alsoMeasured = {});

// Per window (each `windowSamples` from its start in `starts`) the mean strength of a second series
// over its voiced measures, one every `hopSamples` (windows that overlap share them); NaN for a
// window with fewer than four. Voiced as secondSeries takes it: all but the faintest
// settings.unvoicedShare of the measures with a series. A window over two voices at once holds a
// second series two to three times as strong as one voice's usually does, in the room and on the
// line.
std::vector<float> windowStrengths(std::span<const float> audio, const std::vector<std::int64_t>& starts,
                                   std::int64_t windowSamples, std::int64_t hopSamples,
                                   const Settings& settings = {});

} // namespace diarith::Pitches
