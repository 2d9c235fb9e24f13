#include "platform/ml/kernels/VectorProduct.h"

#include "platform/ml/kernels/CpuSupport.h"
#include "platform/ml/kernels/VectorKernels.h"
#include "platform/ml/networks/Graph.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <immintrin.h>
#include <vector>

namespace velnote::platform::ml {
namespace {

#define AVX2_TARGET __attribute__((target("avx2,fma,f16c")))

// Sixteen weight rows (two vectors) by up to six input columns: twelve sums, two weight vectors
// and one broadcast column value fill fifteen of the sixteen registers.
constexpr std::int64_t kPanel = 16;
constexpr int kColumns = 6;
// A work item: 64 weight rows, converted once per run of k into a 64 KiB block that stays in the
// second-level cache, by up to 192 columns (32 steps of 6).
constexpr std::int64_t kRowBlock = 64;
constexpr std::int64_t kColumnRun = 192;
constexpr std::int64_t kDepth = 256;
// Below this many columns the conversion of the weight costs more than it saves.
constexpr std::int64_t kFewestColumns = 16;
constexpr const char* kName = "vector_product";

// The loops over columns are unrolled so that the sums stay in registers.
template <int C>
AVX2_TARGET void panel(const float* w, std::int64_t wStride, const float* const* x, std::int64_t depth,
                       float* const* out, const float* start, bool accumulate) {
    __m256 low[C], high[C];
    const float* columns[C];
    const __m256 startLow = start ? _mm256_loadu_ps(start) : _mm256_setzero_ps();
    const __m256 startHigh = start ? _mm256_loadu_ps(start + 8) : _mm256_setzero_ps();
#pragma GCC unroll 6
    for (int c = 0; c < C; ++c) {
        columns[c] = x[c];
        low[c] = accumulate ? _mm256_loadu_ps(out[c]) : startLow;
        high[c] = accumulate ? _mm256_loadu_ps(out[c] + 8) : startHigh;
    }
    for (std::int64_t i = 0; i < depth; ++i, w += wStride) {
        const __m256 w0 = _mm256_loadu_ps(w), w1 = _mm256_loadu_ps(w + 8);
#pragma GCC unroll 6
        for (int c = 0; c < C; ++c) {
            const __m256 b = _mm256_broadcast_ss(columns[c] + i);
            low[c] = _mm256_fmadd_ps(w0, b, low[c]);
            high[c] = _mm256_fmadd_ps(w1, b, high[c]);
        }
    }
#pragma GCC unroll 6
    for (int c = 0; c < C; ++c) {
        _mm256_storeu_ps(out[c], low[c]);
        _mm256_storeu_ps(out[c] + 8, high[c]);
    }
}

// Rows first … first + 63 (fewer at the end) of the F16 weight, values from `from` to `from` +
// depth, as floats in panels of 16 rows: panel p holds, for each value i, its 16 rows side by side.
AVX2_TARGET void convertBlock(const ggml_tensor* weight, std::int64_t first, std::int64_t rows,
                              std::int64_t from, std::int64_t depth, float* block) {
    for (std::int64_t p = 0; p < rows / kPanel; ++p) {
        float* out = block + p * depth * kPanel;
        for (std::int64_t r = 0; r < kPanel; r += 8) {
            const char* base = static_cast<const char*>(weight->data) +
                               (first + p * kPanel + r) * weight->nb[1] +
                               from * static_cast<std::int64_t>(sizeof(ggml_fp16_t));
            std::int64_t i = 0;
            for (; i + 8 <= depth; i += 8) {
                // Eight rows by eight values, turned so that each value's rows lie side by side.
                __m256 v[8];
                for (int j = 0; j < 8; ++j)
                    v[j] = _mm256_cvtph_ps(
                        _mm_loadu_si128(reinterpret_cast<const __m128i*>(base + j * weight->nb[1] + i * 2)));
                const __m256 t0 = _mm256_unpacklo_ps(v[0], v[1]), t1 = _mm256_unpackhi_ps(v[0], v[1]);
                const __m256 t2 = _mm256_unpacklo_ps(v[2], v[3]), t3 = _mm256_unpackhi_ps(v[2], v[3]);
                const __m256 t4 = _mm256_unpacklo_ps(v[4], v[5]), t5 = _mm256_unpackhi_ps(v[4], v[5]);
                const __m256 t6 = _mm256_unpacklo_ps(v[6], v[7]), t7 = _mm256_unpackhi_ps(v[6], v[7]);
                const __m256 s0 = _mm256_shuffle_ps(t0, t2, 0x44), s1 = _mm256_shuffle_ps(t0, t2, 0xee);
                const __m256 s2 = _mm256_shuffle_ps(t1, t3, 0x44), s3 = _mm256_shuffle_ps(t1, t3, 0xee);
                const __m256 s4 = _mm256_shuffle_ps(t4, t6, 0x44), s5 = _mm256_shuffle_ps(t4, t6, 0xee);
                const __m256 s6 = _mm256_shuffle_ps(t5, t7, 0x44), s7 = _mm256_shuffle_ps(t5, t7, 0xee);
                const __m256 columns[8] = {
                    _mm256_permute2f128_ps(s0, s4, 0x20), _mm256_permute2f128_ps(s1, s5, 0x20),
                    _mm256_permute2f128_ps(s2, s6, 0x20), _mm256_permute2f128_ps(s3, s7, 0x20),
                    _mm256_permute2f128_ps(s0, s4, 0x31), _mm256_permute2f128_ps(s1, s5, 0x31),
                    _mm256_permute2f128_ps(s2, s6, 0x31), _mm256_permute2f128_ps(s3, s7, 0x31)};
                for (int j = 0; j < 8; ++j)
                    _mm256_storeu_ps(out + (i + j) * kPanel + r, columns[j]);
            }
            for (; i < depth; ++i)
                for (int j = 0; j < 8; ++j) {
                    ggml_fp16_t half;
                    std::memcpy(&half, base + j * weight->nb[1] + i * 2, sizeof half);
                    out[i * kPanel + r + j] = _cvtsh_ss(half);
                }
        }
    }
}

// One work item: a block of rows by a run of columns, all of k; the sums start from the bias
// where there is one.
void productItem(const ggml_tensor* weight, const ggml_tensor* x, const ggml_tensor* bias, bool gelu,
                 ggml_tensor* dst, std::int64_t item, std::vector<float>& block) {
    const std::int64_t k = weight->ne[0], n = weight->ne[1], m = x->ne[1];
    const std::int64_t rowBlocks = (n + kRowBlock - 1) / kRowBlock;
    const std::int64_t first = item % rowBlocks * kRowBlock, rows = std::min(kRowBlock, n - first);
    const std::int64_t begin = item / rowBlocks * kColumnRun, end = std::min(m, begin + kColumnRun);
    block.resize(static_cast<std::size_t>(kRowBlock * kDepth));
    for (std::int64_t from = 0; from < k; from += kDepth) {
        const std::int64_t depth = std::min(kDepth, k - from);
        convertBlock(weight, first, rows, from, depth, block.data());
        for (std::int64_t c = begin; c < end; c += kColumns) {
            const int count = static_cast<int>(std::min<std::int64_t>(kColumns, end - c));
            const float* columns[kColumns];
            float* out[kColumns];
            for (int j = 0; j < count; ++j)
                columns[j] =
                    reinterpret_cast<const float*>(static_cast<const char*>(x->data) + (c + j) * x->nb[1]) +
                    from;
            for (std::int64_t p = 0; p < rows / kPanel; ++p) {
                for (int j = 0; j < count; ++j)
                    out[j] = reinterpret_cast<float*>(static_cast<char*>(dst->data) + (c + j) * dst->nb[1]) +
                             first + p * kPanel;
                const float* start =
                    bias ? static_cast<const float*>(bias->data) + first + p * kPanel : nullptr;
                panelProduct(block.data() + p * depth * kPanel, kPanel, columns, count, depth, out, start,
                             from > 0);
            }
            if (gelu && from + depth == k) // finished while the block's columns are still at hand
                geluOfBlock(dst, c, count, first, rows);
        }
    }
}

// `data` is not null for a product through GELU.
void multiply(ggml_tensor* dst, int, int, void* data) {
    const NodeRun run;
    const ggml_tensor* weight = dst->src[0];
    const ggml_tensor* x = dst->src[1];
    const std::int64_t items =
        (weight->ne[1] + kRowBlock - 1) / kRowBlock * ((x->ne[1] + kColumnRun - 1) / kColumnRun);
    thread_local std::vector<float> block;
    for (std::int64_t item = nextItem(dst->src[2]); item < items; item = nextItem(dst->src[2]))
        productItem(weight, x, dst->src[3], data != nullptr, dst, item, block);
}

void resetCounter(ggml_tensor* dst, int ith, int, void*) {
    const NodeRun run;
    if (ith == 0)
        std::atomic_ref<std::int64_t>(*static_cast<std::int64_t*>(dst->data))
            .store(0, std::memory_order_relaxed);
}

// Rows of a table read as held, for a few columns: four rows at a time, converted once per eight
// values for up to three columns at a time. More than two such runs share one conversion of the rows,
// held as floats in the first-level cache: converting them again for every three columns took
// the arithmetic unit from the sums.
constexpr std::int64_t kTableRows = 4;
constexpr int kTableColumns = 3;
constexpr std::int64_t kTableBlock = 64; // rows per work item
constexpr const char* kRowName = "vector_row_product";

AVX2_TARGET float sumOf(__m256 v) {
    __m128 s = _mm_add_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));
    s = _mm_add_ps(s, _mm_movehl_ps(s, s));
    s = _mm_add_ss(s, _mm_movehdup_ps(s));
    return _mm_cvtss_f32(s);
}

