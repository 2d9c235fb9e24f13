// The speech networks at base size on the CPU. The encoder pass is measured beside the matrix
// products of its weights alone (BF16 where the processor has BF16 dot products and F16 elsewhere,
// through ggml; F32 activations; the same shapes; on AVX2 the loader holds them in eight bits,
// whose product BM_EightBitProduct puts beside the F16 one): their throughput sets the bound, the
// time the pass's whole arithmetic (attention included) would take at that throughput. The goal is a pass
// within 1.3 times the bound: the `bound_ratio` counter. BM_EncoderProducts puts the products our runtime
// takes for those weights beside ggml's own (ggml_mul_mat) on the same shapes, in alternating passes of one
// run: `ratio` is our time over ggml's (goal: at most 1.2). BM_EncoderPass's `speedup` on 2 threads is its
// time over the time on 8 (goal: at least 3). BM_LoneStep's `over_2_threads`: a lone decoder step's time on 8
// threads over its time on 2, for every size, on the machine as it is and with every processor busy (goal: at
// most 1), beside the threads the step offered 8 ran on and the processors other processes left idle.
// BM_EncoderPassSideBySide: the encoder pass on 2 threads and on 8 in turn, on the machine as it is and
// with every processor busy, with the threads each ran on and the operations per processor-second each
// way. Run with --benchmark_filter to pick one; VELNOTE_KERNEL_PATH=avx2 measures our AVX2 path on a
// processor with wider units. The installed ggml is built for the processor that built it: `make bench` runs
// this program again with ggml's libraries built held to AVX2 (by `scripts/install-deps ggml-avx2`)
// in LD_PRELOAD, where the libraries' run path does not outrank them; the `path` line says which ran.

#include "KernelPath.h"
#include "MachineSlowdown.h"
#include "ProcessorLimit.h"
#include "platform/ml/generator/ModelGenerator.h"
#include "platform/ml/kernels/EightBitProduct.h"
#include "platform/ml/kernels/TileProduct.h"
#include "platform/ml/kernels/VectorProduct.h"
#include "platform/ml/model/Model.h"
#include "platform/ml/model/ModelFile.h"
#include "platform/ml/networks/GgmlSupport.h"
#include "platform/ml/networks/Graph.h"
#include "platform/ml/networks/Network.h"
#include "platform/ml/networks/ProcessorLoad.h"
#include "support/TempDir.h"

#include <atomic>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <ggml-alloc.h>
#include <ggml-backend.h>
#include <ggml-cpu.h>
#include <map>
#include <optional>
#include <pthread.h>
#include <sched.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace velnote::platform::ml;
using basalith::MultiArray;
using basalith::MultiArrayDataType;

const AudioEncoderConfig kEncoder{
    .melCount = 80, .contextLength = 1500, .width = 512, .headCount = 8, .layerCount = 6};
const TextDecoderConfig kDecoder{.vocabularySize = 51865,
                                 .contextLength = 448,
                                 .width = 512,
                                 .headCount = 8,
                                 .layerCount = 6,
                                 .audioContextLength = 1500,
                                 .kvCacheLength = 224,
                                 .alignmentHeads = {{3, 1}, {4, 2}, {5, 0}}};

// An encoder's and a decoder's model files, in a temporary folder that goes with this object.
class RandomModels {
  public:
    RandomModels(const AudioEncoderConfig& encoder, const TextDecoderConfig& decoder) {
        writeRandomModel(folder_.path() / "AudioEncoder.mlmodelc", encoder, 1);
        writeRandomModel(folder_.path() / "TextDecoder.mlmodelc", decoder, 1);
    }
    const fs::path& folder() const { return folder_.path(); }

  private:
    velnote::testing::TempDir folder_;
};

// The base-size model files, written once per run.
const fs::path& modelFolder() {
    static const RandomModels models(kEncoder, kDecoder);
    return models.folder();
}

MultiArray filled(std::vector<std::int64_t> shape, MultiArrayDataType type) {
    MultiArray array(std::move(shape), type);
    if (type == MultiArrayDataType::float16) {
        auto* v = array.dataAs<basalith::Float16>();
        for (std::int64_t i = 0; i < array.count(); ++i)
            v[i] = static_cast<basalith::Float16>(std::sin(0.01 * static_cast<double>(i)));
    }
    return array;
}

