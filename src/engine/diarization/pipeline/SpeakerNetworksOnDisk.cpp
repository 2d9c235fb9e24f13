#include "engine/diarization/pipeline/SpeakerNetworksOnDisk.h"

#include "engine/diarization/DiarithError.h"
#include "engine/diarization/networks/NetworkFiles.h"
#include "engine/diarization/networks/SpeakerEncoderNetwork.h"
#include "engine/diarization/networks/SpeakerVerifierNetwork.h"
#include "engine/diarization/networks/SpeechActivityNetwork.h"
#include "platform/logging/EngineLogging.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <system_error>

namespace diarith {
namespace {

// A network's embeddings, row after row of `length` values, as one vector per row.
std::vector<std::vector<float>> rowsOf(const std::vector<float>& flat, int length) {
    const auto values = static_cast<std::size_t>(length);
    std::vector<std::vector<float>> rows;
    for (std::size_t first = 0; values > 0 && first + values <= flat.size(); first += values)
        rows.emplace_back(flat.begin() + static_cast<std::ptrdiff_t>(first),
                          flat.begin() + static_cast<std::ptrdiff_t>(first + values));
    return rows;
}

class ActivityOnNetwork final : public SpeechActivity {
  public:
    explicit ActivityOnNetwork(std::shared_ptr<const SpeechActivityNetwork> network)
        : network_(std::move(network)) {}

    std::int64_t frameSamples() const override { return network_->chunkSamples(); }
    std::vector<float> speechProbabilities(std::span<const float> samples) const override {
        return network_->speechProbabilities(samples);
    }

  private:
    std::shared_ptr<const SpeechActivityNetwork> network_;
};

// Twice the background's mean power taken away from each band of each frame (spectral
// subtraction: the noise's power varies about its mean from frame to frame), down to no less than
// a twentieth of what the frame held. The encoder learned voices without noise; steady noise under
// every window pulls every print towards the noise's own, and two voices towards one.
void takeAway(std::vector<float>& mel, std::span<const float> background) {
    constexpr float kOver = 2.0f;
    constexpr float kKept = 0.05f;
    if (background.empty())
        return;
    for (std::size_t i = 0; i < mel.size(); ++i)
        mel[i] = std::max(mel[i] - kOver * background[i % background.size()], kKept * mel[i]);
}

class EncoderOnNetwork final : public SpeakerEncoder {
  public:
    explicit EncoderOnNetwork(std::shared_ptr<const SpeakerEncoderNetwork> network)
        : network_(std::move(network)) {}

    std::int64_t windowSamples() const override {
        return static_cast<std::int64_t>(network_->windowFrames()) * network_->hopLength();
    }

    std::vector<std::vector<float>> embed(const std::vector<std::span<const float>>& windows) const override {
        return embedWithout(windows, {});
    }

    // The mean mel power of each band over the quiet samples; none under a quarter of a window.
    std::vector<float> background(std::span<const float> quiet) const override {
        if (static_cast<std::int64_t>(quiet.size()) < windowSamples() / 4)
            return {};
        const auto mel = network_->melFrames(quiet);
        const auto bands = static_cast<std::size_t>(network_->melCount());
        std::vector<double> sums(bands, 0.0);
        for (std::size_t i = 0; i < mel.size(); ++i)
            sums[i % bands] += mel[i];
        std::vector<float> power(bands);
        const double frames = static_cast<double>(mel.size() / bands);
        for (std::size_t b = 0; b < bands; ++b)
            power[b] = static_cast<float>(sums[b] / frames);
        return power;
    }

    std::vector<std::vector<float>> embedWithout(const std::vector<std::span<const float>>& windows,
                                                 std::span<const float> background) const override {
        return embedHeard(windows, background, SpeakerEncoderNetwork::Band::asRecorded, {});
    }

    std::vector<std::vector<float>> embedThroughLine(const std::vector<std::span<const float>>& windows,
                                                     std::span<const float> background) const override {
        return embedHeard(windows, background, SpeakerEncoderNetwork::Band::telephoneLine, {});
    }

    // Per mel band, the mean natural log of its power over the frames within 30 dB of their
    // window's loudest: the pauses between words would weigh the background in.
    std::vector<float> longTermSpectrum(const std::vector<std::span<const float>>& windows,
                                        std::span<const float> background) const override {
        constexpr float kWithin = 1e-3f;
        requireBands(background, "background");
        const auto bands = static_cast<std::size_t>(network_->melCount());
        std::vector<double> sums(bands, 0.0);
        double frames = 0.0;
        for (auto& mel : network_->melFramesOfWindows(windows, SpeakerEncoderNetwork::Band::asRecorded)) {
            takeAway(mel, background);
            std::vector<float> power(mel.size() / bands, 0.0f);
            for (std::size_t i = 0; i < power.size() * bands; ++i)
                power[i / bands] += mel[i];
            const float loudest = power.empty() ? 0.0f : *std::max_element(power.begin(), power.end());
            for (std::size_t f = 0; f < power.size(); ++f) {
                if (power[f] <= 0.0f || power[f] < kWithin * loudest)
                    continue;
                for (std::size_t b = 0; b < bands; ++b)
                    sums[b] += std::log(static_cast<double>(mel[f * bands + b]) + 1e-10);
                frames += 1.0;
            }
        }
        if (frames == 0.0)
            return {};
        std::vector<float> spectrum(bands);
        for (std::size_t b = 0; b < bands; ++b)
            spectrum[b] = static_cast<float>(sums[b] / frames);
        return spectrum;
    }

