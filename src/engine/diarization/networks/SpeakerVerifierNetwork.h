#pragma once

#include "platform/ml/model/ModelConfig.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <vector>

struct ggml_context;
struct ggml_tensor;

namespace velnote::platform::ml {
class ConstantTensors;
class ModelFile;
} // namespace velnote::platform::ml

namespace diarith {

namespace verifier {
class WindowFrames;
}

// The speaker verifier: 16 kHz audio to MFCC frames (24 coefficients of 44 mel bands, 25 ms every
// 10 ms), a Res2Net of 2-D convolutions over time and coefficients, and attentive statistics pooling
// over time: one unit-length embedding of 512 values per stretch of audio. Trained on speech over
// varied channels, it keeps voices apart through a telephone line's band where the speaker encoder
// brings them together. Immutable once loaded: any number of threads may use one network at once.
class SpeakerVerifierNetwork {
  public:
    static constexpr int kSampleRate = 16000;
    // Windows computed in one graph, batches side by side on the network's threads: a few windows
    // keep a graph's columns and activations in the caches (8 or 16 took longer per window).
    static constexpr std::size_t kBatchWindows = 4;

    // Loads a "speaker_verifier" model file. `threads`: per computation, 0 for every processor
    // this process may use. Throws DiarithError::modelUnavailable naming the file and the fault when
    // it is missing, damaged (truncated, altered, weights not finite) or of another architecture.
    static std::shared_ptr<const SpeakerVerifierNetwork> load(const std::filesystem::path& file,
                                                              int threads = 0);

    ~SpeakerVerifierNetwork();
    SpeakerVerifierNetwork(const SpeakerVerifierNetwork&) = delete;
    SpeakerVerifierNetwork& operator=(const SpeakerVerifierNetwork&) = delete;

    const velnote::platform::ml::SpeakerVerifierConfig& config() const { return config_; }
    int mfccCount() const { return config_.mfccCount; }
    int embeddingLength() const { return config_.embeddingLength; }
    int windowSamples() const { return config_.windowSamples; }

    // The MFCC frames of `audio` (16 kHz), row after row of mfccCount() values: frame t is centred
    // on sample t × hop (zeros beyond the audio), 1 + samples / hop frames, the audio's mean frame
    // subtracted; none for no audio. Throws DiarithError::invalidConfiguration for a sample that is
    // not finite.
    std::vector<float> mfccFrames(std::span<const float> audio) const;

    // The embedding of one stretch of audio, all its frames at once. Throws
    // DiarithError::invalidConfiguration for a stretch under minimumSamples() or a sample that is
    // not finite.
    std::vector<float> embed(std::span<const float> audio) const;

    // One embedding per window, row after row of embeddingLength() values: window w is samples
    // [starts[w], starts[w] + windowSamples) of `audio` (windowSamples() unless given), taken alone
    // as embed() takes it. Throws DiarithError::invalidConfiguration for a window outside `audio`,
    // a length under minimumSamples() or a sample that is not finite.
    std::vector<float> embedWindows(std::span<const float> audio, std::span<const std::int64_t> starts,
                                    std::int64_t windowSamples = 0) const;

    // The shortest stretch the network takes: enough frames for the stem's pool and three halvings
    // to leave one.
    std::int64_t minimumSamples() const;

  private:
    struct Layer; // a convolution or linear layer: padded kernel and bias
    struct Block;

    SpeakerVerifierNetwork(std::shared_ptr<const velnote::platform::ml::ModelFile> file, int threads);
    void loadLayers();
    // The mel powers of every distinct frame of `plan`, row after row of mel bands.
    std::vector<float> bandPowers(std::span<const float> audio, const verifier::WindowFrames& plan,
                                  int threads) const;
    void embedBatch(std::span<const float> powers, const verifier::WindowFrames& plan, std::size_t first,
                    std::size_t count, float* out, int threads) const;
    ggml_tensor* mfccOf(ggml_context* ctx, ggml_tensor* bands) const;
    ggml_tensor* networkOf(ggml_context* ctx, ggml_tensor* mfcc) const;
    ggml_tensor* blockOf(ggml_context* ctx, ggml_tensor* x, const Block& block) const;
    std::int64_t frameLength() const;

    std::shared_ptr<const velnote::platform::ml::ModelFile> file_;
    velnote::platform::ml::SpeakerVerifierConfig config_;
    int threads_;
    std::unique_ptr<velnote::platform::ml::ConstantTensors> constants_;
    ggml_tensor* basis_ = nullptr;   // Hamming-windowed DFT, [frame length, 2 bins] padded to 16s
    ggml_tensor* filters_ = nullptr; // the mel filters laid out twice, [2 bins, mel]
    std::vector<double> dct_;        // [mfcc][mel], orthonormal
    std::vector<Layer> stem_;
    std::vector<Block> blocks_;
    std::unique_ptr<Layer> attention_, attentionOut_, projection_;
    ggml_tensor* attentionScale_ = nullptr; // the attention's batch norm as a scale and a shift
    ggml_tensor* attentionShift_ = nullptr;
};

} // namespace diarith
