#include "platform/ml/kernels/TileProduct.h"

#include "platform/ml/kernels/CpuSupport.h"
#include "platform/ml/kernels/VectorKernels.h"
#include "platform/ml/kernels/VectorProduct.h"
#include "platform/ml/networks/Graph.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <immintrin.h>
#include <vector>

namespace velnote::platform::ml {
namespace {

// A tile is 16 rows of 64 bytes: 16 × 32 bfloat16 factors, or 16 × 16 float sums. Each step of
// the product takes a block of 32 input columns by 32 weight rows: two tiles of each, four sums.
constexpr std::int64_t kTileRows = 16;
constexpr std::int64_t kBlock = 32;
// Below this many input columns the weight's packing costs more than the tiles save.
constexpr std::int64_t kFewestColumns = 64;
// A work item is one block of 32 columns by a run of row blocks whose packed weight fills about
// 256 KiB: the thread keeps that run of the weight in its second-level cache for every column block
// it draws, and each column block serves the whole run. With one block of each per item, every
// item read 64 KiB for a million products, from the shared third-level cache as soon as several
// threads ran, and the products gained little past two threads.
constexpr std::int64_t kRunBytes = 256 * 1024;
// The table rows of one work item of the row product: about half a megabyte.
constexpr std::int64_t kTableRunBytes = 512 * 1024;
constexpr const char* kName = "tile_product";

#define TILE_TARGET __attribute__((target("avx512f,avx512bw,avx512bf16,amx-tile,amx-bf16")))

std::int64_t paddedColumns(std::int64_t m) {
    return (m + kBlock - 1) / kBlock * kBlock;
}

// x [k, m] float → [k, padded m] bfloat16 rounded to nearest even, padding columns zero.
TILE_TARGET void toBfloat16(ggml_tensor* dst, int ith, int nth, void*) {
    const NodeRun run;
    const ggml_tensor* x = dst->src[0];
    const std::int64_t k = x->ne[0], m = x->ne[1], padded = dst->ne[1];
    for (std::int64_t column = ith; column < padded; column += nth) {
        char* out = static_cast<char*>(dst->data) + column * dst->nb[1];
        if (column >= m) {
            std::memset(out, 0, dst->nb[1]);
            continue;
        }
        const auto* in =
            reinterpret_cast<const float*>(static_cast<const char*>(x->data) + column * x->nb[1]);
        for (std::int64_t i = 0; i < k; i += 16)
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i * 2),
                                reinterpret_cast<__m256i>(_mm512_cvtneps_pbh(_mm512_loadu_ps(in + i))));
    }
}

// The weight [k, n] in the tiles' operand layout: for each 16 weight rows, k/2 lines of 64 bytes,
// line p holding the pair (2p, 2p + 1) of each of the 16 rows in turn. Sixteen pairs of sixteen
// rows are turned at a time in vector registers, so the packing goes at the memory's speed. The first
// thread sets the counter of the product that reads it (the source after the weight) to zero.
TILE_TARGET void packWeight(ggml_tensor* dst, int ith, int nth, void*) {
    const NodeRun run;
    if (ith == 0)
        resetCounters(dst, 1);
    const ggml_tensor* w = dst->src[0];
    const std::int64_t pairs = w->ne[0] / 2;
    for (std::int64_t group = ith; group < dst->ne[1]; group += nth) {
        auto* out = reinterpret_cast<std::uint32_t*>(static_cast<char*>(dst->data) + group * dst->nb[1]);
        const char* in = static_cast<const char*>(w->data) + group * kTileRows * w->nb[1];
        for (std::int64_t p = 0; p < pairs; p += 16)
            turnWords(reinterpret_cast<const std::uint32_t*>(in) + p, w->nb[1] / 4, out + p * kTileRows,
                      kTileRows);
    }
}

