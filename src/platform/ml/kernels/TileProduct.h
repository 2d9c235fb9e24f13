#pragma once

#include "platform/ml/kernels/VectorProduct.h"

#include <cstdint>
#include <ggml.h>
#include <span>
#include <vector>

namespace velnote::platform::ml {

// Whether tileProduct runs here: it needs the processor's BF16 tile unit (AMX-BF16), and this
// process asks the system for the tile registers the first time it is called.
bool tileProductRuns();

// Whether tileProduct takes this weight, input and bias: a BF16 weight [k, n] and a float input
// [k, m] with k and n multiples of 32, enough columns that packing the weight for the tiles pays,
// and no bias or a float one of n values.
bool tileProductFits(const ggml_tensor* weight, const ggml_tensor* x, const ggml_tensor* bias = nullptr);

// weight · x (+ bias on every column) as float32 [n, m], through GELU (geluErf) with `gelu`, on
// the tile unit: x goes to bfloat16 as ggml's own BF16 products take it, the products sum in
// floats. Threads draw blocks of 32 rows by 32 columns from a shared counter and add the bias and
// GELU while the block is in the first-level cache; the node that packs the weight sets the counter
// to zero. tileProductFits() must hold.
ggml_tensor* tileProduct(ggml_context* ctx, ggml_tensor* weight, ggml_tensor* x, ggml_tensor* bias = nullptr,
                         bool gelu = false);
// The products of several weights with one input, its columns converted once for them all (the
// queries', keys' and values' projections of one layer). Each factor must fit tileProductFits().
std::vector<ggml_tensor*> tileProducts(ggml_context* ctx, ggml_tensor* x,
                                       std::span<const LinearFactor> factors);

// Whether tileRowProduct takes this table and input: a BF16 table [k, rows] with k a multiple of
// 32 and a float input [k, m].
bool tileRowProductFits(const ggml_tensor* table, const ggml_tensor* x);

// table · x as float32 [rows, m] on the tile unit, reading the table's rows as they are held: for
// a large table and a few columns (the text decoder's logits over the vocabulary), where packing
// the table would cost more than the product. tileRowProductFits() must hold.
ggml_tensor* tileRowProduct(ggml_context* ctx, ggml_tensor* table, ggml_tensor* x);

// Sixteen rows of 16 32-bit words, `rowStride` words apart, turned: out line j (lines `outStride`
// words apart) holds word j of every row in turn. AVX-512 only; the tiles' operands are packed
// with it.
void turnWords(const std::uint32_t* rows, std::int64_t rowStride, std::uint32_t* out, std::int64_t outStride);

// The tile registers configured as sixteen rows of 64 bytes each, for one thread's run of a node,
// and released after it so the thread's saved state is small again between nodes.
class TileRun {
  public:
    TileRun();
    ~TileRun();
    TileRun(const TileRun&) = delete;
    TileRun& operator=(const TileRun&) = delete;
};

// Whether `node` is a tileProduct's or tileRowProduct's result, and the floating-point operations it
// computes.
bool isTileProduct(const ggml_tensor* node);
double tileProductWork(const ggml_tensor* node);

} // namespace velnote::platform::ml
