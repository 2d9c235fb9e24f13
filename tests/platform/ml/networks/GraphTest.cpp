#include "platform/ml/networks/Graph.h"

#include "platform/ml/kernels/EightBitProduct.h"
#include "platform/ml/kernels/TileProduct.h"

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <ggml-cpu.h>
#include <gtest/gtest.h>
#include <string>
#include <utility>
#include <vector>

namespace velnote::platform::ml {
namespace {

struct ConvolutionCase {
    std::int64_t length, in, out, batch, width; // in and out: channels
    int stride, padding;
};

// Small multiples of 1/4 and 1/8: exact in float16, so only the order of the sums differs.
float sample(std::size_t i, int mod, float scale) {
    return static_cast<float>(static_cast<int>((i * 7) % static_cast<std::size_t>(mod)) - mod / 2) * scale;
}

// y[b][t][o] = Σ_c Σ_k w[o][c][k] x[b][c][t·stride + k − padding], zero outside x: the order
// convolution() answers in.
std::vector<double> directConvolution(const ConvolutionCase& c, const std::vector<float>& x,
                                      const std::vector<float>& w, std::int64_t outLength) {
    std::vector<double> y;
    for (std::int64_t b = 0; b < c.batch; ++b) {
        for (std::int64_t t = 0; t < outLength; ++t) {
            for (std::int64_t o = 0; o < c.out; ++o) {
                double sum = 0;
                for (std::int64_t ch = 0; ch < c.in; ++ch) {
                    for (std::int64_t k = 0; k < c.width; ++k) {
                        const std::int64_t at = t * c.stride + k - c.padding;
                        if (at >= 0 && at < c.length)
                            sum += static_cast<double>(
                                       w[static_cast<std::size_t>((o * c.in + ch) * c.width + k)]) *
                                   x[static_cast<std::size_t>((b * c.in + ch) * c.length + at)];
                    }
                }
                y.push_back(sum);
            }
        }
    }
    return y;
}

// Every shape with a float16 kernel (columns in float16) and a float32 one; 16 channels of width 3
// take the tiled matrix kernels, the others ggml's other products.
TEST(GraphTest, ConvolutionEqualsTheDirectConvolution) {
    const ConvolutionCase cases[] = {
        {.length = 7, .in = 1, .out = 1, .batch = 1, .width = 3, .stride = 1, .padding = 1},
        {.length = 589, .in = 16, .out = 16, .batch = 3, .width = 3, .stride = 1, .padding = 1},
        {.length = 30, .in = 4, .out = 8, .batch = 1, .width = 3, .stride = 2, .padding = 1},
        {.length = 31, .in = 3, .out = 6, .batch = 2, .width = 5, .stride = 3, .padding = 0},
        {.length = 9, .in = 2, .out = 5, .batch = 2, .width = 4, .stride = 1, .padding = 2},
        {.length = 3, .in = 2, .out = 4, .batch = 1, .width = 3, .stride = 1, .padding = 0},
    };
    for (const auto& c : cases) {
        for (const ggml_type kernelType : {GGML_TYPE_F16, GGML_TYPE_F32}) {
            SCOPED_TRACE(::testing::Message()
                         << "length " << c.length << ", stride " << c.stride << ", padding " << c.padding
                         << ", batch " << c.batch << ", " << ggml_type_name(kernelType));
            const std::int64_t outLength = (c.length + 2 * c.padding - c.width) / c.stride + 1;
            std::vector<float> x(static_cast<std::size_t>(c.length * c.in * c.batch));
            std::vector<float> w(static_cast<std::size_t>(c.width * c.in * c.out));
            for (std::size_t i = 0; i < x.size(); ++i)
                x[i] = sample(i, 13, 0.25f);
            for (std::size_t i = 0; i < w.size(); ++i)
                w[i] = sample(i + 3, 11, 0.125f);

            Graph graph(32);
            ggml_tensor* input = graph.input(GGML_TYPE_F32, {c.length, c.in, c.batch});
            ggml_tensor* kernel = graph.input(kernelType, {c.width, c.in, c.out});
            ggml_tensor* y = convolution(graph.context(), kernel, input, c.stride, c.padding);
            graph.output(y);
            graph.allocate();
            Graph::set(input, x.data());
            std::vector<ggml_fp16_t> half(w.size());
            ggml_fp32_to_fp16_row(w.data(), half.data(), static_cast<std::int64_t>(w.size()));
            Graph::set(kernel,
                       kernelType == GGML_TYPE_F16 ? static_cast<const void*>(half.data()) : w.data());
            graph.compute(2);

            ASSERT_EQ(y->ne[0], c.out);
            ASSERT_EQ(y->ne[1], outLength);
            ASSERT_EQ(y->ne[2], c.batch);
            const std::vector<double> expected = directConvolution(c, x, w, outLength);
            const auto* got = static_cast<const float*>(y->data);
            for (std::size_t i = 0; i < expected.size(); ++i)
                ASSERT_NEAR(got[i], expected[i], 1e-4 * (1.0 + std::fabs(expected[i]))) << "at " << i;
        }
    }
}

// A transposed view is made contiguous before the kernel reads it element after element.
TEST(GraphTest, TanhOfTakesEveryElementOfAView) {
    Graph graph(16);
    ggml_tensor* x = graph.input(GGML_TYPE_F32, {5, 3});
    ggml_tensor* y = tanhOf(graph.context(), ggml_transpose(graph.context(), x));
    graph.output(y);
    graph.allocate();
    std::vector<float> values(15);
    for (std::size_t i = 0; i < values.size(); ++i)
        values[i] = static_cast<float>(i) * 0.5f - 3.5f;
    Graph::set(x, values.data());
    graph.compute(1);
    const auto* got = static_cast<const float*>(y->data);
    for (std::int64_t column = 0; column < 5; ++column)
        for (std::int64_t row = 0; row < 3; ++row)
            EXPECT_NEAR(got[column * 3 + row], std::tanh(values[static_cast<std::size_t>(row * 5 + column)]),
                        5e-7);
}

// x [n, m] turned into float16 [m, n] rounds as ggml's own copy of the transposed view, element for
// element: fewer rows than a band of 16 and a partial last band, one row, columns past one span of 256
// and a partial last span, on one thread and on more than there are bands.
TEST(GraphTest, TurnIntoHalfMatchesGgmlsTransposedCopy) {
    const std::pair<std::int64_t, std::int64_t> shapes[] = {{5, 3}, {37, 19}, {1, 300}, {40, 600}};
    for (const auto& [n, m] : shapes) {
        for (const int threads : {1, 5}) {
            SCOPED_TRACE(::testing::Message() << n << " by " << m << " on " << threads << " threads");
            ConstantTensors targets(2);
            ggml_tensor* turned = targets.add(GGML_TYPE_F16, {m, n});
            ggml_tensor* copied = targets.add(GGML_TYPE_F16, {m, n});
            targets.allocate();
            Graph graph(16);
            ggml_context* ctx = graph.context();
            ggml_tensor* x = graph.input(GGML_TYPE_F32, {n, m});
            graph.output(turnIntoHalf(ctx, x, turned));
            graph.output(ggml_cpy(ctx, ggml_transpose(ctx, x), copied));
            graph.allocate();
            std::vector<float> values(static_cast<std::size_t>(n * m));
            for (std::size_t i = 0; i < values.size(); ++i)
                values[i] = 100.0f * std::sin(0.37f * static_cast<float>(i)); // most round in float16
            Graph::set(x, values.data());
            graph.compute(threads);
            const auto* got = static_cast<const std::uint16_t*>(turned->data);
            const auto* expected = static_cast<const std::uint16_t*>(copied->data);
            ASSERT_EQ(std::vector<std::uint16_t>(got, got + n * m),
                      std::vector<std::uint16_t>(expected, expected + n * m));
            EXPECT_EQ(ggml_fp16_to_fp32(static_cast<const ggml_fp16_t*>(turned->data)[1]),
                      ggml_fp16_to_fp32(ggml_fp32_to_fp16(values[static_cast<std::size_t>(n)])));
        }
    }
}

// The fused layer norm against the plain one, in doubles: widths below, at and past a vector of
// 16 with a tail, one column and many, on 1 and 3 threads, an offset large against the spread (the
// variance is taken about the mean, never as a difference of squares), and a transposed view that
// goes through ggml's own nodes.
TEST(GraphTest, LayerNormMatchesThePlainNorm) {
    struct Case {
        std::int64_t width, columns;
        bool transposed;
    };
    for (const Case& c : {Case{1, 3, false}, Case{16, 1, false}, Case{37, 5, false}, Case{512, 9, false},
                          Case{40, 6, true}}) {
        for (const int threads : {1, 3}) {
            SCOPED_TRACE(::testing::Message() << c.width << " wide, " << c.columns << " columns, " << threads
                                              << " threads" << (c.transposed ? ", transposed" : ""));
            Graph graph(16);
            ggml_tensor* x = c.transposed ? graph.input(GGML_TYPE_F32, {c.columns, c.width})
                                          : graph.input(GGML_TYPE_F32, {c.width, c.columns});
            ggml_tensor* weight = graph.input(GGML_TYPE_F32, {c.width});
            ggml_tensor* bias = graph.input(GGML_TYPE_F32, {c.width});
            ggml_tensor* in = c.transposed ? ggml_transpose(graph.context(), x) : x;
            ggml_tensor* y = layerNorm(graph.context(), in, weight, bias, 1e-5f);
            graph.output(y);
            graph.allocate();
            std::vector<float> values(static_cast<std::size_t>(c.width * c.columns)),
                w(static_cast<std::size_t>(c.width)), b(w.size());
            for (std::size_t i = 0; i < values.size(); ++i)
                values[i] = 100.0f + sample(i, 17, 0.25f);
            for (std::size_t i = 0; i < w.size(); ++i) {
                w[i] = sample(i, 5, 0.5f) + 1.0f;
                b[i] = sample(i + 2, 7, 0.125f);
            }
            Graph::set(x, values.data());
            Graph::set(weight, w.data());
            Graph::set(bias, b.data());
            graph.compute(threads);
            const auto* got = static_cast<const float*>(y->data);
            for (std::int64_t column = 0; column < c.columns; ++column) {
                const auto at = [&](std::int64_t i) {
                    return double(values[static_cast<std::size_t>(c.transposed ? i * c.columns + column
                                                                               : column * c.width + i)]);
                };
                double mean = 0, variance = 0;
                for (std::int64_t i = 0; i < c.width; ++i)
                    mean += at(i) / double(c.width);
                for (std::int64_t i = 0; i < c.width; ++i)
                    variance += (at(i) - mean) * (at(i) - mean) / double(c.width);
                for (std::int64_t i = 0; i < c.width; ++i) {
                    const double expected =
                        (at(i) - mean) / std::sqrt(variance + 1e-5) * w[static_cast<std::size_t>(i)] +
                        b[static_cast<std::size_t>(i)];
                    ASSERT_NEAR(got[column * c.width + i], expected, 2e-5 * (1 + std::fabs(expected)))
                        << "column " << column << ", row " << i;
                }
            }
        }
    }
}

// A lone decoder step gets two threads on a machine with none idle, and the idle processors when
// there are more; wider work grows with its tokens × width up to all of them, never more than the
// caller has.
TEST(GraphTest, ThreadsFollowTheComputationsWidthAndTheIdleProcessors) {
    struct Case {
        std::int64_t columns, width;
        int threads, spare, expected;
    };
    const Case cases[] = {
        {1, 384, 8, 0, 2},      {1, 1024, 8, 0, 2}, {1, 1280, 8, 1, 2}, {1, 1024, 8, 5, 5},
        {1, 1024, 8, 8, 8},     {1, 1024, 2, 8, 2}, {1, 512, 1, 0, 1},  {2, 768, 8, 0, 3},
        {2, 768, 8, 6, 6},      {4, 1024, 8, 0, 8}, {8, 512, 4, 0, 4},  {1500, 512, 8, 0, 8},
        {1500, 512, 64, 3, 64}, {3, 512, 0, 8, 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(threadsForColumns(c.columns, c.width, c.threads, c.spare), c.expected)
            << c.columns << " columns of " << c.width << " on " << c.threads << " threads, " << c.spare
            << " idle";
}

// A window's pass takes two threads on a machine with none idle, the idle processors when there are
// more, never more than the caller has.
TEST(GraphTest, APassTakesTheIdleProcessorsAndAtLeastTwo) {
    struct Case {
        int threads, spare, expected;
    };
    const Case cases[] = {{8, 0, 2}, {8, 1, 2}, {8, 5, 5}, {8, 8, 8}, {8, 12, 8},
                          {2, 0, 2}, {1, 0, 1}, {1, 8, 1}, {0, 8, 1}, {64, 3, 3}};
    for (const auto& c : cases)
        EXPECT_EQ(threadsForPass(c.threads, c.spare), c.expected)
            << c.threads << " threads, " << c.spare << " idle";
}

// Threads seen by the last node of a graph: ggml hands each of them its index and their number.
void recordThreads(ggml_tensor* destination, const ggml_tensor* source, int, int threads, void* seen) {
    std::memcpy(destination->data, source->data, ggml_nbytes(source));
    auto& most = *static_cast<std::atomic<int>*>(seen);
    for (int known = most; threads > known && !most.compare_exchange_weak(known, threads);)
        ;
}

// A step as wide as a medium decoder's computes on the threads the rule gives, as the machine's
// idle processors change, and on no more than it was given: with the work of a batch of steps and
// with that of a tiny model's lone step (which kept to 2 threads on an idle machine, at twice the
// time it takes on 6), through ggml's own product and through the product a step of weights held
// in ggml's 8-bit form takes (its work went uncounted: a medium-size lone step kept to 4 threads).
TEST(GraphTest, AComputationUsesTheThreadsTheRuleGives) {
    for (const std::int64_t columns : {128, 24}) {
        for (const ggml_type type : {GGML_TYPE_F32, GGML_TYPE_Q8_0}) {
            for (const int spare : {0, 3, 8}) {
                SCOPED_TRACE(std::to_string(columns) + " columns, " + ggml_type_name(type) + ", " +
                             std::to_string(spare) + " idle");
                Graph graph(16);
                ggml_context* ctx = graph.context();
                ggml_tensor* weights = graph.input(type, {1024, 1024});
                ggml_tensor* x = graph.input(GGML_TYPE_F32, {1024, columns});
                std::atomic<int> seen = 0;
                ggml_tensor* product = type == GGML_TYPE_F32
                                           ? ggml_mul_mat(ctx, weights, x)
                                           : linear(ctx, x, weights, nullptr, Columns::eachAlone);
                graph.output(ggml_map_custom1(ctx, product, recordThreads, GGML_N_TASKS_MAX, &seen));
                graph.allocate();
                std::memset(weights->data, 0, ggml_nbytes(weights));
                std::memset(x->data, 0, ggml_nbytes(x));
                graph.compute(threadsForColumns(1, 1024, 8, spare));
                EXPECT_EQ(seen, std::max(2, spare));
                EXPECT_EQ(lastComputeThreads(), seen) << "as the computing thread reports it";
            }
        }
    }
}

// The weights of three products of one input, held as each product path takes them: 8-bit packed,
// BF16 (the tile unit) or F16 (our AVX2 product).
enum class Held { eightBit, bfloat16, half };

ggml_tensor* heldWeight(Graph& graph, Held held, std::int64_t k, std::int64_t n) {
    switch (held) {
    case Held::eightBit:
        return graph.input(GGML_TYPE_I8, {packedRowBytes(k), n});
    case Held::bfloat16:
        return graph.input(GGML_TYPE_BF16, {k, n});
    case Held::half:
        break;
    }
    return graph.input(GGML_TYPE_F16, {k, n});
}

void setHeld(ggml_tensor* w, Held held, const std::vector<float>& rows, std::int64_t k) {
    if (held == Held::eightBit)
        for (std::int64_t first = 0; first < w->ne[1]; first += 16)
            packEightBitRows(rows.data() + first * k, k, static_cast<char*>(w->data) + first * w->nb[1]);
    else if (held == Held::bfloat16)
        ggml_fp32_to_bf16_row_ref(rows.data(), static_cast<ggml_bf16_t*>(w->data), ggml_nelements(w));
    else
        ggml_fp32_to_fp16_row(rows.data(), static_cast<ggml_fp16_t*>(w->data), ggml_nelements(w));
}

// The three products (the second without a bias, the third through GELU), together through
// linears() or each on its own through linear() and linearGelu(), computed on `threads` for the
// inputs of passes first … first + passes - 1, one after another in the same graph.
std::vector<std::vector<float>> threeProducts(Held held, bool together, int threads, int first, int passes) {
    constexpr std::int64_t k = 96, n = 64, m = 100;
    Graph graph(64);
    ggml_context* ctx = graph.context();
    ggml_tensor* x = graph.input(GGML_TYPE_F32, {k, m});
    ggml_tensor* w[3];
    for (auto& weight : w)
        weight = heldWeight(graph, held, k, n);
    ggml_tensor* bias = graph.input(GGML_TYPE_F32, {n});
    const std::vector<ggml_tensor*> products =
        together ? linears(ctx, x, {{w[0], bias}, {w[1]}, {w[2], bias, true}})
                 : std::vector{linear(ctx, x, w[0], bias), linear(ctx, x, w[1], nullptr),
                               linearGelu(ctx, x, w[2], bias)};
    for (ggml_tensor* product : products)
        graph.output(product);
    graph.allocate();
    std::vector<float> values(static_cast<std::size_t>(k * std::max(n, m) + 5 * (first + passes)));
    for (std::size_t i = 0; i < values.size(); ++i)
        values[i] = static_cast<float>(0.05 * std::sin(0.37 * static_cast<double>(i)));
    std::vector<std::vector<float>> out;
    // The allocator may give an input's memory to a later node: the inputs are set before each pass.
    for (int pass = first; pass < first + passes; ++pass) {
        for (int i = 0; i < 3; ++i)
            setHeld(w[i], held, {values.begin() + i, values.begin() + i + k * n}, k);
        Graph::set(x, values.data() + 5 * pass);
        Graph::set(bias, values.data() + 7);
        graph.compute(threads);
        for (ggml_tensor* product : products) {
            const auto* p = static_cast<const float*>(product->data);
            out.emplace_back(p, p + n * m);
        }
    }
    return out;
}

// Products of one input that share its prepared columns, each drawing its work from a counter the
// preparing node resets, give what each product on its own gives, bit for bit, on every path that
// runs here, on one thread and on several; computed again for other inputs, the graph sets its
// counters again.
TEST(GraphTest, ProductsOfOneInputTogetherEqualEachOnItsOwn) {
    struct Case {
        Held held;
        const char* name;
        bool runs;
    };
    const Case cases[] = {{Held::eightBit, "8-bit", eightBitProductRuns()},
                          {Held::bfloat16, "tiles", tileProductRuns()},
                          {Held::half, "F16", true}};
    for (const auto& c : cases) {
        if (!c.runs)
            continue;
        for (const int threads : {1, 4}) {
            SCOPED_TRACE(std::string(c.name) + " on " + std::to_string(threads) + " threads");
            auto alone = threeProducts(c.held, false, threads, 0, 1);
            const auto again = threeProducts(c.held, false, threads, 1, 1);
            alone.insert(alone.end(), again.begin(), again.end());
            const auto together = threeProducts(c.held, true, threads, 0, 2);
            ASSERT_EQ(together.size(), alone.size());
            for (std::size_t i = 0; i < alone.size(); ++i)
                EXPECT_EQ(std::memcmp(together[i].data(), alone[i].data(), alone[i].size() * sizeof(float)),
                          0)
                    << "product " << i % 3 << " of pass " << i / 3;
        }
    }
}

// A weight [k, n] of `type` holding `rows` (n rows of k floats), as the model loader would hold it.
void setWeight(ggml_tensor* w, const std::vector<float>& rows, std::int64_t k) {
    switch (w->type) {
    case GGML_TYPE_I8:
        return setHeld(w, Held::eightBit, rows, k);
    case GGML_TYPE_F32:
        std::memcpy(w->data, rows.data(), ggml_nbytes(w));
        return;
    case GGML_TYPE_F16:
        return setHeld(w, Held::half, rows, k);
    case GGML_TYPE_BF16:
        return setHeld(w, Held::bfloat16, rows, k);
    default:
        ggml_quantize_chunk(w->type, rows.data(), w->data, 0, w->ne[1], k, nullptr);
    }
}

struct StepCase {
    ggml_type type;
    std::int64_t k, n;
};

enum class StepProduct { linear, gelu, rows };

// Columns first … first + count - 1 of a batch of decoder-step inputs through one product taken
// with Columns::eachAlone, [column][row].
std::vector<std::vector<float>> stepProducts(const StepCase& c, StepProduct product, std::int64_t first,
                                             std::int64_t count, int threads) {
    Graph graph(16);
    ggml_context* ctx = graph.context();
    const std::int64_t stored = c.type == GGML_TYPE_I8 ? packedRowBytes(c.k) : c.k;
    ggml_tensor* w = graph.input(c.type, {stored, c.n});
    ggml_tensor* x = graph.input(GGML_TYPE_F32, {c.k, count});
    ggml_tensor* bias = graph.input(GGML_TYPE_F32, {c.n});
    ggml_tensor* y = product == StepProduct::rows   ? rowProduct(ctx, w, x)
                     : product == StepProduct::gelu ? linearGelu(ctx, x, w, bias, Columns::eachAlone)
                                                    : linear(ctx, x, w, bias, Columns::eachAlone);
    graph.output(y);
    graph.allocate();
    std::vector<float> rows(static_cast<std::size_t>(c.k * c.n));
    for (std::size_t i = 0; i < rows.size(); ++i)
        rows[i] = static_cast<float>(0.3 * std::sin(0.71 * static_cast<double>(i)));
    setWeight(w, rows, c.k);
    std::vector<float> columns(static_cast<std::size_t>(c.k * count)), shift(static_cast<std::size_t>(c.n));
    for (std::size_t i = 0; i < columns.size(); ++i)
        columns[i] = static_cast<float>(
            std::cos(0.37 * static_cast<double>(i + static_cast<std::size_t>(first * c.k))));
    for (std::size_t i = 0; i < shift.size(); ++i)
        shift[i] = static_cast<float>(0.01 * static_cast<double>(i));
    Graph::set(x, columns.data());
    if (product != StepProduct::rows)
        Graph::set(bias, shift.data());
    graph.compute(threads);
    std::vector<std::vector<float>> out;
    for (std::int64_t j = 0; j < count; ++j) {
        const auto* p = reinterpret_cast<const float*>(static_cast<const char*>(y->data) + j * y->nb[1]);
        out.emplace_back(p, p + c.n);
    }
    return out;
}

// Decoder steps computed side by side each get, bit for bit, what they get alone, whatever the
// batch holds and however their weights are held: ggml's own product sums a single column one way
// and two or more another, and a window's transcript then depended on which windows it met. The
// shapes include those none of our vector products take.
TEST(GraphTest, StepProductsGiveEachColumnWhatItGetsAlone) {
    std::vector<StepCase> cases = {{GGML_TYPE_F16, 48, 12},
                                   {GGML_TYPE_F16, 12, 23},
                                   {GGML_TYPE_F32, 48, 12},
                                   {GGML_TYPE_BF16, 64, 16},
                                   {GGML_TYPE_Q8_0, 64, 12}};
    if (eightBitProductRuns())
        cases.push_back({GGML_TYPE_I8, 96, 32});
    for (const StepCase& c : cases) {
        for (const StepProduct product : {StepProduct::linear, StepProduct::gelu, StepProduct::rows}) {
            if (product == StepProduct::rows && c.type == GGML_TYPE_I8)
                continue; // the token table is never held packed
            SCOPED_TRACE(std::string(ggml_type_name(c.type)) + " " + std::to_string(c.k) + "x" +
                         std::to_string(c.n) + " product " + std::to_string(static_cast<int>(product)));
            for (const int threads : {1, 3}) {
                const auto batch = stepProducts(c, product, 0, 20, threads);
                for (std::int64_t j = 0; j < 20; j += 3)
                    EXPECT_EQ(stepProducts(c, product, j, 1, 1).front(), batch[static_cast<std::size_t>(j)])
                        << "column " << j << " of a batch on " << threads << " threads";
            }
        }
    }
}

} // namespace
} // namespace velnote::platform::ml
