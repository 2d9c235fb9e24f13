#pragma once

#include <ggml.h>

namespace velnote::platform::ml {

// Whether columnProduct takes this weight and input: a weight [k, n] of a type with a CPU dot
// product in ggml and a float input [k, m], both contiguous matrices.
bool columnProductFits(const ggml_tensor* weight, const ggml_tensor* x);

// weight · x as float32 [n, m], each column's values those it gets when it is the only one. ggml's
// own product changes its method from two columns on (blocked products in place of dot products,
// each summing in another order), so the decoder steps of a batch came out other than the same
// steps computed alone, and a transcript depended on which windows happened to meet. Each value is
// the weight type's own dot product of one row and one column, the one ggml gives a lone column
// (converting every weight row to floats first made the 8-bit steps of real models about twice as
// slow). Threads take blocks of 16 rows in turn. columnProductFits() must hold.
ggml_tensor* columnProduct(ggml_context* ctx, ggml_tensor* weight, ggml_tensor* x);

bool isColumnProduct(const ggml_tensor* node);

} // namespace velnote::platform::ml
