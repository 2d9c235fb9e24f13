#include "platform/ml/kernels/EightBitProduct.h"

#include "platform/ml/kernels/VectorProduct.h"
#include "platform/ml/networks/Graph.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <immintrin.h>
#include <vector>

namespace velnote::platform::ml {
namespace {

#define AVX2_TARGET __attribute__((target("avx2,fma,f16c")))

// Sixteen weight rows (two vectors of eight rows by four values) by up to five columns: ten sums,
// two weight vectors, the column's four values, the ones that pair the 16-bit sums and one product
// fill fifteen of the sixteen registers.
constexpr std::int64_t kPanel = 16;
constexpr int kColumns = 5;
constexpr std::int64_t kQuadBytes = 4 * kPanel;
// Values of k that share one scale per row and per column: the integer sums of a run are scaled
// into floats once.
constexpr std::int64_t kRun = 256;
// Weights from -127 to 127 and inputs from -64 to 64 held offset by 64 (0 to 128, AVX2's unsigned
// factor): two products sum to at most 32,512, within the 16-bit sums' limit. The weights' rounding
// weighs more on the result (measured on the base encoder: doubling the weights' step doubled its
// error, doubling the inputs' did not show), so they get the full byte.
constexpr float kWeightLevels = 127;
constexpr float kInputLevels = 64;
constexpr int kInputOffset = 64;
// A packed panel starts with a float scale and an int32 offset per row and run.
constexpr std::int64_t kRunHeader = 8;
// A work item: 64 weight rows by up to 190 columns (38 steps of 5).
constexpr std::int64_t kRowBlock = 64;
constexpr std::int64_t kColumnRun = 190;
constexpr const char* kName = "eight_bit_product";

std::int64_t runsOf(std::int64_t k) {
    return (k + kRun - 1) / kRun;
}

// A packed row is k + 8 · runs bytes: 264 per whole run, 8 more than the values of a partial one.
std::int64_t innerLength(std::int64_t rowBytes) {
    return rowBytes - kRunHeader * ((rowBytes + kRun + kRunHeader - 1) / (kRun + kRunHeader));
}

// Bytes per column of the scaled input: its values, then a float scale per run.
std::int64_t columnBytes(std::int64_t k) {
    return k + 4 * runsOf(k);
}

AVX2_TARGET float largestMagnitude(const float* x, std::int64_t n) {
    const __m256 magnitude = _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff));
    __m256 largest = _mm256_setzero_ps();
    std::int64_t i = 0;
    for (; i + 8 <= n; i += 8)
        largest = _mm256_max_ps(largest, _mm256_and_ps(_mm256_loadu_ps(x + i), magnitude));
    __m128 m = _mm_max_ps(_mm256_castps256_ps128(largest), _mm256_extractf128_ps(largest, 1));
    m = _mm_max_ps(m, _mm_movehl_ps(m, m));
    m = _mm_max_ss(m, _mm_movehdup_ps(m));
    float result = _mm_cvtss_f32(m);
    for (; i < n; ++i)
        result = std::max(result, std::abs(x[i]));
    return result;
}

// x[0 … n) as integers from -levels to levels (rounded to nearest), plus `offset`, one byte each
// (unsigned with an offset, else signed); returns the scale that turns them back.
AVX2_TARGET float scaleToBytes(const float* x, std::int64_t n, float levels, int offset, std::uint8_t* out) {
    const float largest = largestMagnitude(x, n);
    const float inverse = largest > 0 ? levels / largest : 0.0f;
    const __m256 by = _mm256_set1_ps(inverse);
    const __m256i shift = _mm256_set1_epi32(offset);
    std::int64_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m256i v =
            _mm256_add_epi32(_mm256_cvtps_epi32(_mm256_mul_ps(_mm256_loadu_ps(x + i), by)), shift);
        const __m128i words = _mm_packs_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i),
                         offset > 0 ? _mm_packus_epi16(words, words) : _mm_packs_epi16(words, words));
    }
    // The vector loop's conversion and saturation, one value at a time: a value that is not finite
    // (an infinite input makes its run's scale 0, and infinity times 0 is NaN) gives the
    // conversion's integer indefinite, where converting it with a cast is undefined.
    for (; i < n; ++i) {
        const int value = _mm_cvtss_si32(_mm_set_ss(x[i] * inverse)) + offset;
        out[i] =
            static_cast<std::uint8_t>(offset > 0 ? std::clamp(value, 0, 255) : std::clamp(value, -128, 127));
    }
    return largest / levels;
}

