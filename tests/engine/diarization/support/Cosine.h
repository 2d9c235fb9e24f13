#pragma once

// The cosine similarity of two prints of the same length.

#include <cmath>
#include <numeric>
#include <vector>

namespace diarith::testing {

inline float cosine(const std::vector<float>& a, const std::vector<float>& b) {
    return std::inner_product(a.begin(), a.end(), b.begin(), 0.0f) /
           std::sqrt(std::inner_product(a.begin(), a.end(), a.begin(), 0.0f) *
                     std::inner_product(b.begin(), b.end(), b.begin(), 0.0f));
}

} // namespace diarith::testing