// Floating-point operations of one encoder pass in its weight products, and in all its products
// (attention scores and weighted sums added).
// Seconds per iteration of `work` over the benchmark's loop, after one untimed run.
template <class Work> double secondsPerIteration(benchmark::State& state, Work work) {
    work();
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state)
        work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() /
           static_cast<double>(state.iterations());
}

double encoderWeightFlops() {
    const double d = kEncoder.width, frames = kEncoder.contextLength, mels = kEncoder.melCount;
    const double conv = 2.0 * (mels * 3 * d * 2 * frames + d * 3 * d * frames);
    return conv + kEncoder.layerCount * 2.0 * (4 * d * d * frames + 2 * 4 * d * d * frames);
}
double encoderFlops() {
    const double d = kEncoder.width, frames = kEncoder.contextLength;
    return encoderWeightFlops() + kEncoder.layerCount * 2.0 * 2 * frames * frames * d;
}

// Weight-product throughput measured by BM_EncoderMatmulBound, by thread count, in FLOP/s.
std::map<int, double>& boundThroughput() {
    static std::map<int, double> measured;
    return measured;
}

void BM_EncoderPass(benchmark::State& state) {
    const auto model = Model::load(modelFolder() / "AudioEncoder.mlmodelc", basalith::ComputeUnits::all,
                                   {.threads = static_cast<int>(state.range(0))});
    const FeatureMap inputs{
        {"melspectrogram_features", filled({1, 80, 1, 3000}, MultiArrayDataType::float16)}};
    const double seconds =
        secondsPerIteration(state, [&] { benchmark::DoNotOptimize(model->predict(inputs)); });
    state.counters["GFLOPS"] = encoderFlops() * 1e-9 / seconds;
    state.counters["threads_used"] = lastComputeThreads(); // the runtime's choice, by the idle processors
    static std::map<int, double> passSeconds;
    passSeconds[static_cast<int>(state.range(0))] = seconds;
    if (const auto widest = passSeconds.find(8); widest != passSeconds.end() && state.range(0) < 8)
        state.counters["speedup"] = seconds / widest->second;
    if (auto found = boundThroughput().find(static_cast<int>(state.range(0)));
        found != boundThroughput().end()) {
        const double boundSeconds = encoderFlops() / found->second;
        state.counters["bound_ms"] = boundSeconds * 1e3;
        state.counters["bound_ratio"] = seconds / boundSeconds;
    }
}

// Only the encoder's matrix products, with the same shapes and types, in one graph.
void BM_EncoderMatmulBound(benchmark::State& state) {
    const std::int64_t d = kEncoder.width, frames = kEncoder.contextLength, mels = kEncoder.melCount;
    const ggml_type held = holdsProductWeightsInBf16() ? GGML_TYPE_BF16 : GGML_TYPE_F16;
    ConstantTensors weights(8);
    ggml_tensor* conv1 = weights.add(GGML_TYPE_F16, {mels * 3, d});
    ggml_tensor* conv2 = weights.add(GGML_TYPE_F16, {d * 3, d});
    ggml_tensor* square = weights.add(held, {d, d});
    ggml_tensor* up = weights.add(held, {d, 4 * d});
    ggml_tensor* down = weights.add(held, {4 * d, d});
    weights.allocate();

    Graph graph(1024);
    ggml_context* ctx = graph.context();
    ggml_tensor* melColumns = graph.input(GGML_TYPE_F32, {mels * 3, 2 * frames});
    ggml_tensor* convColumns = graph.input(GGML_TYPE_F32, {d * 3, frames});
    ggml_tensor* x = graph.input(GGML_TYPE_F32, {d, frames});
    ggml_tensor* hidden = graph.input(GGML_TYPE_F32, {4 * d, frames});
    graph.output(ggml_mul_mat(ctx, conv1, melColumns));
    graph.output(ggml_mul_mat(ctx, conv2, convColumns));
    for (int layer = 0; layer < kEncoder.layerCount; ++layer) {
        for (int projection = 0; projection < 4; ++projection)
            graph.output(ggml_mul_mat(ctx, square, x));
        graph.output(ggml_mul_mat(ctx, up, x));
        graph.output(ggml_mul_mat(ctx, down, hidden));
    }
    graph.allocate();
    const int threads = static_cast<int>(state.range(0));
    const double seconds = secondsPerIteration(state, [&] { graph.compute(threads); });
    boundThroughput()[threads] = encoderWeightFlops() / seconds;
    state.counters["GFLOPS"] = encoderWeightFlops() * 1e-9 / seconds;
}

