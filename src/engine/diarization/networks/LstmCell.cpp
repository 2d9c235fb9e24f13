#include "engine/diarization/networks/LstmCell.h"

#include "platform/ml/kernels/VectorKernels.h"

namespace diarith {

void lstmCellStep(const float* gates, float* h, float* c, float* scratch, std::size_t width, bool fresh) {
    // σ(x) = (1 + tanh(x / 2)) / 2, so one vector tanh serves all four gates.
    for (std::size_t k = 0; k < 4 * width; ++k)
        scratch[k] = (k >= 2 * width && k < 3 * width) ? gates[k] : 0.5f * gates[k];
    velnote::platform::ml::hyperbolicTangent(scratch, scratch, 4 * width);
    const float* in = scratch;
    const float* forget = scratch + width;
    const float* cell = scratch + 2 * width;
    const float* out = scratch + 3 * width;
    for (std::size_t k = 0; k < width; ++k) {
        const float keep = fresh ? 0.0f : (0.5f + 0.5f * forget[k]) * c[k];
        c[k] = keep + (0.5f + 0.5f * in[k]) * cell[k];
    }
    velnote::platform::ml::hyperbolicTangent(h, c, width);
    for (std::size_t k = 0; k < width; ++k)
        h[k] *= 0.5f + 0.5f * out[k];
}

} // namespace diarith