// out[c][r] = the sum of sums[r][c]'s lanes for the first `rows` rows.
template <int C>
[[gnu::always_inline]] AVX2_TARGET inline void storeSums(const __m256 (&sums)[kTableRows][C], int rows,
                                                         float* const* out) {
#pragma GCC unroll 4
    for (int r = 0; r < kTableRows; ++r)
#pragma GCC unroll 3
        for (int c = 0; c < C; ++c)
            if (r < rows)
                out[c][r] = sumOf(sums[r][c]);
}

// out[c][r] = Σ_i row r [i] · x[c][i] for `rows` (1 to 4) table rows and C columns; k a multiple of 8.
template <int C>
AVX2_TARGET void tableRows(const char* table, std::int64_t rowBytes, int rows, const float* const* x,
                           std::int64_t k, float* const* out) {
    __m256 sums[kTableRows][C] = {};
    const char* row[kTableRows];
#pragma GCC unroll 4
    for (int r = 0; r < kTableRows; ++r)
        row[r] = table + std::min(r, rows - 1) * rowBytes;
    for (std::int64_t i = 0; i < k; i += 8) {
        __m256 values[kTableRows];
#pragma GCC unroll 4
        for (int r = 0; r < kTableRows; ++r)
            values[r] = _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row[r] + i * 2)));