// The processor time of this process so far, in seconds.
double processorTime() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
}

// The encoder layers' weight products (queries, keys, values, output, the two feed-forward
// matrices) through `linear`, as the encoder computes them, and through ggml_mul_mat, with the
// weights held as the loader holds them.
void BM_EncoderProducts(benchmark::State& state) {
    const std::int64_t d = kEncoder.width, frames = kEncoder.contextLength;
    const ggml_type held = holdsProductWeightsInBf16() ? GGML_TYPE_BF16 : GGML_TYPE_F16;
    ConstantTensors weights(4);
    ggml_tensor* square = weights.add(held, {d, d});
    ggml_tensor* up = weights.add(held, {d, 4 * d});
    ggml_tensor* down = weights.add(held, {4 * d, d});
    weights.allocate();
    for (ggml_tensor* w : {square, up, down})
        std::memset(w->data, 0x1c, ggml_nbytes(w)); // small finite values in F16 and BF16 alike

    const auto build = [&](Graph& graph, bool ours) {
        ggml_context* ctx = graph.context();
        ggml_tensor* x = graph.input(GGML_TYPE_F32, {d, frames});
        ggml_tensor* hidden = graph.input(GGML_TYPE_F32, {4 * d, frames});
        const auto product = [&](ggml_tensor* w, ggml_tensor* in) {
            graph.output(ours ? linear(ctx, in, w, nullptr) : ggml_mul_mat(ctx, w, in));
        };
        for (int layer = 0; layer < kEncoder.layerCount; ++layer) {
            for (int projection = 0; projection < 4; ++projection)
                product(square, x);
            product(up, x);
            product(down, hidden);
        }
        graph.allocate();
        for (ggml_tensor* in : {x, hidden}) {
            std::vector<float> values(static_cast<std::size_t>(ggml_nelements(in)));
            for (std::size_t i = 0; i < values.size(); ++i)
                values[i] = static_cast<float>(std::sin(0.01 * static_cast<double>(i)));
            Graph::set(in, values.data());
        }
    };
    Graph ours(1024), theirs(1024);
    build(ours, true);
    build(theirs, false);
    const int threads = static_cast<int>(state.range(0));
    ours.compute(threads);
    theirs.compute(threads);
    double oursSeconds = 0, theirSeconds = 0, oursProcessor = 0, theirProcessor = 0;
    const auto timed = [&](Graph& graph, double& seconds, double& processorSeconds) {
        const auto start = std::chrono::steady_clock::now();
        const double processorStart = processorTime();
        graph.compute(threads);
        processorSeconds += processorTime() - processorStart;
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    for (auto _ : state) {
        timed(ours, oursSeconds, oursProcessor);
        timed(theirs, theirSeconds, theirProcessor);
    }
    const double flops = kEncoder.layerCount * 2.0 * 12 * d * d * frames,
                 n = static_cast<double>(state.iterations());
    state.counters["ours_GFLOPS"] = flops * 1e-9 * n / oursSeconds;
    state.counters["ggml_GFLOPS"] = flops * 1e-9 * n / theirSeconds;
    state.counters["ratio"] = oursSeconds / theirSeconds;
    // On one thread the processor time is the work itself, whatever else the machine runs.
    if (threads == 1)
        state.counters["cpu_ratio"] = oursProcessor / theirProcessor;
}

// One encoder-sized product, a weight [k, n] times 1500 float columns, by shape (0: base's
// square, 1: base's feed-forward up, 2: medium's feed-forward up, 3: medium's down) and threads:
// our F16 product (`f16_GFLOPS`) against our 8-bit one (`eight_bit_GFLOPS`) and ggml's on the
// weight in 8-bit blocks, the activations quantised by ggml (`q8_0_GFLOPS`), in alternating passes
// of one run. `speedup`: the F16 product's time over the 8-bit one's.
void BM_EightBitProduct(benchmark::State& state) {
    static const std::pair<std::int64_t, std::int64_t> shapes[] = {
        {512, 512}, {512, 2048}, {1024, 4096}, {4096, 1024}};
    const auto [k, n] = shapes[state.range(0)];
    const std::int64_t m = kEncoder.contextLength;
    const int threads = static_cast<int>(state.range(1));
    if (!eightBitProductRuns()) {
        state.SkipWithError("the 8-bit product does not run here");
        return;
    }
    ConstantTensors weights(3);
    ggml_tensor* half = weights.add(GGML_TYPE_F16, {k, n});
    ggml_tensor* packed = weights.add(GGML_TYPE_I8, {packedRowBytes(k), n});
    ggml_tensor* blocks = weights.add(GGML_TYPE_Q8_0, {k, n});
    weights.allocate();
    std::vector<float> values(static_cast<std::size_t>(k * std::max(n, m)));
    for (std::size_t i = 0; i < values.size(); ++i)
        values[i] = static_cast<float>(0.05 * std::sin(0.37 * static_cast<double>(i)));
    ggml_fp32_to_fp16_row(values.data(), static_cast<ggml_fp16_t*>(half->data), k * n);
    for (std::int64_t first = 0; first < n; first += 16)
        packEightBitRows(values.data() + first * k, k,
                         static_cast<char*>(packed->data) + first * packed->nb[1]);
    ggml_quantize_chunk(GGML_TYPE_Q8_0, values.data(), blocks->data, 0, n, k, nullptr);
    const auto built = [&](Graph& graph, ggml_tensor* w) {
        ggml_tensor* x = graph.input(GGML_TYPE_F32, {k, m});
        graph.output(linear(graph.context(), x, w, nullptr));
        graph.allocate();
        Graph::set(x, values.data());
        graph.compute(threads);
    };
    Graph f16(16), eightBit(16), ggmlBlocks(16);
    built(f16, half);
    built(eightBit, packed);
    built(ggmlBlocks, blocks);
    double seconds[3] = {};
    for (auto _ : state) {
        int i = 0;
        for (Graph* graph : {&f16, &eightBit, &ggmlBlocks}) {
            const auto start = std::chrono::steady_clock::now();
            graph->compute(threads);
            seconds[i++] += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        }
    }
    const double flops = 2.0 * static_cast<double>(k * n * m) * static_cast<double>(state.iterations());
    state.counters["f16_GFLOPS"] = flops * 1e-9 / seconds[0];
    state.counters["eight_bit_GFLOPS"] = flops * 1e-9 / seconds[1];
    state.counters["q8_0_GFLOPS"] = flops * 1e-9 / seconds[2];
    state.counters["speedup"] = seconds[0] / seconds[1];
}

// The inputs of a decoder step in the middle of a window: the cross-attention of this encoder output
// is already cached, as it is for every token after a window's first.
FeatureMap middleStepInputs(const TextDecoderConfig& config) {
    const std::int64_t e = config.kvCacheWidth(), s = config.kvCacheLength;
    MultiArray update({1, s}, MultiArrayDataType::int32), padding({1, s}, MultiArrayDataType::float16);
    update.dataAs<std::int32_t>()[20] = 1;
    for (std::int64_t i = 21; i < s; ++i)
        padding.dataAs<basalith::Float16>()[i] = static_cast<basalith::Float16>(-10000.0f);
    return {{"input_ids", MultiArray::from({50364}, 1)},
            {"cache_length", MultiArray::from({20}, 1)},
            {"key_cache", filled({1, e, 1, s}, MultiArrayDataType::float16)},
            {"value_cache", filled({1, e, 1, s}, MultiArrayDataType::float16)},
            {"kv_cache_update_mask", update},
            {"encoder_output_embeds",
             filled({1, config.width, 1, config.audioContextLength}, MultiArrayDataType::float16)},
            {"decoder_key_padding_mask", padding}};
}

void BM_DecoderStep(benchmark::State& state) {
    const auto model = Model::load(modelFolder() / "TextDecoder.mlmodelc", basalith::ComputeUnits::all,
                                   {.threads = static_cast<int>(state.range(0))});
    const FeatureMap inputs = middleStepInputs(kDecoder);
    model->predict(inputs);
    for (auto _ : state)
        benchmark::DoNotOptimize(model->predict(inputs));
}

// The logits of a batch of decoder steps over the base model's token table, by columns (steps) in
// the batch and threads: `per_column_ms` shows what the columns share. The table is F16 on the AVX2
// unit (`tiles` 0) and BF16 on the tile unit (`tiles` 1), as the loader holds it on each path.
void BM_DecoderLogits(benchmark::State& state) {
    const std::int64_t columns = state.range(0), k = kDecoder.width;
    const int threads = static_cast<int>(state.range(1));
    const bool tiles = state.range(2) != 0;
    ConstantTensors weights(1);
    ggml_tensor* table = weights.add(tiles ? GGML_TYPE_BF16 : GGML_TYPE_F16, {k, kDecoder.vocabularySize});
    weights.allocate();
    std::memset(table->data, 0x1c, ggml_nbytes(table));
    Graph graph(16);
    ggml_tensor* x = graph.input(GGML_TYPE_F32, {k, columns});
    if (tiles ? !tileRowProductFits(table, x) : !vectorRowProductFits(table, x)) {
        state.SkipWithError(tiles ? "the tile unit does not run here"
                                  : "the AVX2 row product does not run here");
        return;
    }
    graph.output(tiles ? tileRowProduct(graph.context(), table, x)
                       : vectorRowProduct(graph.context(), table, x));
    graph.allocate();
    std::vector<float> values(static_cast<std::size_t>(k * columns));
    for (std::size_t i = 0; i < values.size(); ++i)
        values[i] = static_cast<float>(std::sin(0.01 * static_cast<double>(i)));
    Graph::set(x, values.data());
    const double seconds = secondsPerIteration(state, [&] { graph.compute(threads); });
    state.counters["per_column_ms"] = seconds * 1e3 / static_cast<double>(columns);
}

// A window's first step: the cross-attention keys and values of a new encoder output are
// computed too (five outputs in turn, one more than the decoder keeps).
void BM_DecoderFirstStep(benchmark::State& state) {
    const auto model = Model::load(modelFolder() / "TextDecoder.mlmodelc", basalith::ComputeUnits::all,
                                   {.threads = static_cast<int>(state.range(0))});
    const std::int64_t e = kDecoder.kvCacheWidth(), s = kDecoder.kvCacheLength;
    MultiArray update({1, s}, MultiArrayDataType::int32), padding({1, s}, MultiArrayDataType::float16);
    update.dataAs<std::int32_t>()[0] = 1;
    for (std::int64_t i = 1; i < s; ++i)
        padding.dataAs<basalith::Float16>()[i] = static_cast<basalith::Float16>(-10000.0f);
    FeatureMap inputs{{"input_ids", MultiArray::from({50258}, 1)},
                      {"cache_length", MultiArray::from({0}, 1)},
                      {"key_cache", MultiArray({1, e, 1, s}, MultiArrayDataType::float16)},
                      {"value_cache", MultiArray({1, e, 1, s}, MultiArrayDataType::float16)},
                      {"kv_cache_update_mask", update},
                      {"decoder_key_padding_mask", padding}};
    std::vector<MultiArray> encoded;
    for (int i = 0; i < 5; ++i) {
        encoded.push_back(filled({1, 512, 1, 1500}, MultiArrayDataType::float16));
        encoded.back().dataAs<basalith::Float16>()[0] = static_cast<basalith::Float16>(i);
    }
    std::size_t next = 0;
    for (auto _ : state) {
        inputs.insert_or_assign("encoder_output_embeds", encoded[next++ % encoded.size()]);
        benchmark::DoNotOptimize(model->predict(inputs));
    }
}

const AudioEncoderConfig kMediumEncoder{
    .melCount = 80, .contextLength = 1500, .width = 1024, .headCount = 16, .layerCount = 24};
const TextDecoderConfig kMediumDecoder{.vocabularySize = 51865,
                                       .contextLength = 448,
                                       .width = 1024,
                                       .headCount = 16,
                                       .layerCount = 24,
                                       .audioContextLength = 1500,
                                       .kvCacheLength = 224,
                                       .alignmentHeads = {{13, 15}, {15, 4}, {18, 9}, {22, 4}}};

// The medium-size model files, written once per run.
const fs::path& mediumFolder() {
    static const RandomModels models(kMediumEncoder, kMediumDecoder);
    return models.folder();
}

// Windows of a medium-size model, as a transcription computes them: `windows` encoder passes one
// after another, then each window's decoder steps (those of an average window of
// transcribe_bench's ten minutes: 2186 tokens over 31 windows of 19.6 s each, the first computing
// the cross-attention of its own encoder output) from a thread of its own, all at once, as the
// engine decodes its concurrent windows, so that the network batches the steps that meet. One
// window alone gives lone steps, the cost of a transcription's last window. The published medium
// checkpoint cannot be fetched here: its shapes with random weights, written by the runtime's
// generator, compute the same work. `rtf`: the windows' time over their audio (goal: at most 0.1
// on 8 AVX2-only processors with the engine's 16 windows); `encoder_s` and `decoder_s`: each
// phase's time per window; `cpu_rtf`: the processor time over the audio, which a busy machine does
// not blur (goal: at most 0.75 there), beside `all_processors_slowdown`, what every processor
// busy at once costs any work on this machine; `steps_per_batch`: the decoder steps computed together,
// on average. `encoder_load_s`: the encoder's load from a file the system has cached, its weights
// converted to the types they are held in.
void BM_MediumWindow(benchmark::State& state) {
    constexpr double kWindowSeconds = 609.2 / 31;
    constexpr int kSteps = 70;
    const ModelOptions options{.threads = static_cast<int>(state.range(0))};
    const auto windows = static_cast<std::size_t>(state.range(1));
    mediumFolder(); // written before the load is timed
    const auto loadStart = std::chrono::steady_clock::now();
    const auto encoder =
        Model::load(mediumFolder() / "AudioEncoder.mlmodelc", basalith::ComputeUnits::all, options);
    state.counters["encoder_load_s"] =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - loadStart).count();
    const auto decoder =
        Model::load(mediumFolder() / "TextDecoder.mlmodelc", basalith::ComputeUnits::all, options);
    // Each window's own audio, so that each has an encoder output, and cross-attention, of its own.
    std::vector<FeatureMap> mels(windows);
    for (std::size_t w = 0; w < windows; ++w) {
        MultiArray mel = filled({1, 80, 1, 3000}, MultiArrayDataType::float16);
        mel.dataAs<basalith::Float16>()[w] = static_cast<basalith::Float16>(2.0f);
        mels[w].insert_or_assign("melspectrogram_features", std::move(mel));
    }
    std::vector<FeatureMap> steps(windows, middleStepInputs(kMediumDecoder));
    double encoderSeconds = 0, decoderSeconds = 0, processor = 0;
    const DecoderBatches batchesBefore = decoderBatchesSoFar();
    for (auto _ : state) {
        const double processorStart = processorTime();
        const auto start = std::chrono::steady_clock::now();
        for (std::size_t w = 0; w < windows; ++w)
            steps[w].insert_or_assign("encoder_output_embeds",
                                      encoder->predict(mels[w]).at("encoder_output_embeds"));
        const auto encodedAt = std::chrono::steady_clock::now();
        {
            std::vector<std::jthread> decoding;
            for (std::size_t w = 0; w < windows; ++w)
                decoding.emplace_back([&, w] {
                    for (int i = 0; i < kSteps; ++i)
                        benchmark::DoNotOptimize(decoder->predict(steps[w]));
                });
        }
        const auto end = std::chrono::steady_clock::now();
        processor += processorTime() - processorStart;
        encoderSeconds += std::chrono::duration<double>(encodedAt - start).count();
        decoderSeconds += std::chrono::duration<double>(end - encodedAt).count();
    }
    const double perWindow = static_cast<double>(state.iterations()) * static_cast<double>(windows);
    state.counters["encoder_s"] = encoderSeconds / perWindow;
    state.counters["decoder_s"] = decoderSeconds / perWindow;
    state.counters["rtf"] = (encoderSeconds + decoderSeconds) / perWindow / kWindowSeconds;
    state.counters["cpu_rtf"] = processor / perWindow / kWindowSeconds;
    // Beside it, what every processor busy at once costs any work here (see allProcessorsSlowdown).
    state.counters["all_processors_slowdown"] = allProcessorsSlowdown();
    // How the decoder's figures were had: the steps its batches computed together, on average.
    const DecoderBatches batchesAfter = decoderBatchesSoFar();
    state.counters["steps_per_batch"] =
        static_cast<double>(batchesAfter.steps - batchesBefore.steps) /
        static_cast<double>(std::max<std::uint64_t>(1, batchesAfter.batches - batchesBefore.batches));
}

