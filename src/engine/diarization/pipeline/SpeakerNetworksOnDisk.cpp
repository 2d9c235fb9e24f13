#include "engine/diarization/pipeline/SpeakerNetworksOnDisk.h"

#include "engine/diarization/DiarithError.h"
#include "engine/diarization/networks/NetworkFiles.h"
#include "engine/diarization/networks/SpeakerEncoderNetwork.h"
#include "engine/diarization/networks/SpeechActivityNetwork.h"

#include <algorithm>

namespace diarith {
namespace {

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

class EncoderOnNetwork final : public SpeakerEncoder {
  public:
    explicit EncoderOnNetwork(std::shared_ptr<const SpeakerEncoderNetwork> network)
        : network_(std::move(network)) {}

    std::int64_t windowSamples() const override {
        return static_cast<std::int64_t>(network_->windowFrames()) * network_->hopLength();
    }

    std::vector<std::vector<float>> embed(const std::vector<std::span<const float>>& windows) const override {
        if (windows.empty())
            return {};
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
            const auto frameValues = network_->melFrames(window);
            if (frameValues.size() < rowValues)
                throw DiarithError::invalidConfiguration("A window of " + std::to_string(window.size()) +
                                                         " samples is shorter than the speaker encoder's");
            starts.push_back(static_cast<std::int64_t>(starts.size()) * frames);
            mel.insert(mel.end(), frameValues.begin(),
                       frameValues.begin() + static_cast<std::ptrdiff_t>(rowValues));
        }
        const auto flat = network_->embedWindows(mel, starts, frames);
        const auto length = static_cast<std::size_t>(network_->embeddingLength());
        std::vector<std::vector<float>> embeddings;
        for (std::size_t first = 0; first + length <= flat.size(); first += length)
            embeddings.emplace_back(flat.begin() + static_cast<std::ptrdiff_t>(first),
                                    flat.begin() + static_cast<std::ptrdiff_t>(first + length));
        return embeddings;
    }

  private:
    std::shared_ptr<const SpeakerEncoderNetwork> network_;
};

} // namespace

SpeakerNetworks loadSpeakerNetworks(const std::optional<std::filesystem::path>& userCopy) {
    const SpeakerNetworkFiles files = findSpeakerNetworks(userCopy);
    return {std::make_shared<ActivityOnNetwork>(SpeechActivityNetwork::load(files.speechActivity)),
            std::make_shared<EncoderOnNetwork>(SpeakerEncoderNetwork::load(files.speakerEncoder))};
}

} // namespace diarith
