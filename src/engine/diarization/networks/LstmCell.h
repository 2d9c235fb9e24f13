#pragma once

#include <cstddef>

namespace diarith {

// One step of an LSTM cell of `width` units: `gates` holds the 4 × width pre-activations in the
// order input, forget, cell, output (W_ih x + b_ih + W_hh h + b_hh); `h` and `c`, width values
// each, are updated in place: c = σ(f) c + σ(i) tanh(g), h = σ(o) tanh(c). `scratch` takes
// 4 × width values. With `fresh` the previous c counts as zero whatever `c` holds.
void lstmCellStep(const float* gates, float* h, float* c, float* scratch, std::size_t width, bool fresh);

} // namespace diarith
