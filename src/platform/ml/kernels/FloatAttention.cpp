#include "platform/ml/kernels/FloatAttention.h"

#include "platform/ml/kernels/VectorProduct.h"
#include "platform/ml/networks/Graph.h"

#include <algorithm>
#include <cmath>
#include <immintrin.h>
#include <vector>

namespace velnote::platform::ml {
namespace {

#define AVX2_TARGET __attribute__((target("avx2,fma")))

constexpr std::int64_t kHeadWidth = 64;
constexpr std::int64_t kPanel = 16;
constexpr std::int64_t kPanels = kHeadWidth / kPanel;
// Queries per work item, four steps of the panel products' six columns: their scores over a
// window of 1500 frames (144 KiB) stay in the second-level cache.
constexpr std::int64_t kQueries = 24;
constexpr int kColumns = 6;

std::int64_t paddedFrames(std::int64_t frames) {
    return (frames + kPanel - 1) / kPanel * kPanel;
}

const EncoderAttentionShape& shapeOf(void* data) {
    return *static_cast<const EncoderAttentionShape*>(data);
}

const float* rowOf(const ggml_tensor* t, std::int64_t frame) {
    return reinterpret_cast<const float*>(static_cast<const char*>(t->data) + frame * t->nb[1]);
}

float* headOf(const ggml_tensor* t, std::int64_t head) {
    return reinterpret_cast<float*>(static_cast<char*>(t->data) + head * t->nb[1]);
}

// Keys of one head as panels of 16 frames: for each channel, the 16 frames side by side. Frames
// past the window are zero.
void packKeys(ggml_tensor* dst, int ith, int nth, void* data) {
    const NodeRun run;
    const ggml_tensor* k = dst->src[0];
    const std::int64_t frames = k->ne[1], panels = paddedFrames(frames) / kPanel;
    for (std::int64_t item = ith; item < shapeOf(data).heads * panels; item += nth) {
        const std::int64_t head = item / panels, panel = item % panels;
        float* out = headOf(dst, head) + panel * kHeadWidth * kPanel;
        for (std::int64_t j = 0; j < kPanel; ++j) {
            const std::int64_t frame = panel * kPanel + j;
            const float* key = frame < frames ? rowOf(k, frame) + head * kHeadWidth : nullptr;
            for (std::int64_t c = 0; c < kHeadWidth; ++c)
                out[c * kPanel + j] = key ? key[c] : 0.0f;
        }
    }
}

// Values of one head as four panels of 16 channels, each holding every frame's 16 values in turn.
void packValues(ggml_tensor* dst, int ith, int nth, void* data) {
    const NodeRun run;
    if (ith == 0) // the attention's counter, the source after v
        resetCounters(dst, 1);
    const ggml_tensor* v = dst->src[0];
    const std::int64_t frames = v->ne[1];
    for (std::int64_t item = ith; item < shapeOf(data).heads * kPanels; item += nth) {
        const std::int64_t head = item / kPanels, panel = item % kPanels;
        float* out = headOf(dst, head) + panel * frames * kPanel;
        for (std::int64_t t = 0; t < frames; ++t)
            std::copy_n(rowOf(v, t) + head * kHeadWidth + panel * kPanel, kPanel, out + t * kPanel);
    }
}

// e^x for x ≤ 0: 2^n · e^r with |r| ≤ ln 2 / 2 and a degree-6 polynomial, within 2e-7.
AVX2_TARGET inline __m256 expNonPositive(__m256 x) {
    x = _mm256_max_ps(x, _mm256_set1_ps(-87.0f));
    const __m256 n = _mm256_round_ps(_mm256_mul_ps(x, _mm256_set1_ps(1.44269504088896341f)),
                                     _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
    __m256 r = _mm256_fnmadd_ps(n, _mm256_set1_ps(0.693145751953125f), x);
    r = _mm256_fnmadd_ps(n, _mm256_set1_ps(1.428606765330187045e-06f), r);
    __m256 p = _mm256_set1_ps(1.0f / 720);
    p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(1.0f / 120));
    p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(1.0f / 24));
    p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(1.0f / 6));
    p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(0.5f));
    p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(1.0f));
    p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(1.0f));
    // 2^n built in the exponent field; n ≥ −126 since x ≥ −87.
    const __m256i bits =
        _mm256_slli_epi32(_mm256_add_epi32(_mm256_cvtps_epi32(n), _mm256_set1_epi32(127)), 23);
    return _mm256_mul_ps(p, _mm256_castsi256_ps(bits));
}

AVX2_TARGET float horizontalMax(__m256 v) {
    __m128 m = _mm_max_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));
    m = _mm_max_ps(m, _mm_movehl_ps(m, m));
    m = _mm_max_ss(m, _mm_movehdup_ps(m));
    return _mm_cvtss_f32(m);
}

AVX2_TARGET float horizontalSum(__m256 v) {
    __m128 s = _mm_add_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));
    s = _mm_add_ps(s, _mm_movehl_ps(s, s));
    s = _mm_add_ss(s, _mm_movehdup_ps(s));
    return _mm_cvtss_f32(s);
}

