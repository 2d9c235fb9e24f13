#include "platform/ml/kernels/EncoderAttention.h"

#include "platform/ml/kernels/CpuSupport.h"
#include "platform/ml/kernels/FloatAttention.h"
#include "platform/ml/kernels/TileProduct.h"
#include "platform/ml/kernels/VectorProduct.h"
#include "platform/ml/networks/Graph.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <immintrin.h>
#include <vector>

namespace velnote::platform::ml {
namespace {

// The kernels below are written for this head width: 32 pairs of channels, four vectors of 16.
constexpr std::int64_t kHeadWidth = 64;
constexpr std::int64_t kPairs = kHeadWidth / 2;
// Keys are packed in blocks of 32, two vectors of scores; queries are taken 8 at a time.
constexpr std::int64_t kKeyBlock = 32;
constexpr std::int64_t kQueryBlock = 8;

// Packed tensors hold pairs of bfloat16 values in 32-bit words, the first value in the low half:
// the operand layout of the pair products. Values are rounded to nearest, ties to even.
std::int64_t paddedFrames(std::int64_t frames) {
    return (frames + kKeyBlock - 1) / kKeyBlock * kKeyBlock;
}

const float* rowOf(const ggml_tensor* t, std::int64_t frame) {
    return reinterpret_cast<const float*>(static_cast<const char*>(t->data) + frame * t->nb[1]);
}
std::uint32_t* wordsOf(const ggml_tensor* t, std::int64_t head) {
    return reinterpret_cast<std::uint32_t*>(static_cast<char*>(t->data) + head * t->nb[1]);
}
const EncoderAttentionShape& shapeOf(void* data) {
    return *static_cast<const EncoderAttentionShape*>(data);
}

#define BF16_TARGET __attribute__((target("avx512f,avx512bw,avx512dq,avx512vl,avx512bf16")))

// A key's 64 channels as 32 bfloat16 pairs, rounded to nearest even.
BF16_TARGET void keyWords(const float* key, std::uint32_t* words) {
    for (std::int64_t i = 0; i < kHeadWidth; i += 32)
        _mm512_storeu_si512(words + i / 2, reinterpret_cast<__m512i>(_mm512_cvtne2ps_pbh(
                                               _mm512_loadu_ps(key + i + 16), _mm512_loadu_ps(key + i))));
}

// Keys of one head, per block of 32 frames: for each channel pair, the 32 frames' words side by
// side. Frames past the window are zero. Each frame's pairs are converted in vector registers,
// then the block is turned sixteen by sixteen.
BF16_TARGET void packKeys(ggml_tensor* dst, int ith, int nth, void* data) {
    const NodeRun run;
    const ggml_tensor* k = dst->src[0];
    const std::int64_t frames = k->ne[1], blocks = paddedFrames(frames) / kKeyBlock;
    alignas(64) std::uint32_t words[kKeyBlock][kPairs];
    for (std::int64_t item = ith; item < shapeOf(data).heads * blocks; item += nth) {
        const std::int64_t head = item / blocks, block = item % blocks;
        std::uint32_t* out = wordsOf(dst, head) + block * kPairs * kKeyBlock;
        for (std::int64_t j = 0; j < kKeyBlock; ++j) {
            const std::int64_t frame = block * kKeyBlock + j;
            if (frame < frames)
                keyWords(rowOf(k, frame) + head * kHeadWidth, words[j]);
            else
                std::fill(std::begin(words[j]), std::end(words[j]), 0u);
        }
        for (std::int64_t f = 0; f < kKeyBlock; f += 16)
            for (std::int64_t p = 0; p < kPairs; p += 16)
                turnWords(&words[f][p], kPairs, out + p * kKeyBlock + f, kKeyBlock);
    }
}

// Each channel's values of two frames as one bfloat16 pair, rounded to nearest even.
BF16_TARGET void valueWords(const float* first, const float* second, std::uint32_t* words) {
    for (std::int64_t c = 0; c < kHeadWidth; c += 16) {
        const __m512i low =
            _mm512_cvtepu16_epi32(reinterpret_cast<__m256i>(_mm512_cvtneps_pbh(_mm512_loadu_ps(first + c))));
        const __m512i high =
            _mm512_cvtepu16_epi32(reinterpret_cast<__m256i>(_mm512_cvtneps_pbh(_mm512_loadu_ps(second + c))));
        _mm512_storeu_si512(words + c, _mm512_or_si512(low, _mm512_slli_epi32(high, 16)));
    }
}

// Values of one head, per pair of frames: each channel's two values in one word. Frames past the
// window are zero.
BF16_TARGET void packValues(ggml_tensor* dst, int ith, int nth, void* data) {
    const NodeRun run;
    if (ith == 0) // the attention's counter, the source after v
        resetCounters(dst, 1);
    const ggml_tensor* v = dst->src[0];
    const std::int64_t frames = v->ne[1], pairs = paddedFrames(frames) / 2;
    alignas(64) static constexpr float kZeros[kHeadWidth] = {};
    for (std::int64_t item = ith; item < shapeOf(data).heads * pairs; item += nth) {
        const std::int64_t head = item / pairs, pair = item % pairs;
        const std::int64_t first = 2 * pair, second = first + 1;
        valueWords(first < frames ? rowOf(v, first) + head * kHeadWidth : kZeros,
                   second < frames ? rowOf(v, second) + head * kHeadWidth : kZeros,
                   wordsOf(dst, head) + pair * kHeadWidth);
    }
}

BF16_TARGET inline __m512 pairProducts(__m512 sum, __m512i a, __m512i b) {
    return _mm512_dpbf16_ps(sum, reinterpret_cast<__m512bh>(a), reinterpret_cast<__m512bh>(b));
}

// e^x for x ≤ 0: 2^n · e^r with |r| ≤ ln 2 / 2 and a degree-6 polynomial, within 2e-7.
BF16_TARGET inline __m512 expNonPositive(__m512 x) {
    x = _mm512_max_ps(x, _mm512_set1_ps(-87.0f));
    const __m512 n = _mm512_roundscale_ps(_mm512_mul_ps(x, _mm512_set1_ps(1.44269504088896341f)),
                                          _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
    __m512 r = _mm512_fnmadd_ps(n, _mm512_set1_ps(0.693145751953125f), x);
    r = _mm512_fnmadd_ps(n, _mm512_set1_ps(1.428606765330187045e-06f), r);
    __m512 p = _mm512_set1_ps(1.0f / 720);
    p = _mm512_fmadd_ps(p, r, _mm512_set1_ps(1.0f / 120));
    p = _mm512_fmadd_ps(p, r, _mm512_set1_ps(1.0f / 24));
    p = _mm512_fmadd_ps(p, r, _mm512_set1_ps(1.0f / 6));
    p = _mm512_fmadd_ps(p, r, _mm512_set1_ps(0.5f));
    p = _mm512_fmadd_ps(p, r, _mm512_set1_ps(1.0f));
    p = _mm512_fmadd_ps(p, r, _mm512_set1_ps(1.0f));
    return _mm512_scalef_ps(p, n);
}

// Scores of 8 query rows against every key: scores[r][t] for t below the padded frame count.
BF16_TARGET void scoreBlock(const std::uint32_t (&queries)[kQueryBlock][kPairs], const std::uint32_t* keys,
                            std::int64_t padded, float* scores) {
    for (std::int64_t block = 0; block < padded / kKeyBlock; ++block) {
        const std::uint32_t* packed = keys + block * kPairs * kKeyBlock;
        __m512 low[kQueryBlock], high[kQueryBlock];
#pragma GCC unroll 8
        for (int r = 0; r < kQueryBlock; ++r)
            low[r] = high[r] = _mm512_setzero_ps();
        for (std::int64_t p = 0; p < kPairs; ++p) {
            const __m512i k0 = _mm512_loadu_si512(packed + p * kKeyBlock);
            const __m512i k1 = _mm512_loadu_si512(packed + p * kKeyBlock + 16);
#pragma GCC unroll 8
            for (int r = 0; r < kQueryBlock; ++r) {
                const __m512i q = _mm512_set1_epi32(static_cast<int>(queries[r][p]));
                low[r] = pairProducts(low[r], k0, q);
                high[r] = pairProducts(high[r], k1, q);
            }
        }
#pragma GCC unroll 8
        for (int r = 0; r < kQueryBlock; ++r) {
            _mm512_storeu_ps(scores + r * padded + block * kKeyBlock, low[r]);
            _mm512_storeu_ps(scores + r * padded + block * kKeyBlock + 16, high[r]);
        }
    }
}

// Lanes t … t + 15 that hold frames of the window.
__mmask16 framesFrom(std::int64_t t, std::int64_t frames) {
    if (t + 16 <= frames)
        return 0xffff;
    return static_cast<__mmask16>((1u << std::clamp<std::int64_t>(frames - t, 0, 16)) - 1);
}

// One row's weights e^(score − max) as bfloat16 pairs (zero past the window); returns their sum.
// GCC 12 at -O3 takes the undefined upper half inside its own _mm512_reduce_add_ps for an
// uninitialised value and, with warnings as errors, stops a Release build.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
BF16_TARGET float weighRow(const float* scores, std::int64_t frames, std::int64_t padded,
                           std::uint32_t* weights) {
    __m512 top = _mm512_set1_ps(-INFINITY);
    for (std::int64_t t = 0; t < padded; t += 16) {
        const __mmask16 inside = framesFrom(t, frames);
        top = _mm512_mask_max_ps(top, inside, top, _mm512_loadu_ps(scores + t));
    }
    const __m512 max = _mm512_set1_ps(_mm512_reduce_max_ps(top));
    __m512 sum = _mm512_setzero_ps();
    for (std::int64_t t = 0; t < padded; t += 16) {
        const __mmask16 inside = framesFrom(t, frames);
        const __m512 e =
            _mm512_maskz_mov_ps(inside, expNonPositive(_mm512_sub_ps(_mm512_loadu_ps(scores + t), max)));
        sum = _mm512_add_ps(sum, e);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(weights + t / 2),
                            reinterpret_cast<__m256i>(_mm512_cvtneps_pbh(e)));
    }
    return _mm512_reduce_add_ps(sum);
}
#pragma GCC diagnostic pop

// out[r] = Σ_t weights[r][t] · v[t] / sums[r] for `rows` (at most 4) rows of 64 channels.
BF16_TARGET void weighValues(const std::uint32_t* weights, std::int64_t stride, const float* sums, int rows,
                             const std::uint32_t* values, std::int64_t pairs, float* const* out) {
    __m512 acc[4][4];
#pragma GCC unroll 4
    for (int r = 0; r < 4; ++r)
#pragma GCC unroll 4
        for (int i = 0; i < 4; ++i)
            acc[r][i] = _mm512_setzero_ps();
    for (std::int64_t tp = 0; tp < pairs; ++tp) {
        const std::uint32_t* v = values + tp * kHeadWidth;
        const __m512i v0 = _mm512_loadu_si512(v), v1 = _mm512_loadu_si512(v + 16),
                      v2 = _mm512_loadu_si512(v + 32), v3 = _mm512_loadu_si512(v + 48);
#pragma GCC unroll 4
        for (int r = 0; r < 4; ++r) {
            const __m512i w = _mm512_set1_epi32(static_cast<int>(weights[r * stride + tp]));
            acc[r][0] = pairProducts(acc[r][0], v0, w);
            acc[r][1] = pairProducts(acc[r][1], v1, w);
            acc[r][2] = pairProducts(acc[r][2], v2, w);
            acc[r][3] = pairProducts(acc[r][3], v3, w);
        }
    }
    // Constant indices only, so that the sums stay in registers.
#pragma GCC unroll 4
    for (int r = 0; r < 4; ++r) {
        if (r >= rows)
            break;
        const __m512 inverse = _mm512_set1_ps(1.0f / sums[r]);
#pragma GCC unroll 4
        for (int i = 0; i < 4; ++i)
            _mm512_storeu_ps(out[r] + 16 * i, _mm512_mul_ps(acc[r][i], inverse));
    }
}

// Query rows first … first + rows − 1 of one head, scaled, as bfloat16 pairs (rounded to nearest
// even); later rows stay zero.
template <std::size_t Rows>
BF16_TARGET void gatherQueries(const ggml_tensor* q, std::int64_t head, std::int64_t first, int rows,
                               float scale, std::uint32_t (&queries)[Rows][kPairs]) {
    const __m512 factor = _mm512_set1_ps(scale);
    for (int r = 0; r < rows; ++r) {
        const float* row = rowOf(q, first + r) + head * kHeadWidth;
        for (std::int64_t i = 0; i < kHeadWidth; i += 32) {
            const __m512 low = _mm512_mul_ps(_mm512_loadu_ps(row + i), factor);
            const __m512 high = _mm512_mul_ps(_mm512_loadu_ps(row + i + 16), factor);
            _mm512_storeu_si512(&queries[r][i / 2],
                                reinterpret_cast<__m512i>(_mm512_cvtne2ps_pbh(high, low)));
        }
    }
}

// Every row's weights and their sum (weighRow); rows past `rows` up to `count` weigh nothing.
BF16_TARGET void weighRows(const float* scores, int rows, std::int64_t frames, std::int64_t padded,
                           std::uint32_t* weights, float* sums, int count) {
    for (int r = 0; r < count; ++r) {
        std::uint32_t* rowWeights = weights + r * padded / 2;
        if (r < rows) {
            sums[r] = weighRow(scores + r * padded, frames, padded, rowWeights);
        } else {
            sums[r] = 1.0f;
            std::fill(rowWeights, rowWeights + padded / 2, 0u);
        }
    }
}

// On the tile unit, queries go 16 at a time. A tile row is 64 bytes: 16 pairs of channels or
// frames, or 16 float sums.
constexpr int kTileQueries = 16;

#define TILE_TARGET __attribute__((target("avx512f,avx512bw,avx512dq,avx512vl,avx512bf16,amx-tile,amx-bf16")))

// Scores of 16 query rows against every key, as scoreBlock. A packed key block's line p holds
// channel pair p of its 32 keys, so 16 of them at a stride of one line are a tile of the keys.
TILE_TARGET void scoreTiles(const std::uint32_t (&queries)[kTileQueries][kPairs], const std::uint32_t* keys,
                            std::int64_t padded, float* scores) {
    constexpr std::int64_t line = kKeyBlock * 4, half = kPairs / 2;
    _tile_loadd(4, &queries[0][0], kPairs * 4);
    _tile_loadd(5, &queries[0][half], kPairs * 4);
    for (std::int64_t block = 0; block < padded / kKeyBlock; ++block) {
        const std::uint32_t* packed = keys + block * kPairs * kKeyBlock;
        _tile_zero(0);
        _tile_zero(1);
        _tile_loadd(6, packed, line);
        _tile_loadd(7, packed + 16, line);
        _tile_dpbf16ps(0, 4, 6);
        _tile_dpbf16ps(1, 4, 7);
        _tile_loadd(6, packed + half * kKeyBlock, line);
        _tile_loadd(7, packed + half * kKeyBlock + 16, line);
        _tile_dpbf16ps(0, 5, 6);
        _tile_dpbf16ps(1, 5, 7);
        _tile_stored(0, scores + block * kKeyBlock, padded * 4);
        _tile_stored(1, scores + block * kKeyBlock + 16, padded * 4);
    }
}

// Σ_t weights[r][t] · v[t] for 16 rows into out [16][64]. Packed values hold a line of 64 channel
// words per pair of frames, so 16 pairs of frames by 16 channels are a tile of the values.
TILE_TARGET void weighTiles(const std::uint32_t* weights, std::int64_t pairs, const std::uint32_t* values,
                            float* out) {
    _tile_zero(0);
    _tile_zero(1);
    _tile_zero(2);
    _tile_zero(3);
    for (std::int64_t tp = 0; tp < pairs; tp += 16) {
        _tile_loadd(4, weights + tp, pairs * 4);
        const std::uint32_t* v = values + tp * kHeadWidth;
        _tile_loadd(6, v, kHeadWidth * 4);
        _tile_loadd(7, v + 16, kHeadWidth * 4);
        _tile_dpbf16ps(0, 4, 6);
        _tile_dpbf16ps(1, 4, 7);
        _tile_loadd(6, v + 32, kHeadWidth * 4);
        _tile_loadd(7, v + 48, kHeadWidth * 4);
        _tile_dpbf16ps(2, 4, 6);
        _tile_dpbf16ps(3, 4, 7);
    }
    _tile_stored(0, out, kHeadWidth * 4);
    _tile_stored(1, out + 16, kHeadWidth * 4);
    _tile_stored(2, out + 32, kHeadWidth * 4);
    _tile_stored(3, out + 48, kHeadWidth * 4);
}

template <class T> T* scratch(std::vector<T>& buffer, std::int64_t n) {
    if (buffer.size() < static_cast<std::size_t>(n))
        buffer.resize(static_cast<std::size_t>(n));
    return buffer.data();
}

// The rows of 16 weighted sums of 64 channels, each divided by its row's sum, into `out`.
BF16_TARGET void divideRows(const float (&weighed)[kTileQueries][kHeadWidth], const float* sums, int rows,
                            float* const* out) {
    for (int r = 0; r < rows; ++r) {
        const __m512 inverse = _mm512_set1_ps(1.0f / sums[r]);
        for (int i = 0; i < kHeadWidth; i += 16)
            _mm512_storeu_ps(out[r] + i, _mm512_mul_ps(_mm512_load_ps(&weighed[r][i]), inverse));
    }
}

// Every head's blocks of `Rows` queries, drawn by the node's threads from its work counter (a
// thread the system holds back leaves its blocks to the others): scores, softmax weights, weighted
// values. `score(queries, keys, padded, scores)` fills the scores of a block;
// `weigh(weights, sums, rows, values, padded, out)` writes its rows' results.
template <int Rows, class Score, class Weigh>
void attendBlocks(ggml_tensor* dst, void* data, Score score, Weigh weigh) {
    const NodeRun run;
    const EncoderAttentionShape& shape = shapeOf(data);
    const ggml_tensor* q = dst->src[0];
    const std::int64_t frames = q->ne[1], padded = paddedFrames(frames);
    const std::int64_t blocks = (frames + Rows - 1) / Rows;
    thread_local std::vector<float> scoreRoom;
    thread_local std::vector<std::uint32_t> weightRoom;
    float* scores = scratch(scoreRoom, Rows * padded);
    std::uint32_t* weights = scratch(weightRoom, Rows * padded / 2);

    for (std::int64_t item = nextItem(dst->src[3]); item < shape.heads * blocks;
         item = nextItem(dst->src[3])) {
        const std::int64_t head = item / blocks, first = item % blocks * Rows;
        const int rows = static_cast<int>(std::min<std::int64_t>(Rows, frames - first));
        std::uint32_t queries[Rows][kPairs] = {};
        gatherQueries(q, head, first, rows, shape.scale, queries);
        score(queries, wordsOf(dst->src[1], head), padded, scores);
        float sums[Rows];
        weighRows(scores, rows, frames, padded, weights, sums, Rows);
        float* out[Rows];
        for (int r = 0; r < Rows; ++r)
            out[r] = reinterpret_cast<float*>(static_cast<char*>(dst->data) +
                                              (first + std::min(r, rows - 1)) * dst->nb[1]) +
                     head * kHeadWidth;
        weigh(weights, sums, rows, wordsOf(dst->src[2], head), padded, out);
    }
}

// dst [width, frames]; sources q [width, frames], packed keys, packed values, the work counter.
void attend(ggml_tensor* dst, int, int, void* data) {
    attendBlocks<kQueryBlock>(dst, data, scoreBlock,
                              [](const std::uint32_t* weights, const float* sums, int rows,
                                 const std::uint32_t* values, std::int64_t padded, float* const* out) {
                                  for (int r = 0; r < rows; r += 4)
                                      weighValues(weights + r * padded / 2, padded / 2, sums + r,
                                                  std::min(4, rows - r), values, padded / 2, out + r);
                              });
}

// attend on the tile unit.
void attendOnTiles(ggml_tensor* dst, int, int, void* data) {
    const TileRun tiles;
    attendBlocks<kTileQueries>(dst, data, scoreTiles,
                               [](const std::uint32_t* weights, const float* sums, int rows,
                                  const std::uint32_t* values, std::int64_t padded, float* const* out) {
                                   alignas(64) float weighed[kTileQueries][kHeadWidth];
                                   weighTiles(weights, padded / 2, values, &weighed[0][0]);
                                   divideRows(weighed, sums, rows, out);
                               });
}

} // namespace

bool attentionUnitRuns(AttentionUnit unit) {
    static const bool pairs = cpuAllows(CpuFeature::avx512f) && cpuAllows(CpuFeature::avx512bw) &&
                              cpuAllows(CpuFeature::avx512dq) && cpuAllows(CpuFeature::avx512vl) &&
                              cpuAllows(CpuFeature::avx512bf16);
    static const bool floats = cpuAllows(CpuFeature::avx2) && cpuAllows(CpuFeature::fma);
    switch (unit) {
    case AttentionUnit::tiles:
        return pairs && tileProductRuns();
    case AttentionUnit::pairs:
        return pairs;
    case AttentionUnit::floats:
        break;
    }
    return floats;
}

bool encoderAttentionRuns(std::int64_t headWidth) {
    return attentionUnitRuns(AttentionUnit::floats) && headWidth == kHeadWidth;
}

ggml_tensor* encoderAttention(ggml_context* ctx, ggml_tensor* q, ggml_tensor* k, ggml_tensor* v,
                              const EncoderAttentionShape& shape) {
    const bool tiles = shape.widest == AttentionUnit::tiles && attentionUnitRuns(AttentionUnit::tiles);
    if (!tiles && (shape.widest == AttentionUnit::floats || !attentionUnitRuns(AttentionUnit::pairs)))
        return floatAttention(ctx, q, k, v, shape);
    void* data = const_cast<EncoderAttentionShape*>(&shape);
    const std::int64_t padded = paddedFrames(q->ne[1]);
    ggml_tensor* keyArgs[] = {k};
    ggml_tensor* keys = ggml_custom_4d(ctx, GGML_TYPE_F32, padded * kPairs, shape.heads, 1, 1, keyArgs, 1,
                                       packKeys, GGML_N_TASKS_MAX, data);
    ggml_tensor* counter = preparedCounter(ctx);
    ggml_tensor* valueArgs[] = {v, counter};
    ggml_tensor* values = ggml_custom_4d(ctx, GGML_TYPE_F32, padded / 2 * kHeadWidth, shape.heads, 1, 1,
                                         valueArgs, 2, packValues, GGML_N_TASKS_MAX, data);
    ggml_tensor* args[] = {q, keys, values, counter};
    return ggml_custom_4d(ctx, GGML_TYPE_F32, q->ne[0], q->ne[1], 1, 1, args, 4,
                          tiles ? attendOnTiles : attend, GGML_N_TASKS_MAX, data);
}

} // namespace velnote::platform::ml