// The sums of one block: 32 input columns from `columns` by 32 weight rows from `rows` (two
// packed groups), into `out` with `stride` bytes between columns. Tiles 0-3 hold the sums, 4-5 the
// input columns, 6-7 the weight rows.
TILE_TARGET void productBlock(const char* columns, std::int64_t columnBytes, const char* rows,
                              std::int64_t groupBytes, std::int64_t k, char* out, std::int64_t stride) {
    _tile_zero(0);
    _tile_zero(1);
    _tile_zero(2);
    _tile_zero(3);
    for (std::int64_t i = 0; i < k; i += 32) {
        _tile_loadd(4, columns + i * 2, columnBytes);
        _tile_loadd(5, columns + kTileRows * columnBytes + i * 2, columnBytes);
        _tile_loadd(6, rows + i * 32, 64);
        _tile_loadd(7, rows + groupBytes + i * 32, 64);
        _tile_dpbf16ps(0, 4, 6);
        _tile_dpbf16ps(1, 4, 7);
        _tile_dpbf16ps(2, 5, 6);
        _tile_dpbf16ps(3, 5, 7);
    }
    _tile_stored(0, out, stride);
    _tile_stored(1, out + 64, stride);
    _tile_stored(2, out + kTileRows * stride, stride);
    _tile_stored(3, out + kTileRows * stride + 64, stride);
}

// What a product adds to its sums before they are stored: a bias, GELU.
struct Epilogue {
    const float* bias = nullptr;
    bool gelu = false;
};

// The bias and GELU on rows row … row + 31 of `valid` columns of the result.
TILE_TARGET void finish(const Epilogue& epilogue, char* out, std::int64_t stride, std::int64_t row,
                        std::int64_t valid) {
    if (epilogue.bias == nullptr && !epilogue.gelu)
        return;
    for (std::int64_t c = 0; c < valid; ++c) {
        auto* column = reinterpret_cast<float*>(out + c * stride);
        if (epilogue.bias != nullptr)
            for (std::int64_t i = 0; i < kBlock; i += 16)
                _mm512_storeu_ps(column + i, _mm512_add_ps(_mm512_loadu_ps(column + i),
                                                           _mm512_loadu_ps(epilogue.bias + row + i)));
        if (epilogue.gelu)
            geluErf(column, column, kBlock);
    }
}

// The block of 32 columns from `first` by 32 rows from `row`, finished.
TILE_TARGET void productItem(const ggml_tensor* columns, const ggml_tensor* packed, ggml_tensor* dst,
                             std::int64_t first, std::int64_t row, const Epilogue& epilogue) {
    const std::int64_t k = columns->ne[0], m = dst->ne[1];
    const char* in = static_cast<const char*>(columns->data) + first * columns->nb[1];
    const char* weights = static_cast<const char*>(packed->data) + row / kTileRows * packed->nb[1];
    char* out = static_cast<char*>(dst->data) + first * dst->nb[1] + row * sizeof(float);
    const std::int64_t valid = std::min(kBlock, m - first);
    if (valid == kBlock) {
        productBlock(in, columns->nb[1], weights, packed->nb[1], k, out, dst->nb[1]);
    } else {
        alignas(64) float tail[kBlock * kBlock];
        productBlock(in, columns->nb[1], weights, packed->nb[1], k, reinterpret_cast<char*>(tail),
                     kBlock * sizeof(float));
        for (std::int64_t c = 0; c < valid; ++c)
            std::memcpy(out + c * dst->nb[1], tail + c * kBlock, kBlock * sizeof(float));
    }
    finish(epilogue, out, dst->nb[1], row, valid);
}

// dst [n, m] from sources: columns [k, padded m] bfloat16, packed weight groups, the counter the
// threads draw blocks from (a thread the system holds back leaves its blocks to the others), the
// bias where there is one. `data` is not null for a product through GELU.
TILE_TARGET void multiply(ggml_tensor* dst, int, int, void* data) {
    const NodeRun run;
    const TileRun tiles;
    const ggml_tensor* columns = dst->src[0];
    const ggml_tensor* packed = dst->src[1];
    const Epilogue epilogue{dst->src[3] ? static_cast<const float*>(dst->src[3]->data) : nullptr,
                            data != nullptr};
    const std::int64_t k = columns->ne[0], m = dst->ne[1], n = dst->ne[0];
    const std::int64_t columnBlocks = paddedColumns(m) / kBlock, rowBlocks = n / kBlock;
    const std::int64_t runBlocks = std::clamp<std::int64_t>(kRunBytes / (kBlock * k * 2), 1, rowBlocks);
    const std::int64_t runs = (rowBlocks + runBlocks - 1) / runBlocks;
    for (std::int64_t item = nextItem(dst->src[2]); item < runs * columnBlocks;
         item = nextItem(dst->src[2])) {
        const std::int64_t first = item % columnBlocks * kBlock, run = item / columnBlocks * runBlocks;
        for (std::int64_t block = run; block < std::min(rowBlocks, run + runBlocks); ++block)
            productItem(columns, packed, dst, first, block * kBlock, epilogue);
    }
}

