#include "platform/ml/networks/SpectralBasis.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <numbers>

namespace velnote::platform::ml {

void fillHannDftBasis(float* basis, int n, int bins, std::int64_t stride) {
    for (int k = 0; k < bins; ++k) {
        for (int t = 0; t < n; ++t) {
            const double window = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * t / n);
            const double angle =
                2.0 * std::numbers::pi * static_cast<double>((static_cast<std::int64_t>(k) * t) % n) / n;
            basis[k * stride + t] = static_cast<float>(window * std::cos(angle));
            basis[(k + bins) * stride + t] = static_cast<float>(-window * std::sin(angle));
        }
    }
}

void fillDoubledFilters(float* target, const float* bank, int rows, int bins, std::int64_t stride) {
    for (int m = 0; m < rows; ++m) {
        const float* row = bank + static_cast<std::ptrdiff_t>(m) * bins;
        std::copy_n(row, bins, target + m * stride);
        std::copy_n(row, bins, target + m * stride + bins);
    }
}

namespace {

std::int64_t tiledLength(std::int64_t n) {
    return (n + 15) / 16 * 16;
}

void zero(ggml_tensor* tensor) {
    std::memset(tensor->data, 0, ggml_nbytes(tensor));
}

} // namespace

SpectralConstants::SpectralConstants(int n, int bins, int rows, const float* bank) {
    const std::int64_t width = tiledLength(2 * std::int64_t{bins});
    basis_ = constants_.add(GGML_TYPE_F32, {tiledLength(n), width});
    filters_ = constants_.add(GGML_TYPE_F32, {width, rows});
    constants_.allocate();
    zero(basis_);
    zero(filters_);
    fillHannDftBasis(static_cast<float*>(basis_->data), n, bins, basis_->ne[0]);
    fillDoubledFilters(static_cast<float*>(filters_->data), bank, rows, bins, width);
}

} // namespace velnote::platform::ml