// A process spinning on each processor this process may run on while it lives: the competition a
// busy machine gives a computation's threads. Other processes, not threads of this one: the runtime
// counts its own processor time as its to share, and only other processes' time as the machine's load.
// Each in a session of its own, as another program's work would be: where the system schedules
// sessions as groups (autogroup), spinners left in this one took their share of this session's
// time, and more threads of ours took more of it back, so 8 threads looked faster than 2.
class BusyProcessors {
  public:
    BusyProcessors() {
        cpu_set_t allowed;
        sched_getaffinity(0, sizeof allowed, &allowed);
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
            if (!CPU_ISSET(cpu, &allowed))
                continue;
            const pid_t child = ::fork();
            if (child == 0) {
                ::setsid();
                cpu_set_t one;
                CPU_ZERO(&one);
                CPU_SET(cpu, &one);
                sched_setaffinity(0, sizeof one, &one);
                volatile std::uint64_t n = 0;
                for (;;)
                    n = n + 1;
            }
            if (child > 0)
                spinners_.push_back(child);
        }
        // The runtime reads the machine's load over a tenth of a second at a time.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    ~BusyProcessors() {
        for (const pid_t child : spinners_)
            ::kill(child, SIGKILL);
        for (const pid_t child : spinners_)
            ::waitpid(child, nullptr, 0);
    }
    BusyProcessors(const BusyProcessors&) = delete;
    BusyProcessors& operator=(const BusyProcessors&) = delete;

  private:
    std::vector<pid_t> spinners_;
};