// One query's scores (`padded` of them, those past `frames` belonging to no frame) into weights
// e^(scale · score − max), zero past the window; returns their sum.
AVX2_TARGET float weighRow(float* scores, std::int64_t frames, std::int64_t padded, float scale) {
    const __m256 factor = _mm256_set1_ps(scale);
    __m256 top = _mm256_set1_ps(-INFINITY);
    std::int64_t t = 0;
    for (; t + 8 <= frames; t += 8)
        top = _mm256_max_ps(top, _mm256_loadu_ps(scores + t));
    float max = horizontalMax(top);
    for (; t < frames; ++t)
        max = std::max(max, scores[t]);
    const __m256 shift = _mm256_set1_ps(max * scale);
    __m256 sum = _mm256_setzero_ps();
    for (t = 0; t + 8 <= frames; t += 8) {
        const __m256 e = expNonPositive(_mm256_fmsub_ps(_mm256_loadu_ps(scores + t), factor, shift));
        sum = _mm256_add_ps(sum, e);
        _mm256_storeu_ps(scores + t, e);
    }
    float total = horizontalSum(sum);
    for (; t < frames; ++t) {
        scores[t] = std::exp(scores[t] * scale - max * scale);
        total += scores[t];
    }
    std::fill(scores + frames, scores + padded, 0.0f);
    return total;
}

AVX2_TARGET void divide(float* out, float sum) {
    const __m256 inverse = _mm256_set1_ps(1.0f / sum);
    for (std::int64_t c = 0; c < kHeadWidth; c += 8)
        _mm256_storeu_ps(out + c, _mm256_mul_ps(_mm256_loadu_ps(out + c), inverse));
}

// Queries first … first + count − 1 of one head: scores against every key, softmax, weighted values.
void attendItem(ggml_tensor* dst, std::int64_t head, std::int64_t first, std::int64_t count, float scale,
                std::vector<float>& room) {
    const ggml_tensor* q = dst->src[0];
    const std::int64_t frames = q->ne[1], padded = paddedFrames(frames);
    room.resize(static_cast<std::size_t>(kQueries * padded));
    float* scores = room.data();
    const float* keys = headOf(dst->src[1], head);
    const float* values = headOf(dst->src[2], head);
    float sums[kQueries];
    for (std::int64_t group = 0; group < count; group += kColumns) {
        const int columns = static_cast<int>(std::min<std::int64_t>(kColumns, count - group));
        const float* queries[kColumns];
        float* out[kColumns];
        for (int j = 0; j < columns; ++j)
            queries[j] = rowOf(q, first + group + j) + head * kHeadWidth;
        for (std::int64_t panel = 0; panel < padded / kPanel; ++panel) {
            for (int j = 0; j < columns; ++j)
                out[j] = scores + (group + j) * padded + panel * kPanel;
            panelProduct(keys + panel * kHeadWidth * kPanel, kPanel, queries, columns, kHeadWidth, out,
                         nullptr, false);
        }
        for (int j = 0; j < columns; ++j)
            sums[group + j] = weighRow(scores + (group + j) * padded, frames, padded, scale);
        const float* weights[kColumns];
        for (int j = 0; j < columns; ++j)
            weights[j] = scores + (group + j) * padded;
        for (std::int64_t panel = 0; panel < kPanels; ++panel) {
            for (int j = 0; j < columns; ++j)
                out[j] = reinterpret_cast<float*>(static_cast<char*>(dst->data) +
                                                  (first + group + j) * dst->nb[1]) +
                         head * kHeadWidth + panel * kPanel;
            panelProduct(values + panel * frames * kPanel, kPanel, weights, columns, frames, out, nullptr,
                         false);
        }
        for (int j = 0; j < columns; ++j)
            divide(
                reinterpret_cast<float*>(static_cast<char*>(dst->data) + (first + group + j) * dst->nb[1]) +
                    head * kHeadWidth,
                sums[group + j]);
    }
}

// dst [width, frames]; sources q [width, frames], packed keys, packed values, the work counter.
void attend(ggml_tensor* dst, int, int, void* data) {
    const NodeRun run;
    const std::int64_t frames = dst->ne[1], blocks = (frames + kQueries - 1) / kQueries;
    const EncoderAttentionShape& shape = shapeOf(data);
    thread_local std::vector<float> room;
    for (std::int64_t item = nextItem(dst->src[3]); item < shape.heads * blocks;
         item = nextItem(dst->src[3])) {
        const std::int64_t first = item % blocks * kQueries;
        attendItem(dst, item / blocks, first, std::min(kQueries, frames - first), shape.scale, room);
    }
}

} // namespace

ggml_tensor* floatAttention(ggml_context* ctx, ggml_tensor* q, ggml_tensor* k, ggml_tensor* v,
                            const EncoderAttentionShape& shape) {
    void* data = const_cast<EncoderAttentionShape*>(&shape);
    const std::int64_t frames = q->ne[1];
    ggml_tensor* keyArgs[] = {k};
    ggml_tensor* keys = ggml_custom_4d(ctx, GGML_TYPE_F32, paddedFrames(frames) * kHeadWidth, shape.heads, 1,
                                       1, keyArgs, 1, packKeys, GGML_N_TASKS_MAX, data);
    ggml_tensor* counter = preparedCounter(ctx);
    ggml_tensor* valueArgs[] = {v, counter};
    ggml_tensor* values = ggml_custom_4d(ctx, GGML_TYPE_F32, frames * kHeadWidth, shape.heads, 1, 1,
                                         valueArgs, 2, packValues, GGML_N_TASKS_MAX, data);
    ggml_tensor* args[] = {q, keys, values, counter};
    return ggml_custom_4d(ctx, GGML_TYPE_F32, q->ne[0], q->ne[1], 1, 1, args, 4, attend, GGML_N_TASKS_MAX,
                          data);
}

} // namespace velnote::platform::ml
