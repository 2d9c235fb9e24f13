#pragma once

#include "platform/ml/kernels/EncoderAttention.h"

namespace velnote::platform::ml {

// encoderAttention on the AVX2 unit, in floats: per head, keys and values packed once into panels
// of 16, scores for blocks of queries through the product kernels' panel products, softmax, and
// the weighted values the same way. Heads 64 channels wide; AVX2 with FMA must run.
ggml_tensor* floatAttention(ggml_context* ctx, ggml_tensor* q, ggml_tensor* k, ggml_tensor* v,
                            const EncoderAttentionShape& shape);

} // namespace velnote::platform::ml
