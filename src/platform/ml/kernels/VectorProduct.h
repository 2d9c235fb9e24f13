#pragma once

#include <cstdint>
#include <ggml.h>

namespace velnote::platform::ml {

// Whether vectorProduct runs here: it needs AVX2 with FMA and F16C.
bool vectorProductRuns();

// Whether vectorProduct takes this weight, input and bias: an F16 weight [k, n] with n a multiple
// of 16, a float input [k, m] of enough columns that converting the weight's blocks pays, and no
// bias or a float one of n values.
bool vectorProductFits(const ggml_tensor* weight, const ggml_tensor* x, const ggml_tensor* bias = nullptr);

// weight · x (+ bias on every column) as float32 [n, m] on the AVX2 unit, through GELU (geluErf)
// with `gelu`. Each thread takes blocks of 64 weight rows by a run of input columns from a shared
// counter (a thread the system holds back leaves its blocks to the others) and converts each
// block's rows to floats once, in runs of 256 of k, for all its columns: ggml's F16 products
// convert both factors again in every dot product. Sums in floats, the input as it is.
// vectorProductFits() must hold.
ggml_tensor* vectorProduct(ggml_context* ctx, ggml_tensor* weight, ggml_tensor* x,
                           ggml_tensor* bias = nullptr, bool gelu = false);

// Whether vectorRowProduct takes this table and input: an F16 table [k, rows] with k a multiple of
// 8 and a float input [k, m].
bool vectorRowProductFits(const ggml_tensor* table, const ggml_tensor* x);

// table · x as float32 [rows, m] on the AVX2 unit, reading the table's rows as they are held: the
// text decoder's logits over the vocabulary for the few steps of a batch, where converting blocks
// of the table would cost more than it saves. Threads draw blocks of 64 rows from a shared counter.
// Each column is summed by itself in one order, so it comes out as it does alone, however many
// steps the batch holds. vectorRowProductFits() must hold.
ggml_tensor* vectorRowProduct(ggml_context* ctx, ggml_tensor* table, ggml_tensor* x);

// Whether `node` is a vectorProduct's or vectorRowProduct's result.
bool isVectorProduct(const ggml_tensor* node);

// The block kernel the product and the encoder's attention share: out[c][r] (+)= Σ_i w[i·wStride + r]
// · x[c][i] for the 16 rows r of one panel and `count` (1 to 6) columns c, over `depth` values of
// i. `accumulate` adds to what out holds; otherwise the sums start from the 16 values at `start`
// (zero when it is null). AVX2 only.
void panelProduct(const float* w, std::int64_t wStride, const float* const* x, int count, std::int64_t depth,
                  float* const* out, const float* start, bool accumulate);

// GELU (geluErf) in place over rows first … first + rows - 1 of `count` columns of a float result,
// from `column` on: a product's block, finished while its columns are still at hand.
void geluOfBlock(ggml_tensor* dst, std::int64_t column, int count, std::int64_t first, std::int64_t rows);

// A counter the threads of one node draw work items from: `workCounter(ctx)` makes a node that sets
// it to zero before the node reading it runs; `nextItem` hands each caller the next item.
ggml_tensor* workCounter(ggml_context* ctx);
std::int64_t nextItem(const ggml_tensor* counter);

// A counter no node of its own sets: the node that prepares its reader's operands takes it among
// its sources and sets it to zero (resetCounters, on one of its threads). Every node ends in a
// barrier of all threads, which on a busy machine waits for the one the system holds back longest:
// a node fewer per product.
ggml_tensor* preparedCounter(ggml_context* ctx);
// Sets dst's sources from `first` on (those there are) to zero, as counters.
void resetCounters(const ggml_tensor* dst, int first);

// One weight product of a layer: weight · x (+ bias), through GELU (geluErf) with `gelu`.
struct LinearFactor {
    ggml_tensor* weight = nullptr;
    ggml_tensor* bias = nullptr;
    bool gelu = false;
};

} // namespace velnote::platform::ml