// Input columns first … first + 15 of x [k, m] as one tile operand per 32 of k: line p holds the
// bfloat16 pair (2p, 2p + 1) of each column in turn, columns past m zero.
TILE_TARGET void packColumns(const ggml_tensor* x, std::int64_t first, std::uint32_t* packed) {
    const std::int64_t k = x->ne[0], count = std::min(kTileRows, x->ne[1] - first);
    std::memset(packed, 0, static_cast<std::size_t>(k / 2 * kTileRows) * sizeof(std::uint32_t));
    for (std::int64_t c = 0; c < count; ++c) {
        const auto* in =
            reinterpret_cast<const float*>(static_cast<const char*>(x->data) + (first + c) * x->nb[1]);
        for (std::int64_t i = 0; i < k; i += 32) {
            alignas(64) std::uint32_t pairs[16];
            _mm512_store_si512(pairs, reinterpret_cast<__m512i>(_mm512_cvtne2ps_pbh(
                                          _mm512_loadu_ps(in + i + 16), _mm512_loadu_ps(in + i))));
            for (std::int64_t p = 0; p < 16; ++p)
                packed[(i / 2 + p) * kTileRows + c] = pairs[p];
        }
    }
}

// The sums of 32 table rows by the packed columns into `out` [32][16].
TILE_TARGET void rowBlock(const char* rows, std::int64_t rowBytes, const std::uint32_t* packed,
                          std::int64_t k, float* out) {
    _tile_zero(0);
    _tile_zero(1);
    for (std::int64_t i = 0; i < k; i += 32) {
        _tile_loadd(4, rows + i * 2, rowBytes);
        _tile_loadd(5, rows + kTileRows * rowBytes + i * 2, rowBytes);
        _tile_loadd(6, packed + i / 2 * kTileRows, 64);
        _tile_dpbf16ps(0, 4, 6);
        _tile_dpbf16ps(1, 5, 6);
    }
    _tile_stored(0, out, 64);
    _tile_stored(1, out + kTileRows * kTileRows, 64);
}

// dst [rows, m] from sources: the table [k, rows] as held, the float columns [k, m], the counter.
// The threads draw runs of row blocks from the counter, each run long enough to stream through: with
// a fixed share each, a thread the system held back kept its whole share, and the node waited for it.
TILE_TARGET void multiplyRows(ggml_tensor* dst, int, int, void*) {
    const NodeRun run;
    const TileRun tiles;
    const ggml_tensor* table = dst->src[0];
    const ggml_tensor* x = dst->src[1];
    const std::int64_t k = table->ne[0], rows = table->ne[1], m = x->ne[1];
    const std::int64_t groups = (m + kTileRows - 1) / kTileRows, groupWords = k / 2 * kTileRows;
    thread_local std::vector<std::uint32_t> packed, tail;
    packed.resize(static_cast<std::size_t>(groups * groupWords));
    for (std::int64_t g = 0; g < groups; ++g)
        packColumns(x, g * kTileRows, packed.data() + g * groupWords);
    const std::int64_t blocks = (rows + kBlock - 1) / kBlock;
    const std::int64_t runBlocks = std::max<std::int64_t>(1, kTableRunBytes / (kBlock * table->nb[1]));
    const std::int64_t runs = (blocks + runBlocks - 1) / runBlocks;
    alignas(64) float sums[kBlock * kTileRows];
    for (std::int64_t item = nextItem(dst->src[2]); item < runs; item = nextItem(dst->src[2])) {
        for (std::int64_t block = item * runBlocks; block < std::min(blocks, (item + 1) * runBlocks);
             ++block) {
            const std::int64_t first = block * kBlock, valid = std::min(kBlock, rows - first);
            const char* in = static_cast<const char*>(table->data) + first * table->nb[1];
            if (valid < kBlock) { // the last rows, copied where the tiles may read a whole block
                tail.assign(static_cast<std::size_t>(kBlock * k / 2), 0u);
                std::memcpy(tail.data(), in, static_cast<std::size_t>(valid * table->nb[1]));
                in = reinterpret_cast<const char*>(tail.data());
            }
            for (std::int64_t g = 0; g < groups; ++g) {
                rowBlock(in, table->nb[1], packed.data() + g * groupWords, k, sums);
                for (std::int64_t c = 0; c < std::min(kTileRows, m - g * kTileRows); ++c) {
                    auto* out = reinterpret_cast<float*>(static_cast<char*>(dst->data) +
                                                         (g * kTileRows + c) * dst->nb[1]) +
                                first;
                    for (std::int64_t r = 0; r < valid; ++r)
                        out[r] = sums[r * kTileRows + c];
                }
            }
        }
    }
}

} // namespace