// The decoder sizes a lone step is measured at, as the runtime's generator writes them: the
// published checkpoints' shapes (tiny, base, small, medium) with random weights.
struct DecoderSize {
    const char* name;
    TextDecoderConfig config;
};

TextDecoderConfig decoderOfWidth(std::int64_t width, int heads, int layers,
                                 std::vector<AlignmentHead> alignmentHeads) {
    TextDecoderConfig config = kDecoder;
    config.width = width;
    config.headCount = heads;
    config.layerCount = layers;
    config.alignmentHeads = std::move(alignmentHeads);
    return config;
}

const DecoderSize& decoderSize(std::int64_t index) {
    static const DecoderSize sizes[] = {{"tiny", decoderOfWidth(384, 6, 4, {{2, 2}, {3, 0}, {3, 4}})},
                                        {"base", kDecoder},
                                        {"small", decoderOfWidth(768, 12, 12, {{5, 3}, {8, 0}, {10, 7}})},
                                        {"medium", kMediumDecoder}};
    return sizes[index];
}

// The decoder file of a size, written once per run.
fs::path decoderFile(std::int64_t index) {
    if (index == 1)
        return modelFolder() / "TextDecoder.mlmodelc";
    if (index == 3)
        return mediumFolder() / "TextDecoder.mlmodelc";
    static std::map<std::int64_t, velnote::testing::TempDir> folders;
    auto [found, made] = folders.try_emplace(index);
    const fs::path file = found->second.path() / "TextDecoder.mlmodelc";
    if (made)
        writeRandomModel(file, decoderSize(index).config, 1);
    return file;
}

