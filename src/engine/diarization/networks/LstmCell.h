#pragma once

#include <cstddef>

namespace diarith {

// One step of an LSTM cell of `width` units: `gates` holds the 4 × width pre-activations in the
// order input, forget, cell, output (W_ih x + b_ih + W_hh h + b_hh); `state` holds h then c,
// 2 × width values, updated in place: c = σ(f) c + σ(i) tanh(g), h = σ(o) tanh(c). `scratch` takes
// 4 × width values. With `fresh` the previous state counts as zero whatever `state` holds.
void lstmCellStep(const float* gates, float* state, float* scratch, std::size_t width, bool fresh);

} // namespace diarith
