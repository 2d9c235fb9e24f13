#pragma once

#include "platform/ml/kernels/VectorProduct.h"

#include <cstdint>
#include <ggml.h>
#include <span>
#include <vector>

namespace velnote::platform::ml {

// Whether eightBitProduct runs here: it needs AVX2.
bool eightBitProductRuns();

// Whether a float weight [k, n] packs into eight bits: k a multiple of 4, n a multiple of 16.
bool packsEightBit(std::int64_t k, std::int64_t n);

// The bytes a packed weight holds per row of k values: the values, and a scale per run of 256.
std::int64_t packedRowBytes(std::int64_t k);

// Packs 16 rows of k floats (`rows`, one row after another) into 16 × packedRowBytes(k) bytes at
// `out`: each run of 256 values of a row scaled to integers from -127 to 127 (the inputs get -64 to
// 64, so that two products always fit the 16-bit sums of AVX2's byte products); rows interleaved four
// values at a time, as the product reads them. Packing a weight of n rows is n / 16 such calls,
// one after another.
void packEightBitRows(const float* rows, std::int64_t k, void* out);

// A packed weight's rows as the floats the product multiplies, [n][k]: what packing kept.
std::vector<float> unpackEightBit(const ggml_tensor* weight);

// Whether eightBitProduct takes this weight, input and bias: a packed weight (I8,
// [packedRowBytes(k), n]), a float input [k, m] and no bias or a float one of n values.
bool eightBitProductFits(const ggml_tensor* weight, const ggml_tensor* x, const ggml_tensor* bias = nullptr);

// weight · x (+ bias on every column) as float32 [n, m], through GELU (geluErf) with `gelu`, on
// AVX2's byte products: each column's runs of 256 values are scaled to integers from -64 to 64
// once, then every work item (64 weight rows by a run of columns, drawn from a shared counter)
// sums in 32-bit integers per run and scales the sums into floats. eightBitProductFits() must
// hold.
ggml_tensor* eightBitProduct(ggml_context* ctx, ggml_tensor* weight, ggml_tensor* x,
                             ggml_tensor* bias = nullptr, bool gelu = false);
// The products of several packed weights with one input, its columns scaled once for them all
// (the queries', keys' and values' projections of one layer): one node fewer for each after the
// first, besides the scaling. Each factor must fit eightBitProductFits().
std::vector<ggml_tensor*> eightBitProducts(ggml_context* ctx, ggml_tensor* x,
                                           std::span<const LinearFactor> factors);

// Whether `node` is an eightBitProduct's result.
bool isEightBitProduct(const ggml_tensor* node);

} // namespace velnote::platform::ml