#pragma GCC unroll 3
        for (int c = 0; c < C; ++c) {
            const __m256 column = _mm256_loadu_ps(x[c] + i);
#pragma GCC unroll 4
            for (int r = 0; r < kTableRows; ++r)
                sums[r][c] = _mm256_fmadd_ps(values[r], column, sums[r][c]);
        }
    }
    storeSums(sums, rows, out);
}

// The same over rows already converted: `rows` holds four rows of k floats one after another.
template <int C>
AVX2_TARGET void convertedRows(const float* rows, int count, const float* const* x, std::int64_t k,
                               float* const* out) {
    __m256 sums[kTableRows][C] = {};
    for (std::int64_t i = 0; i < k; i += 8) {
        __m256 columns[C];
#pragma GCC unroll 3
        for (int c = 0; c < C; ++c)
            columns[c] = _mm256_loadu_ps(x[c] + i);
#pragma GCC unroll 4
        for (int r = 0; r < kTableRows; ++r) {
            const __m256 value = _mm256_loadu_ps(rows + r * k + i);
#pragma GCC unroll 3
            for (int c = 0; c < C; ++c)
                sums[r][c] = _mm256_fmadd_ps(value, columns[c], sums[r][c]);
        }
    }
    storeSums(sums, count, out);
}

void convertedRowsOf(const float* rows, int count, const float* const* x, int columns, std::int64_t k,
                     float* const* out) {
    switch (columns) {
    case 1:
        return convertedRows<1>(rows, count, x, k, out);
    case 2:
        return convertedRows<2>(rows, count, x, k, out);
    default:
        return convertedRows<3>(rows, count, x, k, out);
    }
}

