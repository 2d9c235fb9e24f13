#pragma once

#include <cstdint>
#include <ggml.h>

namespace velnote::platform::ml {

// The units encoderAttention may run on, widest first: the BF16 tile unit (AMX-BF16), bfloat16 pair
// products (AVX-512 BF16), floats on AVX2 with FMA.
enum class AttentionUnit { tiles, pairs, floats };

struct EncoderAttentionShape {
    std::int64_t heads = 1;
    float scale = 1.0f;
    AttentionUnit widest = AttentionUnit::tiles; // the widest of those that run here, up to this one
};

// Whether encoderAttention runs here: it needs AVX2 with FMA and heads 64 channels wide.
bool encoderAttentionRuns(std::int64_t headWidth);
// Whether this processor and system run `unit`'s kernels.
bool attentionUnitRuns(AttentionUnit unit);

// softmax(scale · q kᵀ) v for every head over a whole window, with q, k, v [width, frames] and the
// heads side by side along the width; [width, frames]. On the BF16 units the products take
// bfloat16 factors and sum in floats, as the weight products do; on AVX2 they are floats
// throughout. ggml's flash attention, which converts the keys and values again for every block of
// queries, took twice as long. `shape` must outlive the computation.
ggml_tensor* encoderAttention(ggml_context* ctx, ggml_tensor* q, ggml_tensor* k, ggml_tensor* v,
                              const EncoderAttentionShape& shape);

} // namespace velnote::platform::ml