    std::vector<std::vector<float>> embedShifted(const std::vector<std::span<const float>>& windows,
                                                 std::span<const float> background,
                                                 std::span<const float> shift) const override {
        requireBands(shift, "shift");
        std::vector<float> gains;
        for (const float s : shift)
            gains.push_back(std::exp(s));
        return embedHeard(windows, background, SpeakerEncoderNetwork::Band::asRecorded, gains);
    }

  private:
    void requireBands(std::span<const float> values, const std::string& what) const {
        if (!values.empty() && static_cast<std::int64_t>(values.size()) != network_->melCount())
            throw DiarithError::invalidConfiguration("A " + what + " of " + std::to_string(values.size()) +
                                                     " bands does not fit the speaker encoder's " +
                                                     std::to_string(network_->melCount()));
    }

    // The prints with the background taken away and then each band scaled by `gains` (none when empty).
    std::vector<std::vector<float>> embedHeard(const std::vector<std::span<const float>>& windows,
                                               std::span<const float> background,
                                               SpeakerEncoderNetwork::Band band,
                                               std::span<const float> gains) const {
        requireBands(background, "background");
        if (windows.empty())
            return {};
        // The background was heard as recorded; through the line, each band keeps what the line passes.
        std::vector<float> heardBackground(background.begin(), background.end());
        if (band == SpeakerEncoderNetwork::Band::telephoneLine) {
            for (std::size_t b = 0; b < heardBackground.size(); ++b)
                heardBackground[b] *= network_->lineBandShares()[b];
        }
        const std::int64_t frames =
            std::min<std::int64_t>(network_->windowFrames(),
                                   static_cast<std::int64_t>(windows.front().size()) / network_->hopLength());
        const auto rowValues =
            static_cast<std::size_t>(frames) * static_cast<std::size_t>(network_->melCount());
        std::vector<float> mel;
        std::vector<std::int64_t> starts;
        mel.reserve(windows.size() * rowValues);
        for (const auto& window : windows) {
            if (window.size() != windows.front().size() || frames < network_->windowFrames() / 16)
                throw DiarithError::invalidConfiguration("Windows of " + std::to_string(window.size()) +
                                                         " samples do not fit the speaker encoder's");
        }
        for (auto& frameValues : network_->melFramesOfWindows(windows, band)) {
            takeAway(frameValues, heardBackground);
            for (std::size_t i = 0; !gains.empty() && i < frameValues.size(); ++i)
                frameValues[i] *= gains[i % gains.size()];
            if (frameValues.size() < rowValues)
                throw DiarithError::invalidConfiguration("A window of " +
                                                         std::to_string(windows.front().size()) +
                                                         " samples is shorter than the speaker encoder's");
            starts.push_back(static_cast<std::int64_t>(starts.size()) * frames);
            mel.insert(mel.end(), frameValues.begin(),
                       frameValues.begin() + static_cast<std::ptrdiff_t>(rowValues));
        }
        const auto flat = network_->embedWindows(mel, starts, frames);
        return rowsOf(flat, network_->embeddingLength());
    }

    std::shared_ptr<const SpeakerEncoderNetwork> network_;
};

class JudgeOnNetwork final : public SpeakerJudge {
  public:
    explicit JudgeOnNetwork(std::shared_ptr<const SpeakerVerifierNetwork> network)
        : network_(std::move(network)) {}

    std::vector<std::vector<float>> embed(std::span<const float> audio, std::span<const std::int64_t> starts,
                                          std::int64_t windowSamples) const override {
        const auto flat = network_->embedWindows(audio, starts, windowSamples);
        return rowsOf(flat, network_->embeddingLength());
    }

  private:
    std::shared_ptr<const SpeakerVerifierNetwork> network_;
};

} // namespace

SpeakerNetworks loadSpeakerNetworks(const std::optional<std::filesystem::path>& userCopy) {
    const SpeakerNetworkFiles files = findSpeakerNetworks(userCopy);
    const auto verifier = files.speakerEncoder.parent_path() / velnote::platform::ml::kSpeakerVerifierFile;
    std::shared_ptr<const SpeakerJudge> judge;
    // The verifier only sharpens the count; a damaged copy, or a link that cannot be followed,
    // must not take the labels with it.
    std::error_code unreadable;
    if (std::filesystem::is_regular_file(verifier, unreadable)) {
        try {
            judge = std::make_shared<JudgeOnNetwork>(SpeakerVerifierNetwork::load(verifier));
        } catch (const DiarithError& error) {
            basalith::Logging::error("[SpeakerNetworks] labelling without the speaker verifier:",
                                     error.what());
        }
    } else if (unreadable) {
        basalith::Logging::error("[SpeakerNetworks] labelling without the speaker verifier:",
                                 verifier.string(), unreadable.message());
    }
    return {std::make_shared<ActivityOnNetwork>(SpeechActivityNetwork::load(files.speechActivity)),
            std::make_shared<EncoderOnNetwork>(SpeakerEncoderNetwork::load(files.speakerEncoder)), judge};
}

} // namespace diarith