void tableRowsOf(const char* table, std::int64_t rowBytes, int rows, const float* const* x, int count,
                 std::int64_t k, float* const* out) {
    switch (count) {
    case 1:
        return tableRows<1>(table, rowBytes, rows, x, k, out);
    case 2:
        return tableRows<2>(table, rowBytes, rows, x, k, out);
    default:
        return tableRows<3>(table, rowBytes, rows, x, k, out);
    }
}

// dst [rows, m] from sources: the table [k, rows] as held, the float columns [k, m], the counter.
void multiplyRows(ggml_tensor* dst, int, int, void*) {
    const NodeRun run;
    const ggml_tensor* table = dst->src[0];
    const ggml_tensor* x = dst->src[1];
    const std::int64_t k = table->ne[0], rows = table->ne[1], m = x->ne[1];
    const std::int64_t items = (rows + kTableBlock - 1) / kTableBlock;
    const bool convertOnce = m > 2 * kTableColumns; // measured: two runs of columns do not repay it
    thread_local std::vector<float> converted;
    converted.resize(static_cast<std::size_t>(kTableRows * k));
    for (std::int64_t item = nextItem(dst->src[2]); item < items; item = nextItem(dst->src[2])) {
        const std::int64_t end = std::min(rows, (item + 1) * kTableBlock);
        for (std::int64_t first = item * kTableBlock; first < end; first += kTableRows) {
            const int count = static_cast<int>(std::min(kTableRows, end - first));
            const char* in = static_cast<const char*>(table->data) + first * table->nb[1];
            // Rows past the last are copies of it, as tableRows reads them: never summed into out.
            for (std::int64_t r = 0; convertOnce && r < kTableRows; ++r)
                widen(converted.data() + r * k,
                      reinterpret_cast<const std::uint16_t*>(in + std::min<std::int64_t>(r, count - 1) *
                                                                      table->nb[1]),
                      static_cast<std::size_t>(k));
            for (std::int64_t c = 0; c < m; c += kTableColumns) {
                const int columns = static_cast<int>(std::min<std::int64_t>(kTableColumns, m - c));
                const float* from[kTableColumns];
                float* out[kTableColumns];
                for (int j = 0; j < columns; ++j) {
                    from[j] = reinterpret_cast<const float*>(static_cast<const char*>(x->data) +
                                                             (c + j) * x->nb[1]);
                    out[j] = reinterpret_cast<float*>(static_cast<char*>(dst->data) + (c + j) * dst->nb[1]) +
                             first;
                }
                if (convertOnce)
                    convertedRowsOf(converted.data(), count, from, columns, k, out);
                else
                    tableRowsOf(in, table->nb[1], count, from, columns, k, out);
            }
        }
    }
}

} // namespace

void panelProduct(const float* w, std::int64_t wStride, const float* const* x, int count, std::int64_t depth,
                  float* const* out, const float* start, bool accumulate) {
    switch (count) {
    case 1:
        return panel<1>(w, wStride, x, depth, out, start, accumulate);
    case 2:
        return panel<2>(w, wStride, x, depth, out, start, accumulate);
    case 3:
        return panel<3>(w, wStride, x, depth, out, start, accumulate);
    case 4:
        return panel<4>(w, wStride, x, depth, out, start, accumulate);
    case 5:
        return panel<5>(w, wStride, x, depth, out, start, accumulate);
    default:
        return panel<6>(w, wStride, x, depth, out, start, accumulate);
    }
}

