#pragma once

#include "platform/ml/kernels/VectorProduct.h"

#include <cstddef>
#include <cstdint>
#include <ggml-alloc.h>
#include <ggml-cpp.h>
#include <ggml.h>
#include <initializer_list>
#include <vector>

namespace velnote::platform::ml {

// One ggml computation on the CPU, built, run and read by one thread: create inputs, build the
// graph on context(), mark outputs, allocate(), set the inputs' data, compute(), read the outputs.
// Every buffer belongs to this object, so concurrent predictions each use their own.
class Graph {
  public:
    explicit Graph(std::size_t maxNodes = 8192);

    ggml_context* context() const { return context_.get(); }

    // A new input tensor of ggml's extents (ne0 first, the fastest-moving axis).
    ggml_tensor* input(ggml_type type, std::initializer_list<std::int64_t> extents);
    void output(ggml_tensor* tensor);

    // Allocates every tensor of the graph that has no memory yet. Throws ModelError
    // (predictionFailed) when the memory cannot be had.
    void allocate();
    // Copies ggml_nbytes(tensor) bytes into an allocated input.
    static void set(ggml_tensor* tensor, const void* data);
    // Runs the graph on up to `threads` threads. `callers` is how many predictions the computation
    // serves: a batch of them gets the processors' share of them all. Throws ModelError
    // (predictionFailed) when ggml reports a failure.
    void compute(int threads, int callers = 1);

  private:
    ggml_context_ptr context_;
    ggml_cgraph* graph_ = nullptr;
    std::vector<ggml_tensor*> outputs_;
    ggml_gallocr_ptr allocator_;
};

// The threads worth giving a computation over `columns` tokens of a network `width` wide, of
// `threads` at hand, when other processes leave `spare` processors idle: every node is a barrier
// across all of them, so a decoder step of a few tokens (hundreds of small nodes) stalls whenever one
// of many threads waits for a processor, and on a busy machine gains nothing from more than two.
// Wide work (batched steps) keeps them all; any step takes the idle ones.
int threadsForColumns(std::int64_t columns, std::int64_t width, int threads, int spare);

// The threads worth giving a pass over a whole window (the audio encoder's), of `threads` at hand,
// when other processes leave `spare` processors idle: at least two, the idle ones when there are
// more. Its work is split finely enough for any number of threads, but each of its nodes still ends
// in a barrier of all of them, and on a machine busy with other programs a thread waits its turn
// for a processor at each: measured side by side on 8 processors among other sessions' work (load
// 36 to 68), a pass on 8 threads took 1.0 to 1.8 times as long as on 2, for more processor time.
int threadsForPass(int threads, int spare);

// The threads the calling thread's last Graph::compute ran on (0 before the first): what a
// measurement reports beside its time.
int lastComputeThreads();

// Tensors a network computes once when it is made and keeps (a DFT basis, cached projections):
// declare them all, then allocate() once; set their data before the first graph reads them.
class ConstantTensors {
  public:
    explicit ConstantTensors(std::size_t maxTensors);
    ggml_tensor* add(ggml_type type, std::initializer_list<std::int64_t> extents);
    // Throws ModelError (predictionFailed) when the memory cannot be had.
    void allocate();
    std::size_t bytes() const;

  private:
    ggml_context_ptr context_;
    ggml_backend_buffer_ptr buffer_;
};

// ggml's threads meet at a barrier after every node, inside libgomp, which ThreadSanitizer does not
// see; it would take our own kernels' accesses on those threads for races (and slow to a crawl
// checking each). A kernel of ours that runs as a node holds a NodeRun for its run, and
// Graph::compute() hands over around the whole computation, so the sanitizer knows what the
// barriers order: all work before a node happens before it, the node before all work after it.
// Nothing in other builds.
void handToLaterNodes();
void takeFromEarlierNodes();
class NodeRun {
  public:
    NodeRun() { takeFromEarlierNodes(); }
    ~NodeRun() { handToLaterNodes(); }
    NodeRun(const NodeRun&) = delete;
    NodeRun& operator=(const NodeRun&) = delete;
};

// How a product may pick its method. `fastest`: by the shapes, the number of columns included.
// `eachAlone`: every column comes out as it does when it is the only one, whatever the others
// (the decoder steps of windows computed side by side: a window's transcript must not depend on
// which windows its steps happened to meet).
enum class Columns { fastest, eachAlone };

// Building blocks shared by the speech networks; x is [width, tokens].
ggml_tensor* layerNorm(ggml_context* ctx, ggml_tensor* x, ggml_tensor* weight, ggml_tensor* bias, float eps);
// W x (+ b) for a weight of the checkpoint's [out, in] shape (ggml [in, out]).
ggml_tensor* linear(ggml_context* ctx, ggml_tensor* x, ggml_tensor* weight, ggml_tensor* bias,
                    Columns columns = Columns::fastest);
// linear() of every factor with the same x: where our 8-bit or tile products take them all, x's
// columns are prepared once for them all (the queries', keys' and values' projections), one node
// and one conversion fewer for each after the first.
std::vector<ggml_tensor*> linears(ggml_context* ctx, ggml_tensor* x,
                                  std::initializer_list<LinearFactor> factors,
                                  Columns columns = Columns::fastest);
// geluErf(linear(x, weight, bias)), computed in the product where our AVX2 product takes it.
ggml_tensor* linearGelu(ggml_context* ctx, ggml_tensor* x, ggml_tensor* weight, ggml_tensor* bias,
                        Columns columns = Columns::fastest);
// table · x [rows, tokens] for a table [width, rows] (the decoder's logits), each column as alone.
ggml_tensor* rowProduct(ggml_context* ctx, ggml_tensor* table, ggml_tensor* x);
// GELU with the exact erf, on the widest vector unit: ggml's own calls the C library's erff for one
// element at a time, about 7 % of a transcription's processor time.
ggml_tensor* geluErf(ggml_context* ctx, ggml_tensor* x);
// tanh on the widest vector unit, for the same reason: ggml's calls the C library's tanhf.
ggml_tensor* tanhOf(ggml_context* ctx, ggml_tensor* x);
// Writes x [n, m] (float32) turned into `target`, a float16 tensor [m, n] that lives beyond the
// graph (row i of the target holds element i of every column of x); the node returned must be
// marked as an output. ggml's copy of a transposed view went element by element and took four times
// as long as the product before it.
ggml_tensor* turnIntoHalf(ggml_context* ctx, ggml_tensor* x, ggml_tensor* target);
// The 1-D convolution of x [length, in channels, batch] (float32) by kernel [width, in channels, out
// channels] (ggml's extents, as ggml_conv_1d takes them), zero-padded by `padding` on both sides:
// [out channels, out length, batch], channels first. The kernel's rows are the matrix product's
// first operand, which keeps it on ggml's tiled matrix kernels for any length (with out channels
// a multiple of 4 and in channels × width a multiple of 16).
ggml_tensor* convolution(ggml_context* ctx, ggml_tensor* kernel, ggml_tensor* x, int stride, int padding);

} // namespace velnote::platform::ml