// The sums of `quads` groups of four values, for two vectors of eight rows and C columns, scaled
// into floats: out[c][r] (+)= (Σ w[r] · x[c] − offset[r]) · wScale[r] · xScale[c], starting from
// `start` (zero when null) unless `accumulate`.
template <int C>
AVX2_TARGET void panel(const std::int8_t* w, const float* wScale, const std::int32_t* offset,
                       const std::uint8_t* const* x, const float* xScale, std::int64_t quads,
                       float* const* out, const float* start, bool accumulate) {
    const __m256i ones = _mm256_set1_epi16(1);
    __m256i low[C], high[C];
#pragma GCC unroll 5
    for (int c = 0; c < C; ++c)
        low[c] = high[c] = _mm256_setzero_si256();
    for (std::int64_t i = 0; i < quads; ++i, w += kQuadBytes) {
        const __m256i w0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w));
        const __m256i w1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w + 32));
#pragma GCC unroll 5
        for (int c = 0; c < C; ++c) {
            std::int32_t four;
            std::memcpy(&four, x[c] + 4 * i, sizeof four);
            const __m256i b = _mm256_set1_epi32(four);
            low[c] = _mm256_add_epi32(low[c], _mm256_madd_epi16(_mm256_maddubs_epi16(b, w0), ones));
            high[c] = _mm256_add_epi32(high[c], _mm256_madd_epi16(_mm256_maddubs_epi16(b, w1), ones));
            // Keeps each column's work together: left free, the compiler loads every column first
            // and keeps sums on the stack for want of registers.
            asm("" : "+x"(low[c]), "+x"(high[c]));
        }
    }
    const __m256 scaleLow = _mm256_loadu_ps(wScale), scaleHigh = _mm256_loadu_ps(wScale + 8);
    const __m256i shiftLow = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(offset));
    const __m256i shiftHigh = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(offset + 8));
    const __m256 startLow = start ? _mm256_loadu_ps(start) : _mm256_setzero_ps();
    const __m256 startHigh = start ? _mm256_loadu_ps(start + 8) : _mm256_setzero_ps();
#pragma GCC unroll 5
    for (int c = 0; c < C; ++c) {
        const __m256 scale = _mm256_set1_ps(xScale[c]);
        const __m256 sumLow = _mm256_cvtepi32_ps(_mm256_sub_epi32(low[c], shiftLow));
        const __m256 sumHigh = _mm256_cvtepi32_ps(_mm256_sub_epi32(high[c], shiftHigh));
        _mm256_storeu_ps(out[c], _mm256_fmadd_ps(sumLow, _mm256_mul_ps(scaleLow, scale),
                                                 accumulate ? _mm256_loadu_ps(out[c]) : startLow));
        _mm256_storeu_ps(out[c] + 8, _mm256_fmadd_ps(sumHigh, _mm256_mul_ps(scaleHigh, scale),
                                                     accumulate ? _mm256_loadu_ps(out[c] + 8) : startHigh));
    }
}

void panelOf(int count, const std::int8_t* w, const float* wScale, const std::int32_t* offset,
             const std::uint8_t* const* x, const float* xScale, std::int64_t quads, float* const* out,
             const float* start, bool accumulate) {
    switch (count) {
    case 1:
        return panel<1>(w, wScale, offset, x, xScale, quads, out, start, accumulate);
    case 2:
        return panel<2>(w, wScale, offset, x, xScale, quads, out, start, accumulate);
    case 3:
        return panel<3>(w, wScale, offset, x, xScale, quads, out, start, accumulate);
    case 4:
        return panel<4>(w, wScale, offset, x, xScale, quads, out, start, accumulate);
    default:
        return panel<5>(w, wScale, offset, x, xScale, quads, out, start, accumulate);
    }
}

// Each thread scales every nth column; the first sets the counters of the products reading them,
// the sources after x, to zero.
void scaleColumns(ggml_tensor* dst, int ith, int nth, void*) {
    const NodeRun run;
    if (ith == 0)
        resetCounters(dst, 1);
    const ggml_tensor* x = dst->src[0];
    const std::int64_t k = x->ne[0];
    for (std::int64_t c = ith; c < x->ne[1]; c += nth) {
        const auto* in = reinterpret_cast<const float*>(static_cast<const char*>(x->data) + c * x->nb[1]);
        char* base = static_cast<char*>(dst->data) + c * dst->nb[1];
        auto* values = reinterpret_cast<std::uint8_t*>(base);
        auto* scales = reinterpret_cast<float*>(base + k);
        for (std::int64_t r = 0, from = 0; from < k; ++r, from += kRun)
            scales[r] =
                scaleToBytes(in + from, std::min(kRun, k - from), kInputLevels, kInputOffset, values + from);
    }
}