void geluOfBlock(ggml_tensor* dst, std::int64_t column, int count, std::int64_t first, std::int64_t rows) {
    for (int j = 0; j < count; ++j) {
        float* values =
            reinterpret_cast<float*>(static_cast<char*>(dst->data) + (column + j) * dst->nb[1]) + first;
        geluErf(values, values, static_cast<std::size_t>(rows));
    }
}

ggml_tensor* workCounter(ggml_context* ctx) {
    return ggml_custom_4d(ctx, GGML_TYPE_I32, 2, 1, 1, 1, nullptr, 0, resetCounter, 1, nullptr);
}

ggml_tensor* preparedCounter(ggml_context* ctx) {
    return ggml_new_tensor_1d(ctx, GGML_TYPE_I32, 2);
}

void resetCounters(const ggml_tensor* dst, int first) {
    for (int i = first; i < GGML_MAX_SRC && dst->src[i] != nullptr; ++i)
        std::atomic_ref<std::int64_t>(*static_cast<std::int64_t*>(dst->src[i]->data))
            .store(0, std::memory_order_relaxed);
}

std::int64_t nextItem(const ggml_tensor* counter) {
    return std::atomic_ref<std::int64_t>(*static_cast<std::int64_t*>(counter->data))
        .fetch_add(1, std::memory_order_relaxed);
}

bool vectorProductRuns() {
    static const bool runs =
        cpuAllows(CpuFeature::avx2) && cpuAllows(CpuFeature::fma) && cpuAllows(CpuFeature::f16c);
    return runs;
}

bool vectorProductFits(const ggml_tensor* weight, const ggml_tensor* x, const ggml_tensor* bias) {
    const bool biasFits = bias == nullptr || (bias->type == GGML_TYPE_F32 && ggml_is_contiguous(bias) &&
                                              ggml_nelements(bias) == weight->ne[1]);
    return weight->type == GGML_TYPE_F16 && x->type == GGML_TYPE_F32 && ggml_is_contiguous(weight) &&
           ggml_is_contiguous(x) && ggml_is_matrix(weight) && ggml_is_matrix(x) &&
           weight->ne[0] == x->ne[0] && weight->ne[0] > 0 && weight->ne[1] % kPanel == 0 &&
           x->ne[1] >= kFewestColumns && biasFits && vectorProductRuns();
}

ggml_tensor* vectorProduct(ggml_context* ctx, ggml_tensor* weight, ggml_tensor* x, ggml_tensor* bias,
                           bool gelu) {
    static char throughGelu; // only its address is used
    ggml_tensor* args[] = {weight, x, workCounter(ctx), bias};
    ggml_tensor* product =
        ggml_custom_4d(ctx, GGML_TYPE_F32, weight->ne[1], x->ne[1], 1, 1, args, bias ? 4 : 3, multiply,
                       GGML_N_TASKS_MAX, gelu ? &throughGelu : nullptr);
    return ggml_set_name(product, kName);
}

bool vectorRowProductFits(const ggml_tensor* table, const ggml_tensor* x) {
    return table->type == GGML_TYPE_F16 && x->type == GGML_TYPE_F32 && ggml_is_contiguous(table) &&
           ggml_is_contiguous(x) && ggml_is_matrix(table) && ggml_is_matrix(x) && table->ne[0] == x->ne[0] &&
           table->ne[0] % 8 == 0 && vectorProductRuns();
}

ggml_tensor* vectorRowProduct(ggml_context* ctx, ggml_tensor* table, ggml_tensor* x) {
    ggml_tensor* args[] = {table, x, workCounter(ctx)};
    ggml_tensor* product = ggml_custom_4d(ctx, GGML_TYPE_F32, table->ne[1], x->ne[1], 1, 1, args, 3,
                                          multiplyRows, GGML_N_TASKS_MAX, nullptr);
    return ggml_set_name(product, kRowName);
}

bool isVectorProduct(const ggml_tensor* node) {
    return node->op == GGML_OP_CUSTOM &&
           (std::strcmp(node->name, kName) == 0 || std::strcmp(node->name, kRowName) == 0);
}

} // namespace velnote::platform::ml
