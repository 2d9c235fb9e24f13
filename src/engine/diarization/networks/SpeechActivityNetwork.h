#pragma once

#include "platform/ml/model/ModelConfig.h"

#include <filesystem>
#include <memory>
#include <span>
#include <vector>

namespace velnote::platform::ml {
class ModelFile;
}

namespace diarith {

// The voice activity network: the probability that each 32 ms chunk (512 samples at 16 kHz)
// holds speech. Chunks are seen one after another, each with the 64 samples before it; a
// recurrent state runs from chunk to chunk, starting from zero. Immutable once loaded: any number
// of threads may use one network at once.
class SpeechActivityNetwork {
  public:
    static constexpr int kSampleRate = 16000;

    // Loads a "speech_activity" model file. `threads`: per computation, 0 for every processor
    // this process may use. Throws DiarithError::modelUnavailable naming the file and the fault.
    static std::shared_ptr<const SpeechActivityNetwork> load(const std::filesystem::path& file,
                                                             int threads = 0);

    ~SpeechActivityNetwork();
    SpeechActivityNetwork(const SpeechActivityNetwork&) = delete;
    SpeechActivityNetwork& operator=(const SpeechActivityNetwork&) = delete;

    const velnote::platform::ml::SpeechActivityConfig& config() const { return config_; }
    int chunkSamples() const { return config_.chunkSamples; }

    // One probability per chunk of `audio` (16 kHz), the last chunk completed with zeros: chunk k
    // covers samples [k × chunkSamples(), (k + 1) × chunkSamples()). Empty for no audio. Throws
    // DiarithError::invalidConfiguration for a sample that is not finite.
    std::vector<float> speechProbabilities(std::span<const float> audio) const;

  private:
    SpeechActivityNetwork(std::shared_ptr<const velnote::platform::ml::ModelFile> file, int threads);
    // The LSTM's input projections W_ih x + b_ih + b_hh of `count` chunks from `first` on,
    // [count][4H]: everything before the recurrence, computed for many chunks at once.
    std::vector<float> chunkFeatures(std::span<const float> audio, std::int64_t first,
                                     std::int64_t count) const;

    std::shared_ptr<const velnote::platform::ml::ModelFile> file_;
    velnote::platform::ml::SpeechActivityConfig config_;
    int threads_;
};

} // namespace diarith