namespace {

struct TileConfig {
    std::uint8_t palette;
    std::uint8_t startRow;
    std::uint8_t reserved[14];
    std::uint16_t bytesPerRow[16];
    std::uint8_t rows[16];
};

// Eight tiles of 16 rows by 64 bytes. The configuration lives in static storage: the compiler's
// tile-configuration intrinsic declares only the first 8 bytes as read, so a configuration built
// on the stack lost its row sizes to dead-store elimination and every tile instruction faulted.
alignas(64) constexpr TileConfig kTileConfig{
    1,
    0,
    {},
    {64, 64, 64, 64, 64, 64, 64, 64},
    {kTileRows, kTileRows, kTileRows, kTileRows, kTileRows, kTileRows, kTileRows, kTileRows}};

TILE_TARGET void configureTiles() {
    _tile_loadconfig(&kTileConfig);
}

TILE_TARGET void releaseTiles() {
    _tile_release();
}

} // namespace

// GCC 12 takes the undefined upper parts inside its own 512-bit shuffles for uninitialised values
// (at -O2 and above) and, with warnings as errors, stops the build.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
__attribute__((target("avx512f"))) void turnWords(const std::uint32_t* rows, std::int64_t rowStride,
                                                  std::uint32_t* out, std::int64_t outStride) {
    __m512i a[16], b[16];
    for (int i = 0; i < 16; i += 2) {
        const __m512i first = _mm512_loadu_si512(rows + i * rowStride);
        const __m512i second = _mm512_loadu_si512(rows + (i + 1) * rowStride);
        a[i] = _mm512_unpacklo_epi32(first, second);
        a[i + 1] = _mm512_unpackhi_epi32(first, second);
    }
    for (int i = 0; i < 16; i += 4) {
        b[i] = _mm512_unpacklo_epi64(a[i], a[i + 2]);
        b[i + 1] = _mm512_unpackhi_epi64(a[i], a[i + 2]);
        b[i + 2] = _mm512_unpacklo_epi64(a[i + 1], a[i + 3]);
        b[i + 3] = _mm512_unpackhi_epi64(a[i + 1], a[i + 3]);
    }
    // b[4g + j], lane L: word 4L + j of rows 4g … 4g + 3.
    for (int j = 0; j < 4; ++j) {
        const __m512i s0 = _mm512_shuffle_i32x4(b[j], b[4 + j], 0x44);
        const __m512i s1 = _mm512_shuffle_i32x4(b[j], b[4 + j], 0xee);
        const __m512i s2 = _mm512_shuffle_i32x4(b[8 + j], b[12 + j], 0x44);
        const __m512i s3 = _mm512_shuffle_i32x4(b[8 + j], b[12 + j], 0xee);
        _mm512_storeu_si512(out + j * outStride, _mm512_shuffle_i32x4(s0, s2, 0x88));
        _mm512_storeu_si512(out + (4 + j) * outStride, _mm512_shuffle_i32x4(s0, s2, 0xdd));
        _mm512_storeu_si512(out + (8 + j) * outStride, _mm512_shuffle_i32x4(s1, s3, 0x88));
        _mm512_storeu_si512(out + (12 + j) * outStride, _mm512_shuffle_i32x4(s1, s3, 0xdd));
    }
}
#pragma GCC diagnostic pop

TileRun::TileRun() {
    configureTiles();
}

