#include "platform/ml/networks/Graph.h"

#include "platform/ml/kernels/ColumnProduct.h"
#include "platform/ml/kernels/EightBitProduct.h"
#include "platform/ml/kernels/TileProduct.h"
#include "platform/ml/kernels/VectorKernels.h"
#include "platform/ml/kernels/VectorProduct.h"
#include "platform/ml/model/ModelError.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdint>
#include <cstring>
#include <ggml-backend.h>
#include <ggml-cpu.h>
#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

namespace velnote::platform::ml {

#if defined(__SANITIZE_THREAD__)
namespace {
char nodeBarrier; // only its address is used: the sanitizer's token for ggml's barriers
} // namespace

void handToLaterNodes() {
    __tsan_release(&nodeBarrier);
}

void takeFromEarlierNodes() {
    __tsan_acquire(&nodeBarrier);
}
#else
void handToLaterNodes() {}
void takeFromEarlierNodes() {}
#endif

Graph::Graph(std::size_t maxNodes) {
    ggml_init_params params{ggml_tensor_overhead() * maxNodes + ggml_graph_overhead_custom(maxNodes, false),
                            nullptr, true};
    context_.reset(ggml_init(params));
    if (!context_)
        throw ModelError(ModelError::Code::predictionFailed, "Not enough memory for a model graph");
    graph_ = ggml_new_graph_custom(context_.get(), maxNodes, false);
}

ggml_tensor* Graph::input(ggml_type type, std::initializer_list<std::int64_t> extents) {
    std::int64_t ne[GGML_MAX_DIMS] = {1, 1, 1, 1};
    std::size_t i = 0;
    for (auto e : extents)
        ne[i++] = e;
    ggml_tensor* t = ggml_new_tensor(context_.get(), type, static_cast<int>(extents.size()), ne);
    ggml_set_input(t);
    return t;
}

void Graph::output(ggml_tensor* tensor) {
    ggml_set_output(tensor);
    ggml_build_forward_expand(graph_, tensor);
    outputs_.push_back(tensor);
}

void Graph::allocate() {
    allocator_.reset(ggml_gallocr_new(ggml_backend_cpu_buffer_type()));
    if (!allocator_ || !ggml_gallocr_alloc_graph(allocator_.get(), graph_))
        throw ModelError(ModelError::Code::predictionFailed, "Not enough memory for a model computation");
}

void Graph::set(ggml_tensor* tensor, const void* data) {
    std::memcpy(tensor->data, data, ggml_nbytes(tensor));
}

namespace {

// Roughly the floating-point operations of a graph: matrix products dominate; every other node
// counts its elements.
double estimatedWork(ggml_cgraph* graph) {
    double work = 0;
    for (int i = 0, n = ggml_graph_n_nodes(graph); i < n; ++i) {
        const ggml_tensor* node = ggml_graph_node(graph, i);
        if (node->op == GGML_OP_MUL_MAT)
            work +=
                2.0 * static_cast<double>(node->src[0]->ne[0]) * static_cast<double>(ggml_nelements(node));
        else if (isTileProduct(node) || isVectorProduct(node) || isEightBitProduct(node) ||
                 isColumnProduct(node))
            work += tileProductWork(node);
        else
            work += static_cast<double>(ggml_nelements(node));
    }
    return work;
}

// Each thread joins every node's barrier, so a small graph (a test model) runs faster on fewer
// threads. Six million operations per thread let a lone decoder step of every size use the idle
// processors, which is what it gains from on a quiet machine (AVX2, 8 processors, in ms from 2 to 8
// threads: tiny 4.7 to 2.3, base 5.5 to 3.4, medium 37 to 20); at 25 million the tiny and base
// steps kept to 2 and 3 threads. The steps a window decodes alone after its neighbours finished are
// what a long transcription waits for at the end, and every step of the live transcriber. On a busy
// machine the callers ask for fewer (threadsForColumns, threadsForPass), and concurrent
// computations split the processors besides (see below).
constexpr double kWorkPerThread = 6e6;

// The computations running at once in this process share the processors. ggml's threads wait for
// each other at every node by spinning, so computations that each take every processor slow each
// other down far more than they gain: the engine transcribes many pieces at once. Each gets its
// callers' part of the threads it asks for, at least one.
std::atomic<int> callersComputing{0};

class RunningComputation {
  public:
    explicit RunningComputation(int callers) : callers_(callers), total_(callersComputing += callers) {}
    ~RunningComputation() { callersComputing -= callers_; }
    RunningComputation(const RunningComputation&) = delete;
    RunningComputation& operator=(const RunningComputation&) = delete;
    int share(int threads) const { return std::max(1, threads * callers_ / total_); }

