#include "engine/diarization/networks/VerifierLayers.h"

#include "platform/ml/networks/Graph.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

namespace diarith::verifier {

namespace {

namespace ml = velnote::platform::ml;
using Index = std::int64_t;

// The channels of one position; every tensor here holds them side by side.
float* rowOf(const ggml_tensor* t, Index f, Index time, Index w) {
    return reinterpret_cast<float*>(static_cast<char*>(t->data) + f * t->nb[1] + time * t->nb[2] +
                                    w * t->nb[3]);
}

// This thread's share [first, last) of `count` items.
std::pair<Index, Index> share(Index count, int ith, int nth) {
    const Index each = (count + nth - 1) / nth;
    return {std::min(count, ith * each), std::min(count, (ith + 1) * each)};
}

int strideOf(void* userdata) {
    return static_cast<int>(reinterpret_cast<std::intptr_t>(userdata));
}

void* asUserdata(int value) {
    return reinterpret_cast<void*>(static_cast<std::intptr_t>(value));
}

Index pooledLength(Index length, int kernel, int stride, int padding) {
    return (length + 2 * padding - kernel) / stride + 1;
}

// Calls each(row, f, t, w) for this thread's share of dst's positions.
template <class F> void forPositions(ggml_tensor* dst, int ith, int nth, F&& each) {
    const Index width = dst->ne[1], frames = dst->ne[2];
    const auto [first, last] = share(width * frames * dst->ne[3], ith, nth);
    for (Index p = first; p < last; ++p)
        each(rowOf(dst, p % width, p / width % frames, p / (width * frames)), p % width, p / width % frames,
             p / (width * frames));
}

void columnsNode(ggml_tensor* dst, int ith, int nth, void* userdata) {
    const ml::NodeRun run;
    const ggml_tensor* x = dst->src[0];
    const ggml_tensor* y = dst->src[1];
    const int stride = strideOf(userdata);
    const Index channels = x->ne[0], width = x->ne[1], frames = x->ne[2];
    // Neighbours side by side in x's rows are side by side in a column too: one copy for each row
    // of three, away from the edges.
    const bool rows =
        y == nullptr && stride == 1 && x->nb[1] == static_cast<std::size_t>(channels) * sizeof(float);
    forPositions(dst, ith, nth, [&](float* out, Index f, Index t, Index w) {
        if (rows && f > 0 && f + 1 < width) {
            for (int dt = 0; dt < 3; ++dt) {
                const Index ti = t - 1 + dt;
                float* target = out + dt * 3 * channels;
                if (ti < 0 || ti >= frames)
                    std::fill_n(target, 3 * channels, 0.0f);
                else
                    std::copy_n(rowOf(x, f - 1, ti, w), 3 * channels, target);
            }
            std::fill(out + 9 * channels, out + dst->ne[0], 0.0f);
            return;
        }
        for (int dt = 0; dt < 3; ++dt) {
            const Index ti = t * stride - 1 + dt;
            for (int df = 0; df < 3; ++df) {
                const Index fi = f * stride - 1 + df;
                float* target = out + (dt * 3 + df) * channels;
                if (ti < 0 || ti >= frames || fi < 0 || fi >= width) {
                    std::fill_n(target, channels, 0.0f);
                    continue;
                }
                const float* in = rowOf(x, fi, ti, w);
                if (y == nullptr) {
                    std::copy_n(in, channels, target);
                } else {
                    const float* __restrict more = rowOf(y, fi, ti, w);
                    float* __restrict sum = target;
                    for (Index c = 0; c < channels; ++c)
                        sum[c] = in[c] + more[c];
                }
            }
        }
        std::fill(out + 9 * channels, out + dst->ne[0], 0.0f);
    });
}

void biasReluNode(ggml_tensor* dst, int ith, int nth, void*) {
    const ml::NodeRun run;
    const ggml_tensor* x = dst->src[0];
    const float* __restrict bias = static_cast<const float*>(dst->src[1]->data);
    const Index channels = dst->ne[0], rows = ggml_nelements(dst) / channels;
    const auto [first, last] = share(rows, ith, nth);
    for (Index r = first; r < last; ++r) {
        const float* __restrict in =
            reinterpret_cast<const float*>(static_cast<const char*>(x->data) + r * x->nb[1]);
        float* __restrict out = reinterpret_cast<float*>(static_cast<char*>(dst->data) + r * dst->nb[1]);
        for (Index c = 0; c < channels; ++c) {
            const float v = in[c] + bias[c];
            out[c] = v > 0.0f ? v : 0.0f;
        }
    }
}

// Pools each window of `kernel` cells at `stride` (padding 1 for the 3 × 3 pools, none for the
// ceil-mode one) into `take` per channel, then `finish` with the count of real cells.
template <class Take, class Finish>
void poolInto(ggml_tensor* dst, int ith, int nth, int kernel, int stride, int padding, float start, Take take,
              Finish finish) {
    const ggml_tensor* x = dst->src[0];
    const Index channels = x->ne[0], width = x->ne[1], frames = x->ne[2];
    std::vector<float> sums(static_cast<std::size_t>(channels));
    forPositions(dst, ith, nth, [&](float* out, Index f, Index t, Index w) {
        std::fill(sums.begin(), sums.end(), start);
        int cells = 0;
        for (Index ti = t * stride - padding; ti < t * stride - padding + kernel; ++ti) {
            for (Index fi = f * stride - padding; fi < f * stride - padding + kernel; ++fi) {
                if (ti < 0 || ti >= frames || fi < 0 || fi >= width)
                    continue;
                ++cells;
                const float* in = rowOf(x, fi, ti, w);
                for (Index c = 0; c < channels; ++c)
                    sums[static_cast<std::size_t>(c)] = take(sums[static_cast<std::size_t>(c)], in[c]);
            }
        }
        for (Index c = 0; c < channels; ++c)
            out[c] = finish(sums[static_cast<std::size_t>(c)], cells);
    });
}

void maxPoolNode(ggml_tensor* dst, int ith, int nth, void*) {
    const ml::NodeRun run;
    poolInto(
        dst, ith, nth, 3, 2, 1, -std::numeric_limits<float>::infinity(),
        [](float a, float b) { return std::max(a, b); }, [](float v, int) { return v; });
}

void averagePoolNode(ggml_tensor* dst, int ith, int nth, void* userdata) {
    const ml::NodeRun run;
    poolInto(
        dst, ith, nth, 3, strideOf(userdata), 1, 0.0f, [](float a, float b) { return a + b; },
        [](float v, int) { return v / 9.0f; });
}

void ceilPoolNode(ggml_tensor* dst, int ith, int nth, void* userdata) {
    const ml::NodeRun run;
    const int size = strideOf(userdata);
    poolInto(
        dst, ith, nth, size, size, 0, 0.0f, [](float a, float b) { return a + b; },
        [](float v, int cells) { return v / static_cast<float>(std::max(cells, 1)); });
}

void joinNode(ggml_tensor* dst, int ith, int nth, void*) {
    const ml::NodeRun run;
    forPositions(dst, ith, nth, [&](float* out, Index f, Index t, Index w) {
        float* target = out;
        for (int i = 0; i < GGML_MAX_SRC && dst->src[i] != nullptr; ++i) {
            const ggml_tensor* part = dst->src[i];
            target = std::copy_n(rowOf(part, f, t, w), part->ne[0], target);
        }
        std::fill(target, out + dst->ne[0], 0.0f);
    });
}

void positionMeanNode(ggml_tensor* dst, int ith, int nth, void*) {
    const ml::NodeRun run;
    const ggml_tensor* x = dst->src[0];
    const Index channels = x->ne[0], positions = x->ne[1] * x->ne[2];
    const auto [first, last] = share(x->ne[3], ith, nth);
    for (Index w = first; w < last; ++w) {
        float* out = rowOf(dst, w, 0, 0);
        std::vector<double> sums(static_cast<std::size_t>(channels), 0.0);
        for (Index p = 0; p < positions; ++p) {
            const float* row = rowOf(x, p % x->ne[1], p / x->ne[1], w);
            for (Index c = 0; c < channels; ++c)
                sums[static_cast<std::size_t>(c)] += row[c];
        }
        for (Index c = 0; c < channels; ++c)
            out[c] = static_cast<float>(sums[static_cast<std::size_t>(c)] / static_cast<double>(positions));
    }
}

void exciteNode(ggml_tensor* dst, int ith, int nth, void*) {
    const ml::NodeRun run;
    const ggml_tensor* x = dst->src[0];
    const ggml_tensor* gate = dst->src[1];
    const ggml_tensor* residual = dst->src[2];
    forPositions(dst, ith, nth, [&](float* out, Index f, Index t, Index w) {
        const float* __restrict in = rowOf(x, f, t, w);
        const float* __restrict scale = rowOf(gate, w, 0, 0);
        const float* __restrict skip = rowOf(residual, f, t, w);
        float* __restrict target = out;
        for (Index c = 0; c < dst->ne[0]; ++c) {
            const float v = in[c] * scale[c] + skip[c];
            target[c] = v > 0.0f ? v : 0.0f;
        }
    });
}

void frequencyMeanNode(ggml_tensor* dst, int ith, int nth, void*) {
    const ml::NodeRun run;
    const ggml_tensor* x = dst->src[0];
    const Index channels = x->ne[0], width = x->ne[1], frames = x->ne[2];
    const auto [first, last] = share(frames * x->ne[3], ith, nth);
    for (Index p = first; p < last; ++p) {
        float* out = rowOf(dst, p % frames, p / frames, 0);
        std::fill_n(out, channels, 0.0f);
        for (Index f = 0; f < width; ++f) {
            const float* row = rowOf(x, f, p % frames, p / frames);
            for (Index c = 0; c < channels; ++c)
                out[c] += row[c];
        }
        for (Index c = 0; c < channels; ++c)
            out[c] /= static_cast<float>(width);
    }
}

void statisticsNode(ggml_tensor* dst, int ith, int nth, void*) {
    const ml::NodeRun run;
    const ggml_tensor* x = dst->src[0];
    const ggml_tensor* logits = dst->src[1];
    const Index channels = x->ne[0], frames = x->ne[1];
    const auto [first, last] = share(x->ne[2], ith, nth);
    for (Index w = first; w < last; ++w) {
        float* out = rowOf(dst, w, 0, 0);
        for (Index c = 0; c < channels; ++c) {
            float top = -std::numeric_limits<float>::infinity();
            for (Index t = 0; t < frames; ++t)
                top = std::max(top, rowOf(logits, t, w, 0)[c]);
            double total = 0.0, mean = 0.0, square = 0.0;
            for (Index t = 0; t < frames; ++t) {
                const double weight = std::exp(static_cast<double>(rowOf(logits, t, w, 0)[c] - top));
                const double v = rowOf(x, t, w, 0)[c];
                total += weight;
                mean += weight * v;
                square += weight * v * v;
            }
            mean /= total;
            out[c] = static_cast<float>(mean);
            out[channels + c] = static_cast<float>(std::sqrt(std::max(square / total - mean * mean, 1e-5)));
        }
    }
}

ggml_tensor* custom(ggml_context* ctx, std::initializer_list<Index> ne, std::span<ggml_tensor* const> args,
                    ggml_custom_op_t node, void* userdata = nullptr) {
    const Index* e = ne.begin();
    std::vector<ggml_tensor*> sources(args.begin(), args.end());
    return ggml_custom_4d(ctx, GGML_TYPE_F32, e[0], e[1], e[2], e[3], sources.data(),
                          static_cast<int>(sources.size()), node, GGML_N_TASKS_MAX, userdata);
}

} // namespace

ggml_tensor* columns3x3(ggml_context* ctx, ggml_tensor* x, ggml_tensor* y, int stride, long padded) {
    ggml_tensor* args[2] = {x, y};
    return custom(
        ctx, {padded, pooledLength(x->ne[1], 3, stride, 1), pooledLength(x->ne[2], 3, stride, 1), x->ne[3]},
        {args, y != nullptr ? 2u : 1u}, columnsNode, asUserdata(stride));
}

ggml_tensor* biasRelu(ggml_context* ctx, ggml_tensor* x, ggml_tensor* bias) {
    ggml_tensor* args[2] = {x, bias};
    return custom(ctx, {x->ne[0], x->ne[1], 1, 1}, args, biasReluNode);
}

ggml_tensor* maxPool(ggml_context* ctx, ggml_tensor* x) {
    ggml_tensor* args[1] = {x};
    return custom(ctx, {x->ne[0], pooledLength(x->ne[1], 3, 2, 1), pooledLength(x->ne[2], 3, 2, 1), x->ne[3]},
                  args, maxPoolNode);
}

ggml_tensor* averagePool3x3(ggml_context* ctx, ggml_tensor* x, int stride) {
    ggml_tensor* args[1] = {x};
    return custom(
        ctx, {x->ne[0], pooledLength(x->ne[1], 3, stride, 1), pooledLength(x->ne[2], 3, stride, 1), x->ne[3]},
        args, averagePoolNode, asUserdata(stride));
}

ggml_tensor* ceilAveragePool(ggml_context* ctx, ggml_tensor* x, int size) {
    ggml_tensor* args[1] = {x};
    const auto cells = [size](Index n) { return (n + size - 1) / size; };
    return custom(ctx, {x->ne[0], cells(x->ne[1]), cells(x->ne[2]), x->ne[3]}, args, ceilPoolNode,
                  asUserdata(size));
}

ggml_tensor* joinChannels(ggml_context* ctx, std::span<ggml_tensor* const> parts, long padded) {
    const ggml_tensor* first = parts.front();
    return custom(ctx, {padded, first->ne[1], first->ne[2], first->ne[3]}, parts, joinNode);
}

ggml_tensor* positionMean(ggml_context* ctx, ggml_tensor* x) {
    ggml_tensor* args[1] = {x};
    return custom(ctx, {x->ne[0], x->ne[3], 1, 1}, args, positionMeanNode);
}

ggml_tensor* excite(ggml_context* ctx, ggml_tensor* x, ggml_tensor* gate, ggml_tensor* residual) {
    ggml_tensor* args[3] = {x, gate, residual};
    return custom(ctx, {x->ne[0], x->ne[1], x->ne[2], x->ne[3]}, args, exciteNode);
}

ggml_tensor* frequencyMean(ggml_context* ctx, ggml_tensor* x) {
    ggml_tensor* args[1] = {x};
    return custom(ctx, {x->ne[0], x->ne[2], x->ne[3], 1}, args, frequencyMeanNode);
}

ggml_tensor* attentiveStatistics(ggml_context* ctx, ggml_tensor* x, ggml_tensor* logits) {
    ggml_tensor* args[2] = {x, logits};
    return custom(ctx, {2 * x->ne[0], x->ne[2], 1, 1}, args, statisticsNode);
}

} // namespace diarith::verifier
