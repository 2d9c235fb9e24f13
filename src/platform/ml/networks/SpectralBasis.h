#pragma once

#include "platform/ml/networks/Graph.h"

#include <cstdint>

namespace velnote::platform::ml {

// A periodic-Hann-windowed DFT basis for frames of n samples, [2 bins][stride ≥ n] row-major: row
// k < bins holds the windowed cosines of bin k, row bins + k the negated windowed sines; the
// elements of a row past n are left as they are. One matrix product of frames with it gives real
// and imaginary parts; their squares add up to the power spectrum.
void fillHannDftBasis(float* basis, int n, int bins, std::int64_t stride);

// A filter bank of [rows][bins] laid out twice per row, [rows][stride ≥ 2 bins], so that one
// product with the squared output of the basis above adds the real and imaginary power of each bin.
void fillDoubledFilters(float* target, const float* bank, int rows, int bins, std::int64_t stride);

// The two constant tensors of a spectrogram network, filled by the two functions above: the
// basis, [frameLength(), width()] in ggml order, and the `rows` filters of `bank` ([rows][bins])
// laid out twice, [width(), rows]. Frame length and width are n and 2 bins rounded up to whole
// multiples of 16, with zeros past them: ggml's tiled matrix kernels take no other lengths, and
// the products went one dot product at a time without them. Frames go in with frameLength()
// samples, zeros past n. Throws ModelError (predictionFailed) when the memory cannot be had.
class SpectralConstants {
  public:
    SpectralConstants(int n, int bins, int rows, const float* bank);

    ggml_tensor* basis() const { return basis_; }
    ggml_tensor* filters() const { return filters_; }
    std::int64_t frameLength() const { return basis_->ne[0]; }

  private:
    ConstantTensors constants_{2};
    ggml_tensor* basis_ = nullptr;
    ggml_tensor* filters_ = nullptr;
};

} // namespace velnote::platform::ml