  private:
    int callers_;
    int total_;
};

} // namespace

// Tokens × width per thread: a batch of 2 small steps gets 3 threads, a batch of 8 base-size steps 8.
constexpr std::int64_t kColumnWidthPerThread = 512;

namespace {
thread_local int lastThreads = 0;
} // namespace

int lastComputeThreads() {
    return lastThreads;
}

int threadsForColumns(std::int64_t columns, std::int64_t width, int threads, int spare) {
    const std::int64_t wanted = std::max<std::int64_t>({2, columns * width / kColumnWidthPerThread, spare});
    return static_cast<int>(std::max<std::int64_t>(1, std::min<std::int64_t>(threads, wanted)));
}

int threadsForPass(int threads, int spare) {
    return std::max(1, std::min(threads, std::max(2, spare)));
}

void Graph::compute(int threads, int callers) {
    ggml_backend_ptr backend(ggml_backend_cpu_init());
    if (!backend)
        throw ModelError(ModelError::Code::predictionFailed, "Cannot start the CPU back-end");
    const RunningComputation running(std::max(1, callers));
    const double useful = std::max(1.0, estimatedWork(graph_) / kWorkPerThread);
    lastThreads = static_cast<int>(std::min<double>(running.share(threads), useful));
    ggml_backend_cpu_set_n_threads(backend.get(), lastThreads);
    handToLaterNodes();
    const auto status = ggml_backend_graph_compute(backend.get(), graph_);
    takeFromEarlierNodes();
    if (status != GGML_STATUS_SUCCESS)
        throw ModelError(ModelError::Code::predictionFailed, "A model computation failed");
}

ConstantTensors::ConstantTensors(std::size_t maxTensors) {
    ggml_init_params params{ggml_tensor_overhead() * (maxTensors + 1), nullptr, true};
    context_.reset(ggml_init(params));
    if (!context_)
        throw ModelError(ModelError::Code::predictionFailed, "Not enough memory for model constants");
}

ggml_tensor* ConstantTensors::add(ggml_type type, std::initializer_list<std::int64_t> extents) {
    std::int64_t ne[GGML_MAX_DIMS] = {1, 1, 1, 1};
    std::size_t i = 0;
    for (auto e : extents)
        ne[i++] = e;
    return ggml_new_tensor(context_.get(), type, static_cast<int>(extents.size()), ne);
}

void ConstantTensors::allocate() {
    buffer_.reset(ggml_backend_alloc_ctx_tensors_from_buft(context_.get(), ggml_backend_cpu_buffer_type()));
    if (!buffer_)
        throw ModelError(ModelError::Code::predictionFailed, "Not enough memory for model constants");
}

std::size_t ConstantTensors::bytes() const {
    return buffer_ ? ggml_backend_buffer_get_size(buffer_.get()) : 0;
}

namespace {

// The epsilon travels in the pointer ggml hands the node's threads.
void* carried(float eps) {
    return reinterpret_cast<void*>(static_cast<std::uintptr_t>(std::bit_cast<std::uint32_t>(eps)));
}
float epsilonOf(void* data) {
    return std::bit_cast<float>(static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(data)));
}

// Each thread takes its run of whole columns.
void layerNormPart(ggml_tensor* dst, int ith, int nth, void* data) {
    const NodeRun run;
    const ggml_tensor* x = dst->src[0];
    const auto* weight = static_cast<const float*>(dst->src[1]->data);
    const auto* bias = static_cast<const float*>(dst->src[2]->data);
    const std::int64_t columns = ggml_nrows(x), width = x->ne[0];
    for (std::int64_t c = columns * ith / nth; c < columns * (ith + 1) / nth; ++c)
        layerNormRow(reinterpret_cast<float*>(static_cast<char*>(dst->data) + c * dst->nb[1]),
                     reinterpret_cast<const float*>(static_cast<const char*>(x->data) + c * x->nb[1]), weight,
                     bias, static_cast<std::size_t>(width), epsilonOf(data));
}

bool isFloatRow(const ggml_tensor* t, std::int64_t width) {
    return t->type == GGML_TYPE_F32 && ggml_is_contiguous(t) && ggml_nelements(t) == width;
}

} // namespace

