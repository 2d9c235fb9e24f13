#pragma once

#include "platform/ml/model/ModelConfig.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <vector>

struct ggml_tensor;

namespace velnote::platform::ml {
class ConstantTensors;
class ModelFile;
class SpectralConstants;
} // namespace velnote::platform::ml

namespace diarith {

// The speaker encoder: 16 kHz audio to mel power frames (40 bands, 25 ms every 10 ms), windows
// of 160 frames (1.6 s) through three stacked LSTM layers, the last frame's output through a
// linear layer, ReLU and L2 normalisation: one unit-length embedding of 256 values per window,
// close for windows of one voice and apart for two. Immutable once loaded: any number of threads
// may use one network at once.
class SpeakerEncoderNetwork {
  public:
    static constexpr int kSampleRate = 16000;
    // How the mel frames hear the audio: as it is, or as a telephone line carries it.
    enum class Band { asRecorded, telephoneLine };
    // Windows computed in one graph: the LSTM's products take every window of a batch at once.
    // Batches run side by side on the network's threads, each at least kMinBatchWindows wide.
    static constexpr std::size_t kBatchWindows = 256;
    static constexpr std::size_t kMinBatchWindows = 8;

    // Loads a "speaker_encoder" model file. `threads`: per computation, 0 for every processor this
    // process may use. Throws DiarithError::modelUnavailable naming the file and the fault when it
    // is missing, damaged (truncated, altered, weights not finite) or of another architecture.
    static std::shared_ptr<const SpeakerEncoderNetwork> load(const std::filesystem::path& file,
                                                             int threads = 0);

    ~SpeakerEncoderNetwork();
    SpeakerEncoderNetwork(const SpeakerEncoderNetwork&) = delete;
    SpeakerEncoderNetwork& operator=(const SpeakerEncoderNetwork&) = delete;

    const velnote::platform::ml::SpeakerEncoderConfig& config() const { return config_; }
    int melCount() const { return config_.melCount; }
    int windowFrames() const { return config_.windowFrames; }
    int embeddingLength() const { return config_.embeddingLength; }
    int hopLength() const { return config_.hopLength; }

    // The mel power frames of `audio` (16 kHz), row after row of melCount() values: frame t is
    // centred on sample t × hop (the ends reflected), 1 + samples / hop frames; none for no audio.
    // Through the telephone line's band, each frequency's power is first weighed by the line's
    // response (telephoneLinePower). Throws DiarithError::invalidConfiguration for a sample that is
    // not finite.
    std::vector<float> melFrames(std::span<const float> audio, Band band = Band::asRecorded) const;
    // Each window's melFrames, the windows spread over the network's threads and each computed on
    // one of them: a window's graph is too small to share, every node ending in a barrier of all.
    std::vector<std::vector<float>> melFramesOfWindows(std::span<const std::span<const float>> windows,
                                                       Band band = Band::asRecorded) const;
    // Per mel band, the share of its filter's weight the telephone line passes: the band power of a
    // sound even within the band (a steady noise) as the line carries it.
    const std::vector<float>& lineBandShares() const { return lineShares_; }

    // One embedding per window, row after row of embeddingLength() values: window w is frames
    // [starts[w], starts[w] + frames) of `mel` (rows of melCount() values), frames windowFrames()
    // unless given (a shorter window hears a shorter stretch, at less cost). Throws
    // DiarithError::invalidConfiguration for a window outside `mel`, a length under one frame, a
    // ragged `mel` or a value that is not finite.
    std::vector<float> embedWindows(std::span<const float> mel, std::span<const std::int64_t> starts,
                                    std::int64_t frames = 0) const;

    // The embedding of one window of exactly windowFrames() × melCount() values.
    std::vector<float> embed(std::span<const float> window) const;

    // The embedding of a stretch of speech: the L2-normalised mean of its windows' embeddings,
    // windows every `stepFrames` frames from the first, the last one ending at the last frame. Audio
    // shorter than one window is one window, its missing frames silent. Empty for no audio.
    std::vector<float> embedSpeech(std::span<const float> audio, int stepFrames = 40) const;

  private:
    SpeakerEncoderNetwork(std::shared_ptr<const velnote::platform::ml::ModelFile> file, int threads);
    std::vector<float> melFramesOn(std::span<const float> audio, Band band, int threads) const;
    void embedBatch(const float* mel, std::span<const std::int64_t> starts, std::int64_t frames,
                    float* out) const;

    std::shared_ptr<const velnote::platform::ml::ModelFile> file_;
    velnote::platform::ml::SpeakerEncoderConfig config_;
    int threads_;
    std::unique_ptr<velnote::platform::ml::SpectralConstants> spectral_;
    std::unique_ptr<velnote::platform::ml::SpectralConstants> line_; // the mel filters × the line's response
    std::vector<float> lineShares_;
    std::unique_ptr<velnote::platform::ml::ConstantTensors> constants_;
    std::vector<ggml_tensor*> biases_;    // b_ih + b_hh of every layer, [4H]
    ggml_tensor* inputWeights_ = nullptr; // the first layer's W_ih, rows padded to paddedBands()
    std::int64_t paddedBands() const { return (config_.melCount + 15) / 16 * 16; }
};

// The share of a frequency's power a telephone line passes: 300–3400 Hz, each edge a fourth-order
// Butterworth response (half the power at the edge, a 24th of it an octave beyond).
double telephoneLinePower(double hertz);

// An L2-normalised copy of `v`; all zeros stays all zeros.
std::vector<float> l2Normalized(std::vector<float> v);

} // namespace diarith
