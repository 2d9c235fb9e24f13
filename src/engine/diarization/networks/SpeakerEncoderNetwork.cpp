#include "engine/diarization/networks/SpeakerEncoderNetwork.h"

#include "engine/diarization/DiarithError.h"
#include "engine/diarization/networks/LstmCell.h"
#include "engine/diarization/networks/NetworkFiles.h"
#include "platform/concurrency/OnThreads.h"
#include "platform/ml/kernels/VectorKernels.h"
#include "platform/ml/model/ModelFile.h"
#include "platform/ml/networks/GgmlSupport.h"
#include "platform/ml/networks/Graph.h"
#include "platform/ml/networks/SpectralBasis.h"

#include <algorithm>
#include <cmath>

namespace diarith {

namespace ml = velnote::platform::ml;

namespace {

// Mel frames computed in one graph on one thread (about 2 MB of framed samples), the blocks side by
// side: one graph on every thread ended each of its few large nodes in a barrier of all, and on a
// busy machine ran slower than on two.
constexpr std::int64_t kMelBlockFrames = 1024;

float* column(const ggml_tensor* t, std::int64_t b, std::int64_t plane = 0) {
    return reinterpret_cast<float*>(static_cast<char*>(t->data) + b * t->nb[1] + plane * t->nb[2]);
}

// One LSTM step over every column of a batch: src[0] the gates [4H, B], src[1] (absent on the
// first step) the previous state; dst the new state [H, B, 2], every h, then every c, so that the
// next products take the h as one contiguous matrix (strided, they missed ggml's tiled kernels).
void lstmNode(ggml_tensor* dst, int ith, int nth, void*) {
    const ml::NodeRun run;
    const ggml_tensor* gates = dst->src[0];
    const ggml_tensor* previous = dst->src[1];
    const auto width = static_cast<std::size_t>(dst->ne[0]);
    const std::int64_t columns = dst->ne[1];
    const std::int64_t share = (columns + nth - 1) / nth;
    std::vector<float> scratch(4 * width);
    for (std::int64_t b = ith * share; b < std::min(columns, (ith + 1) * share); ++b) {
        float* h = column(dst, b, 0);
        float* c = column(dst, b, 1);
        if (previous != nullptr) {
            std::copy_n(column(previous, b, 0), width, h);
            std::copy_n(column(previous, b, 1), width, c);
        }
        lstmCellStep(column(gates, b), h, c, scratch.data(), width, previous == nullptr);
    }
}

ggml_tensor* hiddenOf(ggml_context* ctx, ggml_tensor* state) {
    return ggml_view_2d(ctx, state, state->ne[0], state->ne[1], state->nb[1], 0);
}

// The mel filters with each frequency bin's weight multiplied by the line's response.
std::vector<float> lineFilters(const float* filters, const ml::SpeakerEncoderConfig& config) {
    const auto bins = static_cast<std::size_t>(config.frequencyBins());
    std::vector<float> out(filters, filters + static_cast<std::size_t>(config.melCount) * bins);
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] *= static_cast<float>(telephoneLinePower(
            static_cast<double>(i % bins) * SpeakerEncoderNetwork::kSampleRate / config.fftLength));
    return out;
}

void requireFinite(std::span<const float> values, const char* what) {
    if (!std::all_of(values.begin(), values.end(), [](float v) { return std::isfinite(v); }))
        throw DiarithError::invalidConfiguration(std::string(what) + " holds a value that is not finite");
}

} // namespace

double telephoneLinePower(double hertz) {
    constexpr double kLow = 300.0, kHigh = 3400.0;
    if (hertz <= 0.0)
        return 0.0;
    return 1.0 / (1.0 + std::pow(kLow / hertz, 8)) / (1.0 + std::pow(hertz / kHigh, 8));
}

std::vector<float> l2Normalized(std::vector<float> v) {
    double sum = 0;
    for (float x : v)
        sum += static_cast<double>(x) * x;
    if (sum > 0) {
        const auto scale = static_cast<float>(1.0 / std::sqrt(sum));
        for (float& x : v)
            x *= scale;
    }
    return v;
}

std::shared_ptr<const SpeakerEncoderNetwork> SpeakerEncoderNetwork::load(const std::filesystem::path& file,
                                                                         int threads) {
    auto model = loadNetworkFile(file, ml::architectures::kSpeakerEncoder);
    return std::shared_ptr<const SpeakerEncoderNetwork>(new SpeakerEncoderNetwork(std::move(model), threads));
}