// One work item: a block of rows by a run of columns, all of k; the sums start from the bias
// where there is one.
void productItem(const ggml_tensor* weight, const ggml_tensor* scaled, const ggml_tensor* bias, bool gelu,
                 ggml_tensor* dst, std::int64_t item) {
    const std::int64_t rowBytes = weight->ne[0], k = innerLength(rowBytes), n = weight->ne[1];
    const std::int64_t m = scaled->ne[1], runs = runsOf(k);
    const std::int64_t rowBlocks = (n + kRowBlock - 1) / kRowBlock;
    const std::int64_t first = item % rowBlocks * kRowBlock, rows = std::min(kRowBlock, n - first);
    const std::int64_t begin = item / rowBlocks * kColumnRun, end = std::min(m, begin + kColumnRun);
    for (std::int64_t r = 0, from = 0; r < runs; ++r, from += kRun) {
        const std::int64_t quads = std::min(kRun, k - from) / 4;
        for (std::int64_t c = begin; c < end; c += kColumns) {
            const int count = static_cast<int>(std::min<std::int64_t>(kColumns, end - c));
            const std::uint8_t* columns[kColumns];
            float xScale[kColumns];
            float* out[kColumns];
            for (int j = 0; j < count; ++j) {
                const auto* column = static_cast<const std::uint8_t*>(scaled->data) + (c + j) * scaled->nb[1];
                columns[j] = column + from;
                xScale[j] = reinterpret_cast<const float*>(column + k)[r];
            }
            for (std::int64_t p = 0; p < rows / kPanel; ++p) {
                const auto* panelBase =
                    static_cast<const std::int8_t*>(weight->data) + (first + p * kPanel) * rowBytes;
                const auto* wScale = reinterpret_cast<const float*>(panelBase) + r * kPanel;
                const auto* offset =
                    reinterpret_cast<const std::int32_t*>(panelBase + 4 * kPanel * runs) + r * kPanel;
                const std::int8_t* w = panelBase + kRunHeader * kPanel * runs + from / 4 * kQuadBytes;
                for (int j = 0; j < count; ++j)
                    out[j] = reinterpret_cast<float*>(static_cast<char*>(dst->data) + (c + j) * dst->nb[1]) +
                             first + p * kPanel;
                const float* start =
                    bias ? static_cast<const float*>(bias->data) + first + p * kPanel : nullptr;
                panelOf(count, w, wScale, offset, columns, xScale, quads, out, start, r > 0);
            }
            if (gelu && r + 1 == runs) // finished while the block's columns are still at hand
                geluOfBlock(dst, c, count, first, rows);
        }
    }
}

// dst [n, m] from sources: the packed weight, the scaled input, the counter and the bias, if any;
// `data` is not null for a product through GELU.
void multiply(ggml_tensor* dst, int, int, void* data) {
    const NodeRun run;
    const ggml_tensor* weight = dst->src[0];
    const ggml_tensor* scaled = dst->src[1];
    const std::int64_t items =
        (weight->ne[1] + kRowBlock - 1) / kRowBlock * ((scaled->ne[1] + kColumnRun - 1) / kColumnRun);
    for (std::int64_t item = nextItem(dst->src[2]); item < items; item = nextItem(dst->src[2]))
        productItem(weight, scaled, dst->src[3], data != nullptr, dst, item);
}

} // namespace

bool eightBitProductRuns() {
    return vectorProductRuns();
}

bool packsEightBit(std::int64_t k, std::int64_t n) {
    return k > 0 && k % 4 == 0 && n > 0 && n % kPanel == 0;
}

std::int64_t packedRowBytes(std::int64_t k) {
    return k + kRunHeader * runsOf(k);
}

