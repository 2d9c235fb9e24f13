#include "platform/ml/kernels/VectorProduct.h"

#include "platform/ml/networks/Graph.h"

#include <cmath>
#include <gtest/gtest.h>
#include <random>
#include <vector>

namespace velnote::platform::ml {
namespace {

struct Product {
    std::vector<float> weight; // [n][k]
    std::vector<float> x;      // [m][k]
    std::int64_t k, n, m;
    std::vector<float> bias; // [n], or none
    bool gelu = false;
};

enum class Kind { blocks, rowsAsHeld };

// weight (held in F16) · x on the AVX2 unit, as [m][n].
std::vector<float> onVectors(const Product& p, int threads, Kind kind = Kind::blocks) {
    Graph graph(16);
    ggml_tensor* w = graph.input(GGML_TYPE_F16, {p.k, p.n});
    ggml_tensor* x = graph.input(GGML_TYPE_F32, {p.k, p.m});
    ggml_tensor* bias = p.bias.empty() ? nullptr : graph.input(GGML_TYPE_F32, {p.n});
    ggml_tensor* out = nullptr;
    if (kind == Kind::blocks) {
        EXPECT_TRUE(vectorProductFits(w, x, bias));
        out = vectorProduct(graph.context(), w, x, bias, p.gelu);
    } else {
        EXPECT_TRUE(vectorRowProductFits(w, x));
        out = vectorRowProduct(graph.context(), w, x);
    }
    graph.output(out);
    graph.allocate();
    if (bias)
        Graph::set(bias, p.bias.data());
    ggml_fp32_to_fp16_row(p.weight.data(), static_cast<ggml_fp16_t*>(w->data), ggml_nelements(w));
    Graph::set(x, p.x.data());
    graph.compute(threads);
    const auto* values = static_cast<const float*>(out->data);
    return {values, values + p.m * p.n};
}

std::vector<float> plainProduct(const Product& p) {
    std::vector<float> out(static_cast<std::size_t>(p.m * p.n));
    for (std::int64_t c = 0; c < p.m; ++c)
        for (std::int64_t r = 0; r < p.n; ++r) {
            double sum = p.bias.empty() ? 0.0 : p.bias[static_cast<std::size_t>(r)];
            for (std::int64_t i = 0; i < p.k; ++i)
                sum += double(p.weight[r * p.k + i]) * p.x[c * p.k + i];
            out[c * p.n + r] = p.gelu ? static_cast<float>(sum / 2 * (1 + std::erf(sum / std::sqrt(2.0))))
                                      : static_cast<float>(sum);
        }
    return out;
}

// Factors of a few bits each, exact in F16 and in every float sum, so any slip in the blocks'
// layout (a row or value turned wrongly, a column or run of k misplaced, a tail) shows as a wrong
// value. Inner lengths below, at and past the eight values turned at once and the runs of 256;
// rows in one panel, in a whole block of 64 and in a partial last block; columns below, at and
// past the six of a step, and past a run of 192; with a bias and without, through GELU and not.
TEST(VectorProductTest, MatchesThePlainProductForEveryShape) {
    if (!vectorProductRuns())
        GTEST_SKIP() << "this processor has no AVX2";
    std::mt19937 generator(5);
    std::uniform_int_distribution<int> small(-8, 8);
    struct Case {
        std::int64_t k, n, m;
        bool bias, gelu;
    };
    const Case cases[] = {{3, 16, 16, false, false},   {8, 64, 17, true, true},
                          {37, 80, 23, false, false},  {256, 16, 200, true, false},
                          {300, 112, 390, true, true}, {520, 48, 16, false, false}};
    for (const Case& c : cases) {
        for (const int threads : {1, 3}) {
            SCOPED_TRACE(::testing::Message()
                         << c.k << "×" << c.n << " by " << c.m << " columns, " << threads << " threads");
            Product p{{}, {}, c.k, c.n, c.m, {}, c.gelu};
            if (c.bias)
                for (std::int64_t r = 0; r < c.n; ++r)
                    p.bias.push_back(static_cast<float>(small(generator)));
            p.weight.resize(static_cast<std::size_t>(c.k * c.n));
            p.x.resize(static_cast<std::size_t>(c.k * c.m));
            for (float& v : p.weight)
                v = static_cast<float>(small(generator)) / 4;
            for (float& v : p.x)
                v = static_cast<float>(small(generator));
            const auto expected = plainProduct(p);
            const auto got = onVectors(p, threads);
            if (!p.gelu) {
                EXPECT_EQ(got, expected);
                continue;
            }
            ASSERT_EQ(got.size(), expected.size());
            for (std::size_t i = 0; i < got.size(); ++i)
                ASSERT_NEAR(got[i], expected[i], 1e-6 * (1 + std::abs(expected[i]))) << i;
        }
    }
}

// A table read as held, a few columns at a time: rows in whole blocks of 4 and 64 and partial last
// ones (the vocabulary is no multiple of either), one column, the three taken at once, more than
// that, past the six from which the rows are converted once for all, and the most it takes; exact
// as above.
TEST(VectorProductTest, RowsAsHeldMatchThePlainProduct) {
    if (!vectorProductRuns())
        GTEST_SKIP() << "this processor has no AVX2";
    std::mt19937 generator(9);
    std::uniform_int_distribution<int> small(-8, 8);
    struct Case {
        std::int64_t k, rows, m;
    };
    for (const Case& c :
         {Case{8, 4, 1}, Case{64, 131, 3}, Case{520, 70, 4}, Case{16, 64, 7}, Case{96, 203, 16}}) {
        for (const int threads : {1, 3}) {
            SCOPED_TRACE(::testing::Message()
                         << c.k << "×" << c.rows << " by " << c.m << " columns, " << threads << " threads");
            Product p{{}, {}, c.k, c.rows, c.m, {}};
            p.weight.resize(static_cast<std::size_t>(c.k * c.rows));
            p.x.resize(static_cast<std::size_t>(c.k * c.m));
            for (float& v : p.weight)
                v = static_cast<float>(small(generator)) / 4;
            for (float& v : p.x)
                v = static_cast<float>(small(generator));
            EXPECT_EQ(onVectors(p, threads, Kind::rowsAsHeld), plainProduct(p));
        }
    }
}

TEST(VectorProductTest, TakesOnlyShapesItComputes) {
    Graph graph(32);
    const auto fits = [&](ggml_type type, std::int64_t k, std::int64_t n, std::int64_t m) {
        return vectorProductFits(graph.input(type, {k, n}), graph.input(GGML_TYPE_F32, {k, m}));
    };
    EXPECT_EQ(fits(GGML_TYPE_F16, 512, 512, 1500), vectorProductRuns());
    EXPECT_EQ(fits(GGML_TYPE_F16, 250, 512, 1500), vectorProductRuns()); // any inner length
    EXPECT_FALSE(fits(GGML_TYPE_BF16, 512, 512, 1500));
    EXPECT_FALSE(fits(GGML_TYPE_Q8_0, 512, 512, 1500));
    EXPECT_FALSE(fits(GGML_TYPE_F16, 512, 40, 1500)); // rows not whole panels
    EXPECT_FALSE(fits(GGML_TYPE_F16, 0, 512, 1500));  // no inner length: nothing would write the result
    EXPECT_FALSE(fits(GGML_TYPE_F16, 512, 512, 4));   // a decoder step's few tokens
    ggml_tensor* w = graph.input(GGML_TYPE_F16, {512, 512});
    ggml_tensor* x = graph.input(GGML_TYPE_F32, {512, 1500});
    EXPECT_EQ(vectorProductFits(w, x, graph.input(GGML_TYPE_F32, {512})), vectorProductRuns());
    EXPECT_FALSE(vectorProductFits(w, x, graph.input(GGML_TYPE_F32, {256}))); // a bias of another length
    EXPECT_FALSE(vectorProductFits(w, x, graph.input(GGML_TYPE_F16, {512})));

    const auto rowsFit = [&](ggml_type type, std::int64_t k, std::int64_t m) {
        return vectorRowProductFits(graph.input(type, {k, 51865}), graph.input(GGML_TYPE_F32, {k, m}));
    };
    EXPECT_EQ(rowsFit(GGML_TYPE_F16, 512, 1), vectorProductRuns());
    EXPECT_EQ(rowsFit(GGML_TYPE_F16, 512, 16), vectorProductRuns());
    EXPECT_EQ(rowsFit(GGML_TYPE_F16, 512, 64), vectorProductRuns()); // a batch of many steps
    EXPECT_FALSE(rowsFit(GGML_TYPE_F16, 500, 1));                    // rows of no whole eights
    EXPECT_FALSE(rowsFit(GGML_TYPE_BF16, 512, 1));
}

} // namespace
} // namespace velnote::platform::ml