// A lone decoder step (one token of one window, as a transcription's last window and the live
// transcriber run it) of every size (0 tiny, 1 base, 2 small, 3 medium), on the machine as it is
// (0) and with a busy thread on every processor (1): on 2 threads and on 8 in turn, step by step,
// each first every other time, so that a change in the machine's load weighs on both alike. `over_2_threads`:
// the time on 8 threads over the time on 2 (goal: at most 1).
void BM_LoneStep(benchmark::State& state) {
    const DecoderSize& size = decoderSize(state.range(0));
    const bool busy = state.range(1) == 1;
    const auto loaded = [&](int threads) {
        return Model::load(decoderFile(state.range(0)), basalith::ComputeUnits::all, {.threads = threads});
    };
    const auto onTwo = loaded(2), onEight = loaded(8);
    const FeatureMap inputs = middleStepInputs(size.config);
    onTwo->predict(inputs);
    onEight->predict(inputs);
    std::optional<BusyProcessors> competition;
    if (busy)
        competition.emplace();
    double twoSeconds = 0, eightSeconds = 0;
    const auto timed = [&](const Model& model, double& seconds) {
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(model.predict(inputs));
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    double eightUsed = 0, idle = 0;
    bool twoFirst = true;
    for (auto _ : state) {
        if (twoFirst)
            timed(*onTwo, twoSeconds);
        timed(*onEight, eightSeconds);
        eightUsed += lastComputeThreads();
        idle += spareProcessorsNow();
        if (!twoFirst)
            timed(*onTwo, twoSeconds);
        twoFirst = !twoFirst;
    }
    const double n = static_cast<double>(state.iterations());
    state.SetLabel(std::string(size.name) + (busy ? ", busy processors" : ""));
    state.counters["2_threads_ms"] = twoSeconds * 1e3 / n;
    state.counters["8_threads_ms"] = eightSeconds * 1e3 / n;
    state.counters["over_2_threads"] = eightSeconds / twoSeconds;
    // How the figures were had: the threads the step offered 8 ran on (the rule's choice from the
    // processors other processes left idle), and those idle processors, on average.
    state.counters["8_threads_used"] = eightUsed / n;
    state.counters["idle_processors"] = idle / n;
}

// The encoder pass on 2 threads and on 8 in turn, each first every other time, so that a change in
// the machine's load weighs on both alike: on the machine as it is (0) and with a spinning process on
// every processor (1). `over_2_threads`: the time on 8 threads over the time on 2 (goal: at most 1
// with the processors busy, at most 1/3 on a quiet machine). `GFLOPS_per_processor_s`: the pass's
// operations over the processor time this process spent on them (every thread's, waiting included),
// each way: what the kernels and barriers make of a processor second, whatever share of the machine
// the load leaves.
void BM_EncoderPassSideBySide(benchmark::State& state) {
    const bool busy = state.range(0) == 1;
    const auto loaded = [](int threads) {
        return Model::load(modelFolder() / "AudioEncoder.mlmodelc", basalith::ComputeUnits::all,
                           {.threads = threads});
    };
    const auto onTwo = loaded(2), onEight = loaded(8);
    const FeatureMap inputs{
        {"melspectrogram_features", filled({1, 80, 1, 3000}, MultiArrayDataType::float16)}};
    onTwo->predict(inputs);
    onEight->predict(inputs);
    std::optional<BusyProcessors> competition;
    if (busy)
        competition.emplace();
    double seconds[2] = {}, processor[2] = {}, used[2] = {};
    const auto timed = [&](const Model& model, int way) {
        const double processorStart = processorTime();
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(model.predict(inputs));
        seconds[way] += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        processor[way] += processorTime() - processorStart;
        used[way] += lastComputeThreads();
    };
    bool twoFirst = true;
    for (auto _ : state) {
        if (twoFirst)
            timed(*onTwo, 0);
        timed(*onEight, 1);
        if (!twoFirst)
            timed(*onTwo, 0);
        twoFirst = !twoFirst;
    }
    const double n = static_cast<double>(state.iterations()), flops = encoderFlops() * n;
    state.SetLabel(busy ? "busy processors" : "as it is");
    state.counters["2_threads_ms"] = seconds[0] * 1e3 / n;
    state.counters["8_threads_ms"] = seconds[1] * 1e3 / n;
    state.counters["over_2_threads"] = seconds[1] / seconds[0];
    state.counters["2_threads_GFLOPS_per_processor_s"] = flops * 1e-9 / processor[0];
    state.counters["8_threads_GFLOPS_per_processor_s"] = flops * 1e-9 / processor[1];
    // The threads each pass ran on, as the runtime chose them.
    state.counters["2_threads_used"] = used[0] / n;
    state.counters["8_threads_used"] = used[1] / n;
}

BENCHMARK(BM_EncoderProducts)
    ->Arg(8)
    ->Arg(2)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2.0);