SpeakerEncoderNetwork::SpeakerEncoderNetwork(std::shared_ptr<const ml::ModelFile> file, int threads)
    : file_(std::move(file)), config_(std::get<ml::SpeakerEncoderConfig>(file_->config())),
      threads_(threads > 0 ? threads : ml::defaultThreadCount()),
      spectral_(std::make_unique<ml::SpectralConstants>(config_.fftLength, config_.frequencyBins(),
                                                        config_.melCount, dataOf(*file_, "mel_filters"))),
      constants_(std::make_unique<ml::ConstantTensors>(static_cast<std::size_t>(config_.layerCount) + 1)) {
    const float* filters = dataOf(*file_, "mel_filters");
    const std::vector<float> line = lineFilters(filters, config_);
    line_ = std::make_unique<ml::SpectralConstants>(config_.fftLength, config_.frequencyBins(),
                                                    config_.melCount, line.data());
    const auto bins = static_cast<std::size_t>(config_.frequencyBins());
    for (std::size_t band = 0; band < static_cast<std::size_t>(config_.melCount); ++band) {
        double whole = 0.0, passed = 0.0;
        for (std::size_t k = band * bins; k < (band + 1) * bins; ++k) {
            whole += filters[k];
            passed += line[k];
        }
        lineShares_.push_back(whole > 0.0 ? static_cast<float>(passed / whole) : 0.0f);
    }
    const std::int64_t gates = 4 * static_cast<std::int64_t>(config_.hiddenWidth);
    for (int layer = 0; layer < config_.layerCount; ++layer)
        biases_.push_back(constants_->add(GGML_TYPE_F32, {gates}));
    // The first layer's input weights with their rows padded by zeros to whole multiples of 16:
    // ggml's tiled products take no other inner lengths, and 40 bands went dot product by dot product.
    const std::int64_t bands = config_.melCount;
    inputWeights_ = constants_->add(GGML_TYPE_F32, {paddedBands(), gates});
    constants_->allocate();
    const float* weights = dataOf(*file_, "lstm.weight_ih_l0");
    auto* padded = static_cast<float*>(inputWeights_->data);
    for (std::int64_t row = 0; row < gates; ++row) {
        std::copy_n(weights + row * bands, bands, padded + row * paddedBands());
        std::fill(padded + row * paddedBands() + bands, padded + (row + 1) * paddedBands(), 0.0f);
    }
    for (int layer = 0; layer < config_.layerCount; ++layer) {
        const std::string n = std::to_string(layer);
        const float* ih = dataOf(*file_, "lstm.bias_ih_l" + n);
        const float* hh = dataOf(*file_, "lstm.bias_hh_l" + n);
        auto* target = static_cast<float*>(biases_[static_cast<std::size_t>(layer)]->data);
        for (std::int64_t k = 0; k < gates; ++k)
            target[k] = ih[k] + hh[k];
    }
}

SpeakerEncoderNetwork::~SpeakerEncoderNetwork() = default;

std::vector<float> SpeakerEncoderNetwork::melFrames(std::span<const float> audio, Band band) const {
    return melFramesOn(audio, band, threads_);
}

std::vector<std::vector<float>>
SpeakerEncoderNetwork::melFramesOfWindows(std::span<const std::span<const float>> windows, Band band) const {
    std::vector<std::vector<float>> mel(windows.size());
    velnote::platform::onThreads(
        windows.size(), static_cast<std::size_t>(threads_),
        [&](std::size_t w, std::size_t) { mel[w] = melFramesOn(windows[w], band, 1); });
    return mel;
}

