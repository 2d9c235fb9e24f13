#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace diarith {

// The voice activity network the speaker-turn pipeline runs first. Calls may come from several
// diarizations at once.
class SpeechActivity {
  public:
    virtual ~SpeechActivity() = default;
    // Samples of 16 kHz audio per probability.
    virtual std::int64_t frameSamples() const = 0;
    // One speech probability (0…1) per frameSamples() samples, the last frame possibly partial.
    virtual std::vector<float> speechProbabilities(std::span<const float> samples) const = 0;
};

// The speaker encoder: one embedding per fixed-length window of 16 kHz audio. Calls may come from
// several diarizations at once.
class SpeakerEncoder {
  public:
    virtual ~SpeakerEncoder() = default;
    // Samples per window.
    virtual std::int64_t windowSamples() const = 0;
    // One embedding per window, in order; the windows of one call hold the same number of samples:
    // windowSamples(), or fewer (down to 1/16 of it) for the print of a shorter stretch.
    virtual std::vector<std::vector<float>>
    embed(const std::vector<std::span<const float>>& windows) const = 0;
    // The recording's steady background noise, heard in `quiet` (samples without speech), in the
    // form embedWithout takes; empty when there is none to take away. By default none.
    virtual std::vector<float> background(std::span<const float> /*quiet*/) const { return {}; }
    // As embed, with that background taken away from every window first. By default embed.
    virtual std::vector<std::vector<float>> embedWithout(const std::vector<std::span<const float>>& windows,
                                                         std::span<const float> /*background*/) const {
        return embed(windows);
    }
    // As embedWithout, every window heard as a telephone line carries it (300–3400 Hz): a voice on
    // the line and the same voice in the room then print alike. By default embedWithout.
    virtual std::vector<std::vector<float>>
    embedThroughLine(const std::vector<std::span<const float>>& windows,
                     std::span<const float> background) const {
        return embedWithout(windows, background);
    }
    // The windows' long-term spectrum: per band of the form embedShifted takes, the mean log power
    // over the frames that hold sound, the background taken away first. Empty when the encoder has
    // no bands to tell; by default none.
    virtual std::vector<float> longTermSpectrum(const std::vector<std::span<const float>>& /*windows*/,
                                                std::span<const float> /*background*/) const {
        return {};
    }
    // As embedWithout, every frame's power in band b multiplied by exp(shift[b]) first: a fixed
    // filter undone, or one group's long-term spectrum made another's. By default embedWithout.
    virtual std::vector<std::vector<float>> embedShifted(const std::vector<std::span<const float>>& windows,
                                                         std::span<const float> background,
                                                         std::span<const float> /*shift*/) const {
        return embedWithout(windows, background);
    }
};

// A second encoder that judges whether groups of windows are one voice: its prints keep voices
// apart through a telephone line's band, where the speaker encoder's come together, though each
// window's print is noisier. Calls may come from several diarizations at once.
class SpeakerJudge {
  public:
    virtual ~SpeakerJudge() = default;
    // One print per window: samples [start, start + windowSamples) of the 16 kHz audio, each
    // within it.
    virtual std::vector<std::vector<float>> embed(std::span<const float> audio,
                                                  std::span<const std::int64_t> starts,
                                                  std::int64_t windowSamples) const = 0;
};

struct SpeakerNetworks {
    std::shared_ptr<const SpeechActivity> activity;
    std::shared_ptr<const SpeakerEncoder> encoder;
    std::shared_ptr<const SpeakerJudge> judge = nullptr; // none: the encoder's prints alone decide
};

} // namespace diarith