BENCHMARK(BM_EightBitProduct)
    ->ArgNames({"shape", "threads"})
    ->ArgsProduct({{0, 1, 2, 3}, {8, 2}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(1.0);
BENCHMARK(BM_EncoderMatmulBound)->Arg(8)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_EncoderPass)->Arg(8)->Arg(2)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_EncoderPassSideBySide)
    ->ArgName("busy")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(4.0);
BENCHMARK(BM_DecoderFirstStep)->Arg(8)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_MediumWindow)
    ->Args({8, 16})
    ->Args({8, 1})
    ->Args({1, 1})
    ->Unit(benchmark::kSecond)
    ->UseRealTime()
    ->Iterations(1);
BENCHMARK(BM_LoneStep)
    ->ArgNames({"size", "busy"})
    ->ArgsProduct({{0, 1, 2, 3}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2.0);
BENCHMARK(BM_DecoderLogits)
    ->ArgNames({"columns", "threads", "tiles"})
    ->ArgsProduct({{1, 3, 6, 16}, {1, 2, 8}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(1.0);
BENCHMARK(BM_DecoderStep)
    ->Arg(8)
    ->Arg(4)
    ->Arg(2)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2.0);

} // namespace

int main(int argc, char** argv) {
    velnote::platform::ml::startWithShortSpinningWorkers(argv);
    describeKernelPath();
    return runBenchmarks(argc, argv);
}