std::vector<float> SpeakerEncoderNetwork::melFramesOn(std::span<const float> audio, Band band,
                                                      int threads) const {
    requireFinite(audio, "The audio");
    const ml::SpectralConstants& spectral = band == Band::telephoneLine ? *line_ : *spectral_;
    if (audio.empty())
        return {};
    const auto n = static_cast<std::int64_t>(audio.size());
    const std::int64_t frames = 1 + n / config_.hopLength;
    const std::int64_t half = config_.fftLength / 2;
    const std::int64_t frameLength = spectral.frameLength();
    // Centred frames: the signal reflected at both ends (zeros where even that runs out).
    const auto sample = [&](std::int64_t i) {
        if (i < 0)
            i = -i;
        if (i >= n)
            i = 2 * (n - 1) - i;
        return i >= 0 && i < n ? audio[static_cast<std::size_t>(i)] : 0.0f;
    };
    std::vector<float> mel(static_cast<std::size_t>(frames * config_.melCount));
    const auto blocks = static_cast<std::size_t>((frames + kMelBlockFrames - 1) / kMelBlockFrames);
    velnote::platform::onThreads(
        blocks, static_cast<std::size_t>(threads), [&](std::size_t block, std::size_t) {
            const std::int64_t first = static_cast<std::int64_t>(block) * kMelBlockFrames;
            const std::int64_t count = std::min(kMelBlockFrames, frames - first);
            ml::Graph graph(16);
            ggml_context* ctx = graph.context();
            ggml_tensor* framed = graph.input(GGML_TYPE_F32, {frameLength, count});
            ggml_tensor* power = ggml_sqr(ctx, ggml_mul_mat(ctx, spectral.basis(), framed));
            ggml_tensor* bands = ggml_mul_mat(ctx, spectral.filters(), power); // [M, count]
            graph.output(bands);
            graph.allocate();
            auto* target = static_cast<float*>(framed->data);
            for (std::int64_t t = first; t < first + count; ++t) {
                const std::int64_t start = t * config_.hopLength - half;
                for (std::int64_t k = 0; k < config_.fftLength; ++k)
                    *target++ = sample(start + k);
                target = std::fill_n(target, frameLength - config_.fftLength, 0.0f);
            }
            graph.compute(1);
            const auto* values = static_cast<const float*>(bands->data);
            // A power is never negative; the products' rounding may leave -0 or a hair below it.
            std::transform(values, values + count * config_.melCount,
                           mel.begin() + static_cast<std::ptrdiff_t>(first * config_.melCount),
                           [](float v) { return std::max(v, 0.0f); });
        });
    return mel;
}

std::vector<float> SpeakerEncoderNetwork::embedWindows(std::span<const float> mel,
                                                       std::span<const std::int64_t> starts,
                                                       std::int64_t windowFrames) const {
    const auto m = static_cast<std::size_t>(config_.melCount);
    if (mel.size() % m != 0)
        throw DiarithError::invalidConfiguration("The mel frames are not whole rows of " + std::to_string(m) +
                                                 " values");
    requireFinite(mel, "The mel frames");
    const auto frames = static_cast<std::int64_t>(mel.size() / m);
    if (windowFrames == 0)
        windowFrames = config_.windowFrames;
    if (windowFrames < 1)
        throw DiarithError::invalidConfiguration("A window must hold at least one frame");
    for (std::int64_t start : starts) {
        if (start < 0 || start > frames - windowFrames)
            throw DiarithError::invalidConfiguration("A window starting at frame " + std::to_string(start) +
                                                     " does not lie within the " + std::to_string(frames) +
                                                     " mel frames");
    }
    const auto e = static_cast<std::size_t>(config_.embeddingLength);
    std::vector<float> out(starts.size() * e);
    // Each batch is one graph computed on one thread, the batches side by side: the LSTM's nodes
    // are thousands of small products, and ggml's threads meeting at a barrier after each of them
    // spent more time waiting than computing (far more on a busy machine).
    const std::size_t workers = std::max<std::size_t>(1, static_cast<std::size_t>(threads_));
    const std::size_t batch =
        std::clamp<std::size_t>((starts.size() + workers - 1) / workers, kMinBatchWindows, kBatchWindows);
    const std::size_t batches = (starts.size() + batch - 1) / batch;
    velnote::platform::onThreads(batches, workers, [&](std::size_t i, std::size_t) {
        const std::size_t first = i * batch;
        const std::size_t count = std::min(batch, starts.size() - first);
        embedBatch(mel.data(), starts.subspan(first, count), windowFrames, out.data() + first * e);
    });
    return out;
}

