#include "engine/diarization/networks/SpeechActivityNetwork.h"

#include "engine/diarization/DiarithError.h"
#include "engine/diarization/networks/LstmCell.h"
#include "engine/diarization/networks/NetworkFiles.h"
#include "platform/concurrency/InOrderAhead.h"
#include "platform/ml/kernels/VectorKernels.h"
#include "platform/ml/model/ModelFile.h"
#include "platform/ml/networks/GgmlSupport.h"
#include "platform/ml/networks/Graph.h"

#include <algorithm>
#include <cmath>

namespace diarith {

namespace ml = velnote::platform::ml;

namespace {

// Chunks whose convolutions run in one graph on one thread (about 16 s of audio): the blocks are
// made side by side ahead of the recurrence, which takes them in order. One graph over minutes of
// audio on every thread barely ran faster than on one, each node ending in a barrier of all.
constexpr std::int64_t kBlockChunks = 512;

// A convolution of x [channels, frames, chunks] (channels first) with its bias and ReLU, in the
// same layout.
ggml_tensor* convolutionLayer(ggml_context* ctx, const ml::ModelFile& file, const std::string& name,
                              ggml_tensor* x, int stride) {
    x = ggml_cont(ctx, ggml_permute(ctx, x, 1, 0, 2, 3)); // [frames, channels, chunks]
    x = ml::convolution(ctx, file.tensor(name + ".weight"), x, stride, 1);
    return ggml_relu(ctx, ggml_add(ctx, x, file.tensor(name + ".bias")));
}

} // namespace

std::shared_ptr<const SpeechActivityNetwork> SpeechActivityNetwork::load(const std::filesystem::path& file,
                                                                         int threads) {
    auto model = loadNetworkFile(file, ml::architectures::kSpeechActivity);
    return std::shared_ptr<const SpeechActivityNetwork>(new SpeechActivityNetwork(std::move(model), threads));
}

SpeechActivityNetwork::SpeechActivityNetwork(std::shared_ptr<const ml::ModelFile> file, int threads)
    : file_(std::move(file)), config_(std::get<ml::SpeechActivityConfig>(file_->config())),
      threads_(threads > 0 ? threads : ml::defaultThreadCount()) {}

SpeechActivityNetwork::~SpeechActivityNetwork() = default;

std::vector<float> SpeechActivityNetwork::chunkFeatures(std::span<const float> audio, std::int64_t first,
                                                        std::int64_t count) const {
    const ml::SpeechActivityConfig& c = config_;
    const std::int64_t frames = c.frameCount(), bins = c.frequencyBins(), fft = c.fftLength;
    const std::int64_t h = c.hiddenWidth;
    ml::Graph graph(64);
    ggml_context* ctx = graph.context();
    ggml_tensor* framed = graph.input(GGML_TYPE_F32, {fft, frames * count});
    ggml_tensor* basis = ggml_reshape_2d(ctx, file_->tensor("stft_conv.weight"), fft, 2 * bins);
    ggml_tensor* spectrum = ggml_mul_mat(ctx, basis, framed); // [2 bins, frames × chunks]
    ggml_tensor* real = ggml_cont(ctx, ggml_view_2d(ctx, spectrum, bins, frames * count, spectrum->nb[1], 0));
    ggml_tensor* imaginary = ggml_cont(ctx, ggml_view_2d(ctx, spectrum, bins, frames * count, spectrum->nb[1],
                                                         static_cast<std::size_t>(bins) * sizeof(float)));
    ggml_tensor* x = ggml_sqrt(ctx, ggml_add(ctx, ggml_sqr(ctx, real), ggml_sqr(ctx, imaginary)));
    x = ggml_reshape_3d(ctx, x, bins, frames, count);
    x = convolutionLayer(ctx, *file_, "conv1", x, 1);
    x = convolutionLayer(ctx, *file_, "conv2", x, 2);
    x = convolutionLayer(ctx, *file_, "conv3", x, 2);
    x = convolutionLayer(ctx, *file_, "conv4", x, 1); // [H, 1, chunks]
    x = ggml_reshape_2d(ctx, x, h, count);
    x = ggml_add(ctx,
                 ggml_add(ctx, ggml_mul_mat(ctx, file_->tensor("lstm_cell.weight_ih"), x),
                          file_->tensor("lstm_cell.bias_ih")),
                 file_->tensor("lstm_cell.bias_hh")); // [4H, chunks]
    graph.output(x);
    graph.allocate();

    // Each chunk with its context before it (zeros before the audio, and past its end), its end
    // reflected by the context length, cut into frames.
    const std::int64_t samples = static_cast<std::int64_t>(audio.size());
    const std::int64_t span = c.contextSamples + c.chunkSamples;
    std::vector<float> piece(static_cast<std::size_t>(span + c.contextSamples));
    auto* target = static_cast<float*>(framed->data);
    for (std::int64_t chunk = first; chunk < first + count; ++chunk) {
        const std::int64_t start = chunk * c.chunkSamples - c.contextSamples;
        for (std::int64_t i = 0; i < span; ++i) {
            const std::int64_t j = start + i;
            piece[static_cast<std::size_t>(i)] =
                j >= 0 && j < samples ? audio[static_cast<std::size_t>(j)] : 0.0f;
        }
        for (std::int64_t i = 0; i < c.contextSamples; ++i)
            piece[static_cast<std::size_t>(span + i)] = piece[static_cast<std::size_t>(span - 2 - i)];
        for (std::int64_t frame = 0; frame < frames; ++frame)
            target = std::copy_n(piece.data() + frame * c.hopLength, fft, target);
    }
    graph.compute(1);
    const auto* values = static_cast<const float*>(x->data);
    return {values, values + 4 * h * count};
}

std::vector<float> SpeechActivityNetwork::speechProbabilities(std::span<const float> audio) const {
    if (!std::all_of(audio.begin(), audio.end(), [](float v) { return std::isfinite(v); }))
        throw DiarithError::invalidConfiguration("The audio holds a value that is not finite");
    const auto samples = static_cast<std::int64_t>(audio.size());
    const std::int64_t chunks = (samples + config_.chunkSamples - 1) / config_.chunkSamples;
    const auto h = static_cast<std::size_t>(config_.hiddenWidth);
    const float* recurrent = dataOf(*file_, "lstm_cell.weight_hh");
    const float* output = dataOf(*file_, "final_conv.weight");
    const float outputBias = dataOf(*file_, "final_conv.bias")[0];

    std::vector<float> probabilities;
    probabilities.reserve(static_cast<std::size_t>(chunks));
    std::vector<float> state(2 * h, 0.0f), gates(4 * h), scratch(4 * h), active(h);
    const auto blocks = static_cast<std::size_t>((chunks + kBlockChunks - 1) / kBlockChunks);
    const auto workers = static_cast<std::size_t>(threads_ - 1);
    velnote::platform::InOrderAhead<std::vector<float>> made(
        blocks, workers, 2 * workers, [&](std::size_t block) {
            const auto first = static_cast<std::int64_t>(block) * kBlockChunks;
            return chunkFeatures(audio, first, std::min(kBlockChunks, chunks - first));
        });
    for (std::size_t block = 0; block < blocks; ++block) {
        const std::vector<float> features = made.take(block);
        const auto count = static_cast<std::int64_t>(features.size() / (4 * h));
        for (std::int64_t chunk = 0; chunk < count; ++chunk) {
            const float* input = features.data() + static_cast<std::size_t>(chunk) * 4 * h;
            for (std::size_t k = 0; k < 4 * h; ++k)
                gates[k] = input[k] + ml::dotProduct(recurrent + k * h, state.data(), h);
            lstmCellStep(gates.data(), state.data(), state.data() + h, scratch.data(), h, false);
            for (std::size_t k = 0; k < h; ++k)
                active[k] = std::max(state[k], 0.0f);
            const float logit = outputBias + ml::dotProduct(output, active.data(), h);
            probabilities.push_back(1.0f / (1.0f + std::exp(-logit)));
        }
    }
    return probabilities;
}

} // namespace diarith