TileRun::~TileRun() {
    releaseTiles();
}

bool tileProductRuns() {
    static const bool runs = [] {
        const CpuReport report = kernelCpuReport(true);
        return allows(report, CpuFeature::amxBf16) && allows(report, CpuFeature::avx512bf16) &&
               allows(report, CpuFeature::avx512bw);
    }();
    return runs;
}

bool tileProductFits(const ggml_tensor* weight, const ggml_tensor* x, const ggml_tensor* bias) {
    const bool biasFits = bias == nullptr || (bias->type == GGML_TYPE_F32 && ggml_is_contiguous(bias) &&
                                              ggml_nelements(bias) == weight->ne[1]);
    return biasFits && weight->type == GGML_TYPE_BF16 && x->type == GGML_TYPE_F32 &&
           ggml_is_contiguous(weight) && ggml_is_contiguous(x) && ggml_is_matrix(weight) &&
           ggml_is_matrix(x) && weight->ne[0] == x->ne[0] && weight->ne[0] % kBlock == 0 &&
           weight->ne[1] % kBlock == 0 && x->ne[1] >= kFewestColumns && tileProductRuns();
}

ggml_tensor* tileProduct(ggml_context* ctx, ggml_tensor* weight, ggml_tensor* x, ggml_tensor* bias,
                         bool gelu) {
    const LinearFactor factor{weight, bias, gelu};
    return tileProducts(ctx, x, {&factor, 1}).front();
}

std::vector<ggml_tensor*> tileProducts(ggml_context* ctx, ggml_tensor* x,
                                       std::span<const LinearFactor> factors) {
    static char throughGelu; // only its address is used
    const std::int64_t k = x->ne[0], m = x->ne[1];
    ggml_tensor* columnArgs[] = {x};
    ggml_tensor* columns = ggml_custom_4d(ctx, GGML_TYPE_BF16, k, paddedColumns(m), 1, 1, columnArgs, 1,
                                          toBfloat16, GGML_N_TASKS_MAX, nullptr);
    std::vector<ggml_tensor*> products;
    for (const LinearFactor& f : factors) {
        const std::int64_t n = f.weight->ne[1];
        ggml_tensor* counter = preparedCounter(ctx);
        ggml_tensor* weightArgs[] = {f.weight, counter};
        ggml_tensor* packed = ggml_custom_4d(ctx, GGML_TYPE_BF16, k * kTileRows, n / kTileRows, 1, 1,
                                             weightArgs, 2, packWeight, GGML_N_TASKS_MAX, nullptr);
        ggml_tensor* args[] = {columns, packed, counter, f.bias};
        ggml_tensor* product = ggml_custom_4d(ctx, GGML_TYPE_F32, n, m, 1, 1, args, f.bias ? 4 : 3, multiply,
                                              GGML_N_TASKS_MAX, f.gelu ? &throughGelu : nullptr);
        products.push_back(ggml_set_name(product, kName));
    }
    return products;
}

bool tileRowProductFits(const ggml_tensor* table, const ggml_tensor* x) {
    return table->type == GGML_TYPE_BF16 && x->type == GGML_TYPE_F32 && ggml_is_contiguous(table) &&
           ggml_is_contiguous(x) && ggml_is_matrix(table) && ggml_is_matrix(x) && table->ne[0] == x->ne[0] &&
           table->ne[0] % kBlock == 0 && tileProductRuns();
}

ggml_tensor* tileRowProduct(ggml_context* ctx, ggml_tensor* table, ggml_tensor* x) {
    ggml_tensor* args[] = {table, x, workCounter(ctx)};
    ggml_tensor* product = ggml_custom_4d(ctx, GGML_TYPE_F32, table->ne[1], x->ne[1], 1, 1, args, 3,
                                          multiplyRows, GGML_N_TASKS_MAX, nullptr);
    return ggml_set_name(product, kName);
}

bool isTileProduct(const ggml_tensor* node) {
    return node->op == GGML_OP_CUSTOM && std::strcmp(node->name, kName) == 0;
}

double tileProductWork(const ggml_tensor* node) {
    return 2.0 * static_cast<double>(node->src[0]->ne[0]) * static_cast<double>(ggml_nelements(node));
}

} // namespace velnote::platform::ml