ggml_tensor* layerNorm(ggml_context* ctx, ggml_tensor* x, ggml_tensor* weight, ggml_tensor* bias, float eps) {
    if (x->type != GGML_TYPE_F32 || !ggml_is_contiguous(x) || !isFloatRow(weight, x->ne[0]) ||
        !isFloatRow(bias, x->ne[0]))
        return ggml_add(ctx, ggml_mul(ctx, ggml_norm(ctx, x, eps), weight), bias);
    ggml_tensor* args[] = {x, weight, bias};
    return ggml_custom_4d(ctx, GGML_TYPE_F32, x->ne[0], x->ne[1], x->ne[2], x->ne[3], args, 3, layerNormPart,
                          GGML_N_TASKS_MAX, carried(eps));
}

namespace {

// One factor's product with every column as alone: the 8-bit product and the row products sum
// each column by itself, in an order that does not depend on the others; ggml's product does not.
ggml_tensor* eachColumnAlone(ggml_context* ctx, ggml_tensor* x, const LinearFactor& f) {
    if (eightBitProductFits(f.weight, x, f.bias))
        return eightBitProduct(ctx, f.weight, x, f.bias, f.gelu);
    ggml_tensor* y = rowProduct(ctx, f.weight, x);
    if (f.bias)
        y = ggml_add(ctx, y, f.bias);
    return f.gelu ? geluErf(ctx, y) : y;
}

} // namespace

ggml_tensor* rowProduct(ggml_context* ctx, ggml_tensor* table, ggml_tensor* x) {
    if (tileRowProductFits(table, x))
        return tileRowProduct(ctx, table, x);
    if (vectorRowProductFits(table, x))
        return vectorRowProduct(ctx, table, x);
    if (columnProductFits(table, x))
        return columnProduct(ctx, table, x);
    throw ModelError(ModelError::Code::predictionFailed,
                     std::string("No product takes a weight of type ") + ggml_type_name(table->type));
}

ggml_tensor* linear(ggml_context* ctx, ggml_tensor* x, ggml_tensor* weight, ggml_tensor* bias,
                    Columns columns) {
    if (columns == Columns::eachAlone)
        return eachColumnAlone(ctx, x, {weight, bias});
    if (eightBitProductFits(weight, x, bias))
        return eightBitProduct(ctx, weight, x, bias);
    if (vectorProductFits(weight, x, bias))
        return vectorProduct(ctx, weight, x, bias);
    if (tileProductFits(weight, x, bias))
        return tileProduct(ctx, weight, x, bias);
    ggml_tensor* y = ggml_mul_mat(ctx, weight, x);
    return bias ? ggml_add(ctx, y, bias) : y;
}

std::vector<ggml_tensor*> linears(ggml_context* ctx, ggml_tensor* x,
                                  std::initializer_list<LinearFactor> factors, Columns columns) {
    const auto all = [&](bool (*fits)(const ggml_tensor*, const ggml_tensor*, const ggml_tensor*)) {
        return std::all_of(factors.begin(), factors.end(),
                           [&](const LinearFactor& f) { return fits(f.weight, x, f.bias); });
    };
    if (all(eightBitProductFits))
        return eightBitProducts(ctx, x, {factors.begin(), factors.size()});
    if (columns == Columns::fastest && !all(vectorProductFits) && all(tileProductFits))
        return tileProducts(ctx, x, {factors.begin(), factors.size()});
    std::vector<ggml_tensor*> products;
    for (const LinearFactor& f : factors)
        products.push_back(f.gelu ? linearGelu(ctx, x, f.weight, f.bias, columns)
                                  : linear(ctx, x, f.weight, f.bias, columns));
    return products;
}

ggml_tensor* linearGelu(ggml_context* ctx, ggml_tensor* x, ggml_tensor* weight, ggml_tensor* bias,
                        Columns columns) {
    if (columns == Columns::eachAlone)
        return eachColumnAlone(ctx, x, {weight, bias, true});
    if (eightBitProductFits(weight, x, bias))
        return eightBitProduct(ctx, weight, x, bias, true);
    if (vectorProductFits(weight, x, bias))
        return vectorProduct(ctx, weight, x, bias, true);
    if (tileProductFits(weight, x, bias))
        return tileProduct(ctx, weight, x, bias, true);
    return geluErf(ctx, linear(ctx, x, weight, bias));
}

ggml_tensor* convolution(ggml_context* ctx, ggml_tensor* kernel, ggml_tensor* x, int stride, int padding) {
    // In ggml's own form the columns come first and the kernel second: with an output length not a
    // multiple of 4, the product misses the tiled matrix kernels and goes dot product by dot product.
    const ggml_type columnType = kernel->type == GGML_TYPE_F16 ? GGML_TYPE_F16 : GGML_TYPE_F32;
    ggml_tensor* columns = ggml_im2col(ctx, kernel, x, stride, 0, padding, 0, 1, 0, false, columnType);
    ggml_tensor* rows = ggml_reshape_2d(ctx, kernel, kernel->ne[0] * kernel->ne[1], kernel->ne[2]);
    ggml_tensor* y = ggml_mul_mat(
        ctx, rows, ggml_reshape_2d(ctx, columns, columns->ne[0], columns->ne[1] * columns->ne[2]));
    return ggml_reshape_3d(ctx, y, kernel->ne[2], columns->ne[1], columns->ne[2]);
}

