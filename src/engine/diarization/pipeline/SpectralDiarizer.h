#pragma once

#include "engine/diarization/Diarizer.h"
#include "engine/diarization/clustering/SpectralClustering.h"
#include "engine/diarization/pipeline/SpeakerNetworks.h"
#include "engine/diarization/pipeline/SpeakerTurns.h"

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>

namespace diarith {

// How the line between two speakers follows the recording's band: a recording whose speech keeps
// at most `narrowShare` of its energy below `hertz` went through a telephone line (0.17–0.26 on
// recorded voices; a wide band keeps 0.38–0.59, one voice heard both ways 0.33). The line squeezes
// every print towards every other: there two voices of one kind reach ratios of 0.85–0.91 and one
// voice's parts 0.87–0.92, so no ratio tells them apart. Up to narrowNeighbourRatio two groups of
// such a recording are therefore apart when their windows keep to their own group among their
// nearest neighbours (the clustering's neighbourRatio), which no squeeze changes.
//
// Two groups whose speech keeps shares below `hertz` further apart than joinShareRatio (someone
// heard both in the room and dialled in, or two voices of different pitch) are compared again
// through the line's band, and join from a ratio of joinSameSpeakerRatio: the band moves a voice's
// prints as far as another voice would, while the share alone cannot tell a line from a high
// voice. One voice's two ways lie at 0.94–0.95 through the line, two voices under noise reached
// 0.896 (other pairs of voices 0.65–0.88).
struct BandSettings {
    float hertz = 300.0f;
    float narrowShare = 0.3f;
    float narrowNeighbourRatio = 0.92f;
    float joinShareRatio = 0.7f;
    float joinSameSpeakerRatio = 0.92f;
};

// Two groups of one band whose long-term spectra lie more than spectrumDecibels apart (the RMS over
// the bands of their difference in decibels, their levels aside) are printed again with each one's
// spectrum made the two's common mean, and join from a ratio of joinSameSpeakerRatio: one voice
// heard through two microphones, one of them muffled, whose halves the filter parts as far as two
// voices. Different voices through one microphone lie 1.5–6.3 dB apart, a voice and its muffled half
// 12–15 dB; once equalised those lie at 0.99–1.00, different voices at 0.55–0.94.
struct FilterSettings {
    float spectrumDecibels = 8.0f;
    float joinSameSpeakerRatio = 0.96f;
};

struct SpectralDiarizerSettings {
    SpeakerTurns::Settings turns;
    SpectralClusteringSettings clustering;
    BandSettings band;
    FilterSettings filter;
    // The pauses' steady background is taken away from every window when its power lies less than
    // this far below the speech's (decibels).
    float noisyDecibels = 15.0f;
    // Where the pauses' whole sound lies less than noisyDecibels below the speech (music under the
    // talk), this share of every print's component along the pauses' own mean print is taken away
    // (0: never). Whatever plays under every window adds its own print to every window's and lifts
    // every two voices' likeness alike.
    float pausesPrintWeight = 0.3f;
    std::int64_t windowsPerBatch = 256; // windows per call of the encoder (embedded side by side)
    // A requested count that the found speakers do not reach gets its other speakers from this
    // share of the short spans, those that fit the found speakers least, grouped by their own
    // likeness: the brief replies to a voice that speaks most.
    float unusualSpanShare = 0.05f;
    // A window whose harmonics hold a second series over this many times as strong as the
    // recording's median window does hears two voices at once (measured every twoVoicesHopSeconds;
    // one voice's windows lie under 2 times, windows over two voices at once mostly above). 0: none.
    float twoVoicesTimes = 1.6f;
    float twoVoicesHopSeconds = 0.1f;
};

// The diarizer over a voice activity network and a speaker encoder without PLDA: stretches of
// speech from voice activity, windows every step over them, one embedding per window (one local
// speaker per window), spectral clustering, then per frame the speaker whose centroid the covering
// windows are nearest, smoothed into turns.
//
// The networks are loaded by the given loader on first need and kept until unloadModels(); a
// running diarization keeps the networks it started with. Diarizations may run at once, each with
// its own clusterer.
class SpectralDiarizer final : public Diarizer {
  public:
    using NetworkLoader = std::function<SpeakerNetworks()>;

    explicit SpectralDiarizer(NetworkLoader loader,
                              std::optional<std::filesystem::path> modelFolder = std::nullopt,
                              SpectralDiarizerSettings settings = {});

    std::optional<std::filesystem::path> modelFolder() const override { return modelFolder_; }
    basalith::ModelState modelState() const override;
    // The networks are read from disk only; there is nothing to download.
    void downloadModels() override {}
    // Throws the loader's error and stays unloaded then.
    void loadModels() override;
    void unloadModels() override;
    // Options: PyannoteDiarizationOptions' speaker count, clips and minActiveOffset are honoured.
    // Throws DiarithError::invalidConfiguration for a sample that is not finite or a bad clip, and
    // DiarithError::invalidModelOutput for network outputs that do not fit the audio. A stop request
    // is seen between stages and between batches of windows.
    DiarizationResult diarize(const std::vector<float>& audioArray, const DiarizationOptions* options,
                              const DiarizationProgressCallback& progressCallback,
                              const std::stop_token& stop = {}) override;

  private:
    SpeakerNetworks networks();

    const NetworkLoader loader_;
    const std::optional<std::filesystem::path> modelFolder_;
    const SpectralDiarizerSettings settings_;
    mutable std::mutex mutex_;
    SpeakerNetworks networks_; // under mutex_
};

} // namespace diarith
