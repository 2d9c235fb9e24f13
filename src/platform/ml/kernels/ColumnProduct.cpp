#include "platform/ml/kernels/ColumnProduct.h"

#include "platform/ml/kernels/VectorKernels.h"
#include "platform/ml/networks/Graph.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace velnote::platform::ml {
namespace {

constexpr std::int64_t kBlockRows = 16;

// Row `r` of `weight` as k floats: the row itself when it is float, else converted into `buffer`.
const float* rowAsFloats(const ggml_tensor* weight, std::int64_t r, float* buffer) {
    const char* row = static_cast<const char*>(weight->data) + r * weight->nb[1];
    if (weight->type == GGML_TYPE_F32)
        return reinterpret_cast<const float*>(row);
    if (weight->type == GGML_TYPE_F16)
        widen(buffer, reinterpret_cast<const std::uint16_t*>(row), static_cast<std::size_t>(weight->ne[0]));
    else
        ggml_get_type_traits(weight->type)->to_float(row, buffer, weight->ne[0]);
    return buffer;
}

// dst [n, m] from sources: the weight [k, n] and the float columns [k, m].
void multiply(ggml_tensor* dst, int ith, int nth, void*) {
    const NodeRun run;
    const ggml_tensor* weight = dst->src[0];
    const ggml_tensor* x = dst->src[1];
    const std::int64_t k = weight->ne[0], n = weight->ne[1], m = x->ne[1];
    thread_local std::vector<float> buffer;
    buffer.resize(static_cast<std::size_t>(k));
    for (std::int64_t first = ith * kBlockRows; first < n; first += nth * kBlockRows) {
        for (std::int64_t r = first; r < std::min(n, first + kBlockRows); ++r) {
            const float* row = rowAsFloats(weight, r, buffer.data());
            for (std::int64_t c = 0; c < m; ++c) {
                const auto* column =
                    reinterpret_cast<const float*>(static_cast<const char*>(x->data) + c * x->nb[1]);
                reinterpret_cast<float*>(static_cast<char*>(dst->data) + c * dst->nb[1])[r] =
                    dotProduct(row, column, static_cast<std::size_t>(k));
            }
        }
    }
}

} // namespace

bool columnProductFits(const ggml_tensor* weight, const ggml_tensor* x) {
    const bool convertible = weight->type == GGML_TYPE_F32 || weight->type == GGML_TYPE_F16 ||
                             ggml_get_type_traits(weight->type)->to_float != nullptr;
    return convertible && x->type == GGML_TYPE_F32 && ggml_is_contiguous(weight) && ggml_is_contiguous(x) &&
           ggml_is_matrix(weight) && ggml_is_matrix(x) && weight->ne[0] == x->ne[0] &&
           weight->ne[0] % ggml_blck_size(weight->type) == 0;
}

ggml_tensor* columnProduct(ggml_context* ctx, ggml_tensor* weight, ggml_tensor* x) {
    ggml_tensor* args[] = {weight, x};
    return ggml_custom_4d(ctx, GGML_TYPE_F32, weight->ne[1], x->ne[1], 1, 1, args, 2, multiply,
                          GGML_N_TASKS_MAX, nullptr);
}

} // namespace velnote::platform::ml