namespace {

using RowKernel = void (*)(float*, const float*, std::size_t);

// Each of the `nth` threads takes its run of whole vectors.
template <RowKernel kernel>
void elementwisePart(ggml_tensor* dst, const ggml_tensor* a, int ith, int nth, void*) {
    const NodeRun run;
    const auto n = static_cast<std::size_t>(ggml_nelements(a));
    const std::size_t share =
        ((n + static_cast<std::size_t>(nth) - 1) / static_cast<std::size_t>(nth) + 15) & ~std::size_t{15};
    const std::size_t begin = std::min(n, share * static_cast<std::size_t>(ith));
    const std::size_t end = std::min(n, begin + share);
    kernel(static_cast<float*>(dst->data) + begin, static_cast<const float*>(a->data) + begin, end - begin);
}

// `kernel` over every element of a float tensor, as a node split across ggml's threads.
template <RowKernel kernel> ggml_tensor* elementwise(ggml_context* ctx, ggml_tensor* x) {
    if (!ggml_is_contiguous(x))
        x = ggml_cont(ctx, x);
    return ggml_map_custom1(ctx, x, elementwisePart<kernel>, GGML_N_TASKS_MAX, nullptr);
}

} // namespace

namespace {

// Rows of the target a work item fills, and columns of x turned at a time through a buffer that
// stays in the first-level cache.
constexpr std::int64_t kTurnedRows = 16;
constexpr std::int64_t kTurnedSpan = 256;

// Each thread takes every nth band of 16 target rows.
void turnIntoHalfPart(ggml_tensor* dst, int ith, int nth, void*) {
    const NodeRun run;
    const ggml_tensor* x = dst->src[0];
    ggml_tensor* target = dst->src[1];
    const std::int64_t n = x->ne[0], m = x->ne[1];
    float buffer[kTurnedRows][kTurnedSpan];
    for (std::int64_t first = ith * kTurnedRows; first < n; first += nth * kTurnedRows) {
        const std::int64_t rows = std::min(kTurnedRows, n - first);
        for (std::int64_t from = 0; from < m; from += kTurnedSpan) {
            const std::int64_t count = std::min(kTurnedSpan, m - from);
            for (std::int64_t c = 0; c < count; ++c) {
                const auto* column =
                    reinterpret_cast<const float*>(static_cast<const char*>(x->data) + (from + c) * x->nb[1]);
                for (std::int64_t r = 0; r < rows; ++r)
                    buffer[r][c] = column[first + r];
            }
            for (std::int64_t r = 0; r < rows; ++r)
                narrow(reinterpret_cast<std::uint16_t*>(static_cast<char*>(target->data) +
                                                        (first + r) * target->nb[1]) +
                           from,
                       buffer[r], static_cast<std::size_t>(count));
        }
    }
}

} // namespace

ggml_tensor* turnIntoHalf(ggml_context* ctx, ggml_tensor* x, ggml_tensor* target) {
    if (x->type != GGML_TYPE_F32 || !ggml_is_contiguous(x) || !ggml_is_matrix(x) ||
        target->type != GGML_TYPE_F16 || !ggml_is_contiguous(target) || target->ne[0] != x->ne[1] ||
        target->ne[1] != x->ne[0] || !ggml_is_matrix(target))
        return ggml_cpy(ctx, ggml_transpose(ctx, x), target);
    ggml_tensor* args[] = {x, target};
    return ggml_custom_4d(ctx, GGML_TYPE_F32, 1, 1, 1, 1, args, 2, turnIntoHalfPart, GGML_N_TASKS_MAX,
                          nullptr);
}

ggml_tensor* geluErf(ggml_context* ctx, ggml_tensor* x) {
    return x->type == GGML_TYPE_F32 ? elementwise<geluErf>(ctx, x) : ggml_gelu_erf(ctx, x);
}

ggml_tensor* tanhOf(ggml_context* ctx, ggml_tensor* x) {
    return x->type == GGML_TYPE_F32 ? elementwise<hyperbolicTangent>(ctx, x) : ggml_tanh(ctx, x);
}

} // namespace velnote::platform::ml
