#pragma once

#include <span>

struct ggml_context;
struct ggml_tensor;

// The speaker verifier's own ggml nodes. Activations are [channels, frequency, time, windows]
// (channels innermost), so that a 1 × 1 convolution is one matrix product over every position of
// every window, and a 3 × 3 one a product after verifierColumns. An input may be a view of some
// channels of a wider tensor: each node reads ne[0] channels through the tensor's strides.
namespace diarith::verifier {

// The 3 × 3 neighbourhoods (zeros past the edges, padding 1) of x, or of x + y when y is given
// (same extents), at `stride`: [padded, outF, outT, windows], column index (3·dt + df)·channels + c,
// zeros from 9·channels to `padded`.
ggml_tensor* columns3x3(ggml_context* ctx, ggml_tensor* x, ggml_tensor* y, int stride, long padded);

// ReLU(x + bias) of a matrix x [channels, rows] in one pass.
ggml_tensor* biasRelu(ggml_context* ctx, ggml_tensor* x, ggml_tensor* bias);

// The maximum of each 3 × 3 neighbourhood at stride 2, padding 1 (the padding never wins).
ggml_tensor* maxPool(ggml_context* ctx, ggml_tensor* x);

// The mean of each 3 × 3 neighbourhood at `stride`, padding 1, the padding counted as zeros.
ggml_tensor* averagePool3x3(ggml_context* ctx, ggml_tensor* x, int stride);

// The mean of each `size` × `size` cell at stride `size`, a last partial cell taken too and
// averaged over its real elements only.
ggml_tensor* ceilAveragePool(ggml_context* ctx, ggml_tensor* x, int size);

// parts side by side along the channels, zeros up to `padded` channels.
ggml_tensor* joinChannels(ggml_context* ctx, std::span<ggml_tensor* const> parts, long padded);

// Each window's mean over frequency and time: [channels, windows].
ggml_tensor* positionMean(ggml_context* ctx, ggml_tensor* x);

// ReLU(x · gate + residual), gate [channels, windows] scaling every position of its window.
ggml_tensor* excite(ggml_context* ctx, ggml_tensor* x, ggml_tensor* gate, ggml_tensor* residual);

// The mean over frequency: [channels, time, windows].
ggml_tensor* frequencyMean(ggml_context* ctx, ggml_tensor* x);

// Per window and channel, the softmax over time of `logits` weighs x's mean and standard deviation
// (at least sqrt(1e-5)): [2 channels, windows], every mean, then every deviation.
ggml_tensor* attentiveStatistics(ggml_context* ctx, ggml_tensor* x, ggml_tensor* logits);

} // namespace diarith::verifier
