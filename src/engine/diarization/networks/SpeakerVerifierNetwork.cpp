#include "engine/diarization/networks/SpeakerVerifierNetwork.h"

#include "engine/diarization/DiarithError.h"
#include "engine/diarization/networks/NetworkFiles.h"
#include "engine/diarization/networks/SpeakerEncoderNetwork.h"
#include "engine/diarization/networks/VerifierFrames.h"
#include "engine/diarization/networks/VerifierLayers.h"
#include "platform/concurrency/OnThreads.h"
#include "platform/ml/model/ModelFile.h"
#include "platform/ml/networks/GgmlSupport.h"
#include "platform/ml/networks/Graph.h"
#include "platform/ml/networks/SpectralBasis.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <string>

namespace diarith {

namespace ml = velnote::platform::ml;
using Config = ml::SpeakerVerifierConfig;

namespace {

// ggml's tiled matrix kernels take inner lengths and row counts in whole multiples of 16 (and 4);
// every kernel, bias and activation here is padded with zero channels to them.
std::int64_t tiled(std::int64_t n) {
    return (n + 15) / 16 * 16;
}

constexpr double kFloorDecibels = 80.0;
// Frames whose mel powers are computed in one graph on one thread (about 1.7 MB of samples).
constexpr std::int64_t kPowerBlockFrames = 1024;
constexpr double kBatchNormEpsilon = 1e-5;

void requireFiniteAudio(std::span<const float> audio) {
    if (!std::all_of(audio.begin(), audio.end(), [](float v) { return std::isfinite(v); }))
        throw DiarithError::invalidConfiguration("The audio holds a value that is not finite");
}

// The MFCC frames of one window's mel powers ([frames][mels]): decibels floored 80 dB under the
// window's loudest, through the DCT ([coefficients][mels]), less the window's mean frame.
void windowMfcc(const float* power, std::int64_t frames, std::int64_t mels, const std::vector<double>& dct,
                std::int64_t coefficients, float* out) {
    std::vector<double> decibels(static_cast<std::size_t>(mels * frames));
    for (std::size_t i = 0; i < decibels.size(); ++i)
        decibels[i] = 10.0 * std::log10(std::max(static_cast<double>(power[i]), 1e-10));
    const double floor = *std::max_element(decibels.begin(), decibels.end()) - kFloorDecibels;
    std::vector<double> values(static_cast<std::size_t>(coefficients * frames));
    std::vector<double> mean(static_cast<std::size_t>(coefficients), 0.0);
    for (std::int64_t t = 0; t < frames; ++t) {
        for (std::int64_t k = 0; k < coefficients; ++k) {
            double sum = 0.0;
            for (std::int64_t m = 0; m < mels; ++m)
                sum += dct[static_cast<std::size_t>(k * mels + m)] *
                       std::max(decibels[static_cast<std::size_t>(t * mels + m)], floor);
            values[static_cast<std::size_t>(t * coefficients + k)] = sum;
            mean[static_cast<std::size_t>(k)] += sum / static_cast<double>(frames);
        }
    }
    for (std::size_t i = 0; i < values.size(); ++i)
        out[i] = static_cast<float>(values[i] - mean[i % static_cast<std::size_t>(coefficients)]);
}

// windowMfcc of every window: src[0] the powers [mels, frames, windows]; userdata the DCT.
void mfccNode(ggml_tensor* dst, int ith, int nth, void* userdata) {
    const ml::NodeRun run;
    const ggml_tensor* bands = dst->src[0];
    const std::int64_t windows = bands->ne[2], each = (windows + nth - 1) / nth;
    for (std::int64_t w = ith * each; w < std::min(windows, (ith + 1) * each); ++w)
        windowMfcc(reinterpret_cast<const float*>(static_cast<const char*>(bands->data) + w * bands->nb[2]),
                   bands->ne[1], bands->ne[0], *static_cast<const std::vector<double>*>(userdata), dst->ne[0],
                   reinterpret_cast<float*>(static_cast<char*>(dst->data) + w * dst->nb[2]));
}

void fillHammingDftBasis(float* basis, int n, int bins, std::int64_t stride) {
    for (int k = 0; k < bins; ++k) {
        for (int t = 0; t < n; ++t) {
            const double window = 0.54 - 0.46 * std::cos(2.0 * std::numbers::pi * t / n);
            const double angle =
                2.0 * std::numbers::pi * static_cast<double>((static_cast<std::int64_t>(k) * t) % n) / n;
            basis[k * stride + t] = static_cast<float>(window * std::cos(angle));
            basis[(k + bins) * stride + t] = static_cast<float>(-window * std::sin(angle));
        }
    }
}

std::vector<double> orthonormalDct(int coefficients, int mels) {
    std::vector<double> dct(static_cast<std::size_t>(coefficients) * mels);
    for (int k = 0; k < coefficients; ++k) {
        const double scale = std::sqrt((k == 0 ? 1.0 : 2.0) / mels);
        for (int m = 0; m < mels; ++m)
            dct[static_cast<std::size_t>(k * mels + m)] =
                scale * std::cos(std::numbers::pi / mels * (m + 0.5) * k);
    }
    return dct;
}

ggml_tensor* relu(ggml_context* ctx, ggml_tensor* x) {
    return ggml_relu_inplace(ctx, x);
}

// x as a matrix of its channels by every position.
ggml_tensor* flat(ggml_context* ctx, ggml_tensor* x) {
    return ggml_reshape_2d(ctx, x, x->ne[0], ggml_nelements(x) / x->ne[0]);
}

std::string stageBlockName(int stage, int block) {
    return "layer" + std::to_string(stage + 1) + "." + std::to_string(block) + ".";
}

} // namespace

struct SpeakerVerifierNetwork::Layer {
    ggml_tensor* weight = nullptr; // [inputs padded, outputs padded]
    ggml_tensor* bias = nullptr;   // [outputs padded], or none
    std::int64_t inputs = 0, outputs = 0;
};

struct SpeakerVerifierNetwork::Block {
    int stride = 1;
    bool first = false; // a stage's first block: splits apart, the last one pooled
    std::int64_t split = 0;
    Layer reduce, expand, squeeze, excite, downsample;
    std::vector<Layer> splits;
};

namespace {

// A layer's weights ([outputs][groups × part]) copied into a padded constant: each of `groups`
// runs of inputs padded to a multiple of 16, the outputs too, zeros between. A 3 × 3 kernel's
// inputs ([channels][3][3]) are turned to [3][3][channels], as verifier::columns3x3 lays them out.
void copyPadded(ggml_tensor* target, const float* weights, std::int64_t outputs, std::int64_t inputs,
                std::int64_t groups, bool spatial) {
    std::memset(target->data, 0, ggml_nbytes(target));
    const std::int64_t part = inputs / groups, partPadded = tiled(part);
    auto* out = static_cast<float*>(target->data);
    for (std::int64_t o = 0; o < outputs; ++o) {
        float* row = out + o * target->ne[0];
        if (spatial) {
            const std::int64_t channels = inputs / 9;
            for (std::int64_t c = 0; c < channels; ++c) {
                for (std::int64_t k = 0; k < 9; ++k)
                    row[k * channels + c] = weights[o * inputs + c * 9 + k];
            }
            continue;
        }
        for (std::int64_t g = 0; g < groups; ++g)
            std::copy_n(weights + o * inputs + g * part, part, row + g * partPadded);
    }
}

} // namespace

std::shared_ptr<const SpeakerVerifierNetwork> SpeakerVerifierNetwork::load(const std::filesystem::path& file,
                                                                           int threads) {
    auto model = loadNetworkFile(file, ml::architectures::kSpeakerVerifier);
    return std::shared_ptr<const SpeakerVerifierNetwork>(
        new SpeakerVerifierNetwork(std::move(model), threads));
}

SpeakerVerifierNetwork::~SpeakerVerifierNetwork() = default;

SpeakerVerifierNetwork::SpeakerVerifierNetwork(std::shared_ptr<const ml::ModelFile> file, int threads)
    : file_(std::move(file)), config_(std::get<Config>(file_->config())),
      threads_(threads > 0 ? threads : ml::defaultThreadCount()),
      dct_(orthonormalDct(config_.mfccCount, config_.melCount)) {
    loadLayers();
}

std::int64_t SpeakerVerifierNetwork::frameLength() const {
    return tiled(config_.fftLength);
}

std::int64_t SpeakerVerifierNetwork::minimumSamples() const {
    return config_.fftLength;
}

void SpeakerVerifierNetwork::loadLayers() {
    struct Pending {
        Layer* layer;
        std::string name;
        std::int64_t groups;
    };
    std::vector<Pending> pending;
    constants_ = std::make_unique<ml::ConstantTensors>(2048);
    // `narrow`: outputs only ever read through a view of the real channels (the splits' 3 × 3
    // convolutions), padded to the multiple of 4 the tiled kernels need, not of 16.
    const auto declare = [&](Layer& layer, const std::string& name, std::int64_t outputs, std::int64_t inputs,
                             bool bias, std::int64_t groups = 1, bool narrow = false) {
        layer.inputs = inputs;
        layer.outputs = outputs;
        const std::int64_t rows = narrow ? (outputs + 3) / 4 * 4 : tiled(outputs);
        layer.weight = constants_->add(GGML_TYPE_F32, {groups * tiled(inputs / groups), rows});
        if (bias)
            layer.bias = constants_->add(GGML_TYPE_F32, {rows});
        pending.push_back({&layer, name, groups});
    };
    const std::int64_t bins = config_.frequencyBins(), stem = config_.stemWidth;
    basis_ = constants_->add(GGML_TYPE_F32, {frameLength(), tiled(2 * bins)});
    filters_ = constants_->add(GGML_TYPE_F32, {tiled(2 * bins), config_.melCount});
    stem_.resize(3);
    declare(stem_[0], "conv1.0", stem, 9, true);
    declare(stem_[1], "conv1.3", stem, 9 * stem, true);
    declare(stem_[2], "conv1.6", stem, 9 * stem, true);
    std::size_t count = 0;
    for (int blocks : config_.stageBlocks)
        count += static_cast<std::size_t>(blocks);
    blocks_.resize(count); // before any is declared: `pending` holds pointers into them
    std::size_t index = 0;
    for (int stage = 0; stage < Config::kStages; ++stage) {
        for (int b = 0; b < config_.stageBlocks[stage]; ++b) {
            Block& block = blocks_[index++];
            const std::string name = stageBlockName(stage, b);
            const std::int64_t split = config_.splitWidth(stage), output = config_.outputWidth(stage);
            block.stride = b == 0 ? config_.stride(stage) : 1;
            block.first = b == 0;
            block.split = split;
            const std::int64_t input = b == 0 ? config_.inputWidth(stage) : output;
            declare(block.reduce, name + "conv1", split * config_.scale, input, true);
            block.splits.resize(static_cast<std::size_t>(config_.scale - 1));
            for (int i = 0; i + 1 < config_.scale; ++i)
                declare(block.splits[static_cast<std::size_t>(i)], name + "convs." + std::to_string(i), split,
                        9 * split, true, 1, true);
            declare(block.expand, name + "conv3", output, split * config_.scale, true);
            declare(block.squeeze, name + "se.fc.0", config_.squeezeWidth(stage), output, false);
            declare(block.excite, name + "se.fc.2", output, config_.squeezeWidth(stage), false);
            if (b == 0 && config_.hasDownsample(stage))
                declare(block.downsample, name + "downsample.1", output, input, true);
        }
    }
    const std::int64_t channels = config_.outputWidth(Config::kStages - 1);
    attention_ = std::make_unique<Layer>();
    attentionOut_ = std::make_unique<Layer>();
    projection_ = std::make_unique<Layer>();
    declare(*attention_, "stats_pooling.attention.0", config_.attentionWidth, channels, true);
    declare(*attentionOut_, "stats_pooling.attention.3", channels, config_.attentionWidth, true);
    declare(*projection_, "projection.fc", config_.embeddingLength, 2 * channels, true, 2);
    attentionScale_ = constants_->add(GGML_TYPE_F32, {tiled(config_.attentionWidth)});
    attentionShift_ = constants_->add(GGML_TYPE_F32, {tiled(config_.attentionWidth)});
    constants_->allocate();

    std::memset(basis_->data, 0, ggml_nbytes(basis_));
    std::memset(filters_->data, 0, ggml_nbytes(filters_));
    fillHammingDftBasis(static_cast<float*>(basis_->data), config_.fftLength, static_cast<int>(bins),
                        basis_->ne[0]);
    ml::fillDoubledFilters(static_cast<float*>(filters_->data), dataOf(*file_, "mel_filters"),
                           config_.melCount, static_cast<int>(bins), filters_->ne[0]);
    for (const auto& [layer, name, groups] : pending) {
        const bool spatial = file_->tensor(name + ".weight")->ne[0] == 3; // [3, 3, in, out]
        copyPadded(layer->weight, dataOf(*file_, name + ".weight"), layer->outputs, layer->inputs, groups,
                   spatial);
        if (layer->bias != nullptr) {
            std::memset(layer->bias->data, 0, ggml_nbytes(layer->bias));
            std::copy_n(dataOf(*file_, name + ".bias"), layer->outputs,
                        static_cast<float*>(layer->bias->data));
        }
    }
    const std::string norm = "stats_pooling.attention.2.";
    auto* scale = static_cast<float*>(attentionScale_->data);
    auto* shift = static_cast<float*>(attentionShift_->data);
    std::fill_n(scale, attentionScale_->ne[0], 0.0f);
    std::fill_n(shift, attentionShift_->ne[0], 0.0f);
    for (int i = 0; i < config_.attentionWidth; ++i) {
        const double s =
            dataOf(*file_, norm + "weight")[i] /
            std::sqrt(static_cast<double>(dataOf(*file_, norm + "running_var")[i]) + kBatchNormEpsilon);
        scale[i] = static_cast<float>(s);
        shift[i] = static_cast<float>(dataOf(*file_, norm + "bias")[i] -
                                      dataOf(*file_, norm + "running_mean")[i] * s);
    }
}

namespace {

// The layer over `columns`, its bias added, then ReLU where `rectified`.
ggml_tensor* apply(ggml_context* ctx, const ggml_tensor* weight, const ggml_tensor* bias,
                   ggml_tensor* columns, bool rectified = false) {
    ggml_tensor* out = ggml_mul_mat(ctx, const_cast<ggml_tensor*>(weight), flat(ctx, columns));
    if (rectified)
        out = verifier::biasRelu(ctx, out, const_cast<ggml_tensor*>(bias));
    else if (bias != nullptr)
        out = ggml_add_inplace(ctx, out, const_cast<ggml_tensor*>(bias));
    return ggml_reshape_4d(ctx, out, out->ne[0], columns->ne[1], columns->ne[2], columns->ne[3]);
}

// The first `channels` channels of x.
ggml_tensor* channelsOf(ggml_context* ctx, ggml_tensor* x, std::int64_t first, std::int64_t channels) {
    return ggml_view_4d(ctx, x, channels, x->ne[1], x->ne[2], x->ne[3], x->nb[1], x->nb[2], x->nb[3],
                        static_cast<std::size_t>(first) * x->nb[0]);
}

} // namespace

ggml_tensor* SpeakerVerifierNetwork::blockOf(ggml_context* ctx, ggml_tensor* x, const Block& block) const {
    const auto conv = [&](const Layer& layer, ggml_tensor* columns, bool rectified = false) {
        return apply(ctx, layer.weight, layer.bias, columns, rectified);
    };
    ggml_tensor* reduced = conv(block.reduce, x, true);
    std::vector<ggml_tensor*> parts;
    ggml_tensor* previous = nullptr;
    for (std::size_t i = 0; i < block.splits.size(); ++i) {
        ggml_tensor* part = channelsOf(ctx, reduced, static_cast<std::int64_t>(i) * block.split, block.split);
        ggml_tensor* columns = verifier::columns3x3(ctx, part, block.first ? nullptr : previous, block.stride,
                                                    block.splits[i].weight->ne[0]);
        previous = channelsOf(ctx, conv(block.splits[i], columns, true), 0, block.split);
        parts.push_back(previous);
    }
    ggml_tensor* last =
        channelsOf(ctx, reduced, static_cast<std::int64_t>(block.splits.size()) * block.split, block.split);
    parts.push_back(block.first ? verifier::averagePool3x3(ctx, last, block.stride) : last);
    ggml_tensor* joined = verifier::joinChannels(ctx, parts, block.expand.weight->ne[0]);
    ggml_tensor* out = conv(block.expand, joined);

    ggml_tensor* squeezed =
        relu(ctx, ggml_mul_mat(ctx, block.squeeze.weight, verifier::positionMean(ctx, out)));
    ggml_tensor* gate = ggml_sigmoid_inplace(ctx, ggml_mul_mat(ctx, block.excite.weight, squeezed));
    ggml_tensor* residual = x;
    if (block.downsample.weight != nullptr)
        residual =
            conv(block.downsample, block.stride > 1 ? verifier::ceilAveragePool(ctx, x, block.stride) : x);
    return verifier::excite(ctx, out, gate, residual);
}

ggml_tensor* SpeakerVerifierNetwork::networkOf(ggml_context* ctx, ggml_tensor* mfcc) const {
    // [1 channel, coefficients, frames, windows]
    ggml_tensor* x = ggml_reshape_4d(ctx, mfcc, 1, mfcc->ne[0], mfcc->ne[1], mfcc->ne[2]);
    for (const Layer& layer : stem_) {
        ggml_tensor* columns = verifier::columns3x3(ctx, channelsOf(ctx, x, 0, layer.inputs / 9), nullptr, 1,
                                                    layer.weight->ne[0]);
        x = apply(ctx, layer.weight, layer.bias, columns, true);
    }
    x = verifier::maxPool(ctx, x);
    for (const Block& block : blocks_)
        x = blockOf(ctx, x, block);

    ggml_tensor* frames = verifier::frequencyMean(ctx, x); // [channels, time, windows]
    ggml_tensor* hidden =
        relu(ctx, ggml_add_inplace(ctx, ggml_mul_mat(ctx, attention_->weight, flat(ctx, frames)),
                                   attention_->bias));
    hidden = ggml_add_inplace(ctx, ggml_mul_inplace(ctx, hidden, attentionScale_), attentionShift_);
    ggml_tensor* logits =
        ggml_add_inplace(ctx, ggml_mul_mat(ctx, attentionOut_->weight, hidden), attentionOut_->bias);
    logits = ggml_reshape_3d(ctx, logits, logits->ne[0], frames->ne[1], frames->ne[2]);
    ggml_tensor* statistics = verifier::attentiveStatistics(ctx, frames, logits);
    return ggml_add_inplace(ctx, ggml_mul_mat(ctx, projection_->weight, statistics), projection_->bias);
}

ggml_tensor* SpeakerVerifierNetwork::mfccOf(ggml_context* ctx, ggml_tensor* bands) const {
    ggml_tensor* args[1] = {bands};
    return ggml_custom_4d(ctx, GGML_TYPE_F32, config_.mfccCount, bands->ne[1], bands->ne[2], 1, args, 1,
                          mfccNode, GGML_N_TASKS_MAX, const_cast<std::vector<double>*>(&dct_));
}

std::vector<float> SpeakerVerifierNetwork::bandPowers(std::span<const float> audio,
                                                      const verifier::WindowFrames& plan, int threads) const {
    const auto& frames = plan.frames();
    const auto mels = static_cast<std::size_t>(config_.melCount);
    std::vector<float> powers(frames.size() * mels);
    const auto count = static_cast<std::int64_t>(frames.size());
    const auto blocks = static_cast<std::size_t>((count + kPowerBlockFrames - 1) / kPowerBlockFrames);
    velnote::platform::onThreads(
        blocks, static_cast<std::size_t>(threads), [&](std::size_t block, std::size_t) {
            const std::int64_t first = static_cast<std::int64_t>(block) * kPowerBlockFrames;
            const std::int64_t rows = std::min(kPowerBlockFrames, count - first);
            ml::Graph graph(16);
            ggml_context* ctx = graph.context();
            ggml_tensor* framed = graph.input(GGML_TYPE_F32, {frameLength(), rows});
            ggml_tensor* bands =
                ggml_mul_mat(ctx, filters_, ggml_sqr(ctx, ggml_mul_mat(ctx, basis_, framed)));
            graph.output(bands);
            graph.allocate();
            auto* target = static_cast<float*>(framed->data);
            for (std::int64_t i = first; i < first + rows; ++i, target += frameLength()) {
                const auto& frame = frames[static_cast<std::size_t>(i)];
                std::fill_n(target, frameLength(), 0.0f);
                if (frame.to > frame.from)
                    std::copy(audio.begin() + frame.from, audio.begin() + frame.to,
                              target + (frame.from - frame.first));
            }
            graph.compute(1);
            const auto* values = static_cast<const float*>(bands->data);
            std::copy_n(values, rows * config_.melCount, powers.begin() + first * config_.melCount);
        });
    return powers;
}

std::vector<float> SpeakerVerifierNetwork::mfccFrames(std::span<const float> audio) const {
    requireFiniteAudio(audio);
    if (audio.empty())
        return {};
    const std::int64_t start = 0;
    const verifier::WindowFrames plan({&start, 1}, static_cast<std::int64_t>(audio.size()), config_.fftLength,
                                      config_.hopLength);
    const std::vector<float> powers = bandPowers(audio, plan, threads_);
    const std::int64_t frames = plan.framesPerWindow();
    std::vector<float> mfcc(static_cast<std::size_t>(frames * config_.mfccCount));
    windowMfcc(powers.data(), frames, config_.melCount, dct_, config_.mfccCount, mfcc.data());
    return mfcc;
}

std::vector<float> SpeakerVerifierNetwork::embed(std::span<const float> audio) const {
    const std::int64_t start = 0;
    requireFiniteAudio(audio);
    if (static_cast<std::int64_t>(audio.size()) < minimumSamples())
        throw DiarithError::invalidConfiguration("The audio is shorter than one frame of " +
                                                 std::to_string(minimumSamples()) + " samples");
    std::vector<float> out(static_cast<std::size_t>(config_.embeddingLength));
    const verifier::WindowFrames plan({&start, 1}, static_cast<std::int64_t>(audio.size()), config_.fftLength,
                                      config_.hopLength);
    embedBatch(bandPowers(audio, plan, threads_), plan, 0, 1, out.data(), threads_);
    return out;
}

std::vector<float> SpeakerVerifierNetwork::embedWindows(std::span<const float> audio,
                                                        std::span<const std::int64_t> starts,
                                                        std::int64_t windowSamples) const {
    requireFiniteAudio(audio);
    if (windowSamples == 0)
        windowSamples = config_.windowSamples;
    if (windowSamples < minimumSamples())
        throw DiarithError::invalidConfiguration("A window must hold at least one frame of " +
                                                 std::to_string(minimumSamples()) + " samples");
    const auto n = static_cast<std::int64_t>(audio.size());
    for (std::int64_t start : starts) {
        if (start < 0 || start > n - windowSamples)
            throw DiarithError::invalidConfiguration("A window starting at sample " + std::to_string(start) +
                                                     " does not lie within the " + std::to_string(n) +
                                                     " samples");
    }
    const auto e = static_cast<std::size_t>(config_.embeddingLength);
    std::vector<float> out(starts.size() * e);
    const verifier::WindowFrames plan(starts, windowSamples, config_.fftLength, config_.hopLength);
    const std::vector<float> powers = bandPowers(audio, plan, threads_);
    // Each batch is one graph on one thread, the batches side by side: their nodes are many and
    // small, and ggml's threads meeting at a barrier after each would wait more than they compute.
    const std::size_t batches = (starts.size() + kBatchWindows - 1) / kBatchWindows;
    velnote::platform::onThreads(batches, static_cast<std::size_t>(threads_),
                                 [&](std::size_t i, std::size_t) {
                                     const std::size_t first = i * kBatchWindows;
                                     const std::size_t count = std::min(kBatchWindows, starts.size() - first);
                                     embedBatch(powers, plan, first, count, out.data() + first * e, 1);
                                 });
    return out;
}

void SpeakerVerifierNetwork::embedBatch(std::span<const float> powers, const verifier::WindowFrames& plan,
                                        std::size_t first, std::size_t count, float* out, int threads) const {
    const auto windows = static_cast<std::int64_t>(count);
    const std::int64_t frames = plan.framesPerWindow(), mels = config_.melCount;
    ml::Graph graph(8192);
    ggml_tensor* bands = graph.input(GGML_TYPE_F32, {mels, frames, windows});
    ggml_tensor* embeddings = networkOf(graph.context(), mfccOf(graph.context(), bands));
    graph.output(embeddings);
    graph.allocate();
    auto* target = static_cast<float*>(bands->data);
    for (std::size_t w = first; w < first + count; ++w) {
        for (std::int64_t t = 0; t < frames; ++t)
            target = std::copy_n(powers.begin() + plan.row(w, t) * mels, mels, target);
    }
    graph.compute(threads);
    const auto e = static_cast<std::size_t>(config_.embeddingLength);
    for (std::int64_t w = 0; w < windows; ++w) {
        const auto* values = reinterpret_cast<const float*>(static_cast<const char*>(embeddings->data) +
                                                            w * embeddings->nb[1]);
        const std::vector<float> normalized = l2Normalized({values, values + e});
        std::copy(normalized.begin(), normalized.end(), out + static_cast<std::size_t>(w) * e);
    }
}

} // namespace diarith