void packEightBitRows(const float* rows, std::int64_t k, void* out) {
    const std::int64_t runs = runsOf(k);
    auto* scales = static_cast<float*>(out);
    auto* offsets = reinterpret_cast<std::int32_t*>(static_cast<char*>(out) + 4 * kPanel * runs);
    auto* quads = static_cast<std::uint8_t*>(out) + kRunHeader * kPanel * runs;
    std::vector<std::uint8_t> row(static_cast<std::size_t>(k));
    for (std::int64_t r = 0; r < kPanel; ++r) {
        for (std::int64_t run = 0, from = 0; run < runs; ++run, from += kRun) {
            const std::int64_t depth = std::min(kRun, k - from);
            scales[run * kPanel + r] =
                scaleToBytes(rows + r * k + from, depth, kWeightLevels, 0, row.data() + from);
            // What the inputs' offset adds to every sum over this run.
            std::int32_t sum = 0;
            for (std::int64_t i = from; i < from + depth; ++i)
                sum += static_cast<std::int8_t>(row[static_cast<std::size_t>(i)]);
            offsets[run * kPanel + r] = kInputOffset * sum;
        }
        // Row r's four values of quad i sit in the quad's vector of its eight rows.
        std::uint8_t* to = quads + (r / 8) * 32 + (r % 8) * 4;
        for (std::int64_t i = 0; i < k / 4; ++i)
            std::memcpy(to + i * kQuadBytes, row.data() + 4 * i, 4);
    }
}

std::vector<float> unpackEightBit(const ggml_tensor* weight) {
    const std::int64_t rowBytes = weight->ne[0], k = innerLength(rowBytes), n = weight->ne[1];
    const std::int64_t runs = runsOf(k);
    std::vector<float> rows(static_cast<std::size_t>(k * n));
    for (std::int64_t r = 0; r < n; ++r) {
        const auto* panelBase =
            static_cast<const std::uint8_t*>(weight->data) + r / kPanel * kPanel * rowBytes;
        const auto* scales = reinterpret_cast<const float*>(panelBase);
        const std::uint8_t* from =
            panelBase + kRunHeader * kPanel * runs + (r % kPanel) / 8 * 32 + (r % 8) * 4;
        for (std::int64_t i = 0; i < k; ++i)
            rows[static_cast<std::size_t>(r * k + i)] =
                static_cast<float>(static_cast<std::int8_t>(from[i / 4 * kQuadBytes + i % 4])) *
                scales[i / kRun * kPanel + r % kPanel];
    }
    return rows;
}

bool eightBitProductFits(const ggml_tensor* weight, const ggml_tensor* x, const ggml_tensor* bias) {
    const bool biasFits = bias == nullptr || (bias->type == GGML_TYPE_F32 && ggml_is_contiguous(bias) &&
                                              ggml_nelements(bias) == weight->ne[1]);
    return weight->type == GGML_TYPE_I8 && x->type == GGML_TYPE_F32 && ggml_is_contiguous(weight) &&
           ggml_is_contiguous(x) && ggml_is_matrix(weight) && ggml_is_matrix(x) &&
           packsEightBit(x->ne[0], weight->ne[1]) && weight->ne[0] == packedRowBytes(x->ne[0]) && biasFits &&
           eightBitProductRuns();
}

ggml_tensor* eightBitProduct(ggml_context* ctx, ggml_tensor* weight, ggml_tensor* x, ggml_tensor* bias,
                             bool gelu) {
    const LinearFactor factor{weight, bias, gelu};
    return eightBitProducts(ctx, x, {&factor, 1}).front();
}

std::vector<ggml_tensor*> eightBitProducts(ggml_context* ctx, ggml_tensor* x,
                                           std::span<const LinearFactor> factors) {
    static char throughGelu; // only its address is used
    std::vector<ggml_tensor*> in{x};
    for (std::size_t i = 0; i < factors.size(); ++i)
        in.push_back(preparedCounter(ctx));
    ggml_tensor* scaled =
        ggml_custom_4d(ctx, GGML_TYPE_I8, columnBytes(x->ne[0]), x->ne[1], 1, 1, in.data(),
                       static_cast<int>(in.size()), scaleColumns, GGML_N_TASKS_MAX, nullptr);
    std::vector<ggml_tensor*> products;
    for (std::size_t i = 0; i < factors.size(); ++i) {
        const LinearFactor& f = factors[i];
        ggml_tensor* args[] = {f.weight, scaled, in[i + 1], f.bias};
        ggml_tensor* product =
            ggml_custom_4d(ctx, GGML_TYPE_F32, f.weight->ne[1], x->ne[1], 1, 1, args, f.bias ? 4 : 3,
                           multiply, GGML_N_TASKS_MAX, f.gelu ? &throughGelu : nullptr);
        products.push_back(ggml_set_name(product, kName));
    }
    return products;
}

bool isEightBitProduct(const ggml_tensor* node) {
    return node->op == GGML_OP_CUSTOM && std::strcmp(node->name, kName) == 0;
}

} // namespace velnote::platform::ml