void SpeakerEncoderNetwork::embedBatch(const float* mel, std::span<const std::int64_t> starts, std::int64_t t,
                                       float* out) const {
    const std::int64_t m = config_.melCount, h = config_.hiddenWidth;
    const auto b = static_cast<std::int64_t>(starts.size());
    const int layers = config_.layerCount;
    ml::Graph graph(64 + static_cast<std::size_t>(t * layers * 12));
    ggml_context* ctx = graph.context();
    const std::int64_t pm = paddedBands();
    ggml_tensor* x = graph.input(GGML_TYPE_F32, {pm, b, t}); // frame-major: one [M, B] slice per step
    std::vector<ggml_tensor*> state(static_cast<std::size_t>(layers), nullptr);
    for (std::int64_t step = 0; step < t; ++step) {
        ggml_tensor* below = ggml_view_2d(ctx, x, pm, b, x->nb[1], static_cast<std::size_t>(step) * x->nb[2]);
        for (int layer = 0; layer < layers; ++layer) {
            const std::string n = std::to_string(layer);
            const auto l = static_cast<std::size_t>(layer);
            ggml_tensor* gates =
                ggml_mul_mat(ctx, layer == 0 ? inputWeights_ : file_->tensor("lstm.weight_ih_l" + n), below);
            if (state[l] != nullptr)
                gates = ggml_add(
                    ctx, gates,
                    ggml_mul_mat(ctx, file_->tensor("lstm.weight_hh_l" + n), hiddenOf(ctx, state[l])));
            gates = ggml_add(ctx, gates, biases_[l]);
            ggml_tensor* args[2] = {gates, state[l]};
            state[l] = ggml_custom_4d(ctx, GGML_TYPE_F32, h, b, 2, 1, args, state[l] ? 2 : 1, lstmNode,
                                      GGML_N_TASKS_MAX, nullptr);
            below = hiddenOf(ctx, state[l]);
        }
    }
    ggml_tensor* last = state.back();
    graph.output(last);
    graph.allocate();

    auto* target = static_cast<float*>(x->data);
    for (std::int64_t step = 0; step < t; ++step) {
        for (std::int64_t start : starts) {
            target = std::copy_n(mel + (start + step) * m, m, target);
            target = std::fill_n(target, pm - m, 0.0f);
        }
    }
    graph.compute(1);

    const float* weight = dataOf(*file_, "linear.weight");
    const float* bias = dataOf(*file_, "linear.bias");
    const auto e = static_cast<std::size_t>(config_.embeddingLength);
    for (std::int64_t w = 0; w < b; ++w) {
        const float* hidden = column(last, w);
        std::vector<float> embedding(e);
        for (std::size_t k = 0; k < e; ++k)
            embedding[k] = std::max(0.0f, bias[k] + ml::dotProduct(weight + k * static_cast<std::size_t>(h),
                                                                   hidden, static_cast<std::size_t>(h)));
        embedding = l2Normalized(std::move(embedding));
        std::copy(embedding.begin(), embedding.end(), out + static_cast<std::size_t>(w) * e);
    }
}

std::vector<float> SpeakerEncoderNetwork::embed(std::span<const float> window) const {
    if (window.size() !=
        static_cast<std::size_t>(config_.windowFrames) * static_cast<std::size_t>(config_.melCount))
        throw DiarithError::invalidConfiguration("A window must hold " +
                                                 std::to_string(config_.windowFrames) + " frames of " +
                                                 std::to_string(config_.melCount) + " mel bands");
    const std::int64_t start = 0;
    return embedWindows(window, {&start, 1});
}

std::vector<float> SpeakerEncoderNetwork::embedSpeech(std::span<const float> audio, int stepFrames) const {
    if (stepFrames < 1)
        throw DiarithError::invalidConfiguration("The step between windows must be at least one frame");
    std::vector<float> mel = melFrames(audio);
    if (mel.empty())
        return {};
    const auto m = static_cast<std::size_t>(config_.melCount);
    const std::int64_t w = config_.windowFrames;
    auto frames = static_cast<std::int64_t>(mel.size() / m);
    if (frames < w) {
        mel.resize(static_cast<std::size_t>(w) * m, 0.0f);
        frames = w;
    }
    std::vector<std::int64_t> starts;
    for (std::int64_t start = 0; start + w <= frames; start += stepFrames)
        starts.push_back(start);
    if (starts.back() + w < frames)
        starts.push_back(frames - w);
    const std::vector<float> embeddings = embedWindows(mel, starts);
    const auto e = static_cast<std::size_t>(config_.embeddingLength);
    std::vector<float> mean(e, 0.0f);
    for (std::size_t i = 0; i < embeddings.size(); ++i)
        mean[i % e] += embeddings[i];
    return l2Normalized(std::move(mean));
}

} // namespace diarith
