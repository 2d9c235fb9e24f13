#include "platform/ml/kernels/ColumnProduct.h"

#include "platform/ml/networks/Graph.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <ggml-cpu.h>
#include <vector>

namespace velnote::platform::ml {
namespace {

constexpr const char* kName = "column_product";
constexpr std::int64_t kBlockRows = 16;

// The columns of x in the form the weight's dot product reads, one after another: each thread makes
// its own copy, which costs a few columns' conversion against the rows it multiplies, and spares
// a second node and the barrier between them.
const char* columnsForDot(const ggml_tensor* x, ggml_type dotType, std::vector<char>& buffer) {
    const std::int64_t k = x->ne[0], m = x->ne[1];
    if (dotType == GGML_TYPE_F32 && x->nb[1] == static_cast<std::size_t>(k) * sizeof(float))
        return static_cast<const char*>(x->data);
    const std::size_t rowBytes = ggml_row_size(dotType, k);
    buffer.resize(rowBytes * static_cast<std::size_t>(m));
    const ggml_from_float_t convert = ggml_get_type_traits_cpu(dotType)->from_float;
    for (std::int64_t c = 0; c < m; ++c) {
        const auto* column = reinterpret_cast<const float*>(static_cast<const char*>(x->data) + c * x->nb[1]);
        convert(column, buffer.data() + static_cast<std::size_t>(c) * rowBytes, k);
    }
    return buffer.data();
}

// dst [n, m] from sources: the weight [k, n] and the float columns [k, m]. Every value is the
// weight type's own dot product of one row with one column: what ggml gives a lone column, and the
// same whatever the other columns are.
void multiply(ggml_tensor* dst, int ith, int nth, void*) {
    const NodeRun run;
    const ggml_tensor* weight = dst->src[0];
    const ggml_tensor* x = dst->src[1];
    const std::int64_t k = weight->ne[0], n = weight->ne[1], m = x->ne[1];
    const ggml_type_traits_cpu* traits = ggml_get_type_traits_cpu(weight->type);
    thread_local std::vector<char> buffer;
    const char* columns = columnsForDot(x, traits->vec_dot_type, buffer);
    const std::size_t columnBytes = ggml_row_size(traits->vec_dot_type, k);
    for (std::int64_t first = ith * kBlockRows; first < n; first += nth * kBlockRows) {
        for (std::int64_t r = first; r < std::min(n, first + kBlockRows); ++r) {
            const char* row = static_cast<const char*>(weight->data) + r * weight->nb[1];
            for (std::int64_t c = 0; c < m; ++c) {
                float* out = reinterpret_cast<float*>(static_cast<char*>(dst->data) + c * dst->nb[1]) + r;
                traits->vec_dot(static_cast<int>(k), out, 0, row, 0,
                                columns + static_cast<std::size_t>(c) * columnBytes, 0, 1);
            }
        }
    }
}

bool hasDotProduct(ggml_type type) {
    const ggml_type_traits_cpu* traits = ggml_get_type_traits_cpu(type);
    if (traits == nullptr || traits->vec_dot == nullptr)
        return false;
    const ggml_type dotType = traits->vec_dot_type;
    return dotType == GGML_TYPE_F32 || ggml_get_type_traits_cpu(dotType)->from_float != nullptr;
}

} // namespace

bool columnProductFits(const ggml_tensor* weight, const ggml_tensor* x) {
    if (!hasDotProduct(weight->type))
        return false;
    const ggml_type dotType = ggml_get_type_traits_cpu(weight->type)->vec_dot_type;
    return x->type == GGML_TYPE_F32 && ggml_is_contiguous(weight) && ggml_is_contiguous(x) &&
           ggml_is_matrix(weight) && ggml_is_matrix(x) && weight->ne[0] == x->ne[0] &&
           weight->ne[0] % ggml_blck_size(weight->type) == 0 &&
           weight->ne[0] % ggml_blck_size(dotType) == 0 && weight->ne[0] <= INT32_MAX;
}

ggml_tensor* columnProduct(ggml_context* ctx, ggml_tensor* weight, ggml_tensor* x) {
    ggml_tensor* args[] = {weight, x};
    ggml_tensor* product = ggml_custom_4d(ctx, GGML_TYPE_F32, weight->ne[1], x->ne[1], 1, 1, args, 2,
                                          multiply, GGML_N_TASKS_MAX, nullptr);
    return ggml_set_name(product, kName);
}

bool isColumnProduct(const ggml_tensor* node) {
    return node->op == GGML_OP_CUSTOM && std::strcmp(node->name, kName) == 0;
}

} // namespace velnote::platform::ml
