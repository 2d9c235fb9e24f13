#include "platform/ml/kernels/EightBitProduct.h"

#include "platform/ml/networks/Graph.h"

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <random>
#include <vector>

namespace velnote::platform::ml {
namespace {

struct EightBitCase {
    std::int64_t k, n, m;
    bool bias, gelu;
};

struct Factors {
    std::vector<float> weight; // [n][k]
    std::vector<float> x;      // [m][k]
    std::vector<float> bias;   // [n], or none
};

// weight (packed at load) · x through the 8-bit product, as [m][n].
std::vector<float> throughEightBits(const EightBitCase& c, const Factors& f, int threads) {
    Graph graph(16);
    ggml_tensor* w = graph.input(GGML_TYPE_I8, {packedRowBytes(c.k), c.n});
    ggml_tensor* x = graph.input(GGML_TYPE_F32, {c.k, c.m});
    ggml_tensor* bias = c.bias ? graph.input(GGML_TYPE_F32, {c.n}) : nullptr;
    EXPECT_TRUE(eightBitProductFits(w, x, bias));
    ggml_tensor* out = eightBitProduct(graph.context(), w, x, bias, c.gelu);
    graph.output(out);
    graph.allocate();
    for (std::int64_t first = 0; first < c.n; first += 16)
        packEightBitRows(f.weight.data() + first * c.k, c.k, static_cast<char*>(w->data) + first * w->nb[1]);
    Graph::set(x, f.x.data());
    if (bias)
        Graph::set(bias, f.bias.data());
    graph.compute(threads);
    const auto* values = static_cast<const float*>(out->data);
    return {values, values + c.m * c.n};
}

double geluOf(double v) {
    return v / 2 * (1 + std::erf(v / std::sqrt(2.0)));
}

std::vector<double> floatReference(const EightBitCase& c, const Factors& f) {
    std::vector<double> out(static_cast<std::size_t>(c.m * c.n));
    for (std::int64_t col = 0; col < c.m; ++col)
        for (std::int64_t r = 0; r < c.n; ++r) {
            double sum = c.bias ? f.bias[static_cast<std::size_t>(r)] : 0.0;
            for (std::int64_t i = 0; i < c.k; ++i)
                sum += double(f.weight[r * c.k + i]) * f.x[col * c.k + i];
            out[col * c.n + r] = c.gelu ? geluOf(sum) : sum;
        }
    return out;
}

// Inner lengths of one group of four values, of partial, whole and several runs of 256; rows in
// one panel of 16, a whole block of 64 and a partial last block; one column, a partial group of
// five, and past a run of 190 columns; with a bias and without, through GELU and not.
const EightBitCase kShapes[] = {{4, 16, 1, false, false},    {36, 48, 7, true, false},
                                {256, 80, 5, false, true},   {260, 16, 191, true, false},
                                {520, 112, 203, true, true}, {1024, 32, 3, false, false}};

// Integers every run of which reaches the scale's end (±127 for a weight row, ±64 for an input
// column) are held exactly, so every sum is exact: any slip in the packing or the order of the
// product (a row, group, run or column misplaced, a scale or offset of another run) shows as a
// wrong value.
TEST(EightBitProductTest, MatchesThePlainProductExactlyOnValuesHeldExactly) {
    if (!eightBitProductRuns())
        GTEST_SKIP() << "this processor has no AVX2";
    std::mt19937 generator(11);
    const auto filled = [&](std::int64_t rows, std::int64_t k, int top) {
        std::uniform_int_distribution<int> value(-top, top);
        std::vector<float> out(static_cast<std::size_t>(rows * k));
        for (std::int64_t r = 0; r < rows; ++r)
            for (std::int64_t i = 0; i < k; ++i)
                out[r * k + i] = i % 256 == (r * 7) % std::min<std::int64_t>(256, k - i / 256 * 256)
                                     ? static_cast<float>(r % 2 ? top : -top)
                                     : static_cast<float>(value(generator));
        return out;
    };
    for (const EightBitCase& c : kShapes) {
        if (c.gelu)
            continue; // erf's rounding is another kernel's; exactness is about the sums
        for (const int threads : {1, 3}) {
            SCOPED_TRACE(::testing::Message()
                         << c.k << "×" << c.n << " by " << c.m << " columns, " << threads << " threads");
            Factors f{filled(c.n, c.k, 127), filled(c.m, c.k, 64), {}};
            for (std::int64_t r = 0; c.bias && r < c.n; ++r)
                f.bias.push_back(static_cast<float>(r % 9 - 4));
            const auto expected = floatReference(c, f);
            const auto got = throughEightBits(c, f, threads);
            ASSERT_EQ(got.size(), expected.size());
            for (std::size_t i = 0; i < got.size(); ++i)
                ASSERT_EQ(got[i], expected[i]) << i;
        }
    }
}

// On values of every size (runs and rows of magnitudes a thousandfold apart), each weight is off
// by at most half its run's step (largest magnitude / 127) and each input by half of its (largest
// magnitude / 64), so a sum is off by at most Σ |Δw|·|x| + |w|·|Δx| + |Δw|·|Δx| over its values,
// computed here from the values themselves; GELU's slope is at most 1.13. A scale of the wrong
// run or row breaks that bound by orders of magnitude.
TEST(EightBitProductTest, StaysWithinTheRoundingBoundOfEightBitValues) {
    if (!eightBitProductRuns())
        GTEST_SKIP() << "this processor has no AVX2";
    std::mt19937 generator(3);
    std::normal_distribution<float> normal;
    const auto magnitude = [](std::int64_t a, std::int64_t run) {
        return std::pow(10.0f, static_cast<float>((a * 3 + run) % 4) - 1.5f);
    };
    for (const EightBitCase& c : kShapes) {
        SCOPED_TRACE(::testing::Message() << c.k << "×" << c.n << " by " << c.m << " columns");
        Factors f;
        for (std::int64_t r = 0; r < c.n; ++r)
            for (std::int64_t i = 0; i < c.k; ++i)
                f.weight.push_back(normal(generator) * magnitude(r, i / 256));
        for (std::int64_t col = 0; col < c.m; ++col)
            for (std::int64_t i = 0; i < c.k; ++i)
                f.x.push_back(normal(generator) * magnitude(col + 1, i / 256));
        for (std::int64_t r = 0; c.bias && r < c.n; ++r)
            f.bias.push_back(normal(generator));
        const auto expected = floatReference(c, f);
        const auto got = throughEightBits(c, f, 2);
        const auto largest = [&](const std::vector<float>& v, std::int64_t row, std::int64_t from) {
            float top = 0;
            for (std::int64_t i = from; i < std::min(c.k, from + 256); ++i)
                top = std::max(top, std::abs(v[static_cast<std::size_t>(row * c.k + i)]));
            return top;
        };
        for (std::int64_t col = 0; col < c.m; ++col)
            for (std::int64_t r = 0; r < c.n; ++r) {
                double bound = 0, sum = 0;
                for (std::int64_t from = 0; from < c.k; from += 256) {
                    const double dw = largest(f.weight, r, from) / 127 / 2,
                                 dx = largest(f.x, col, from) / 64 / 2;
                    for (std::int64_t i = from; i < std::min(c.k, from + 256); ++i) {
                        const double w = f.weight[r * c.k + i], x = f.x[col * c.k + i];
                        bound += dw * std::abs(x) + std::abs(w) * dx + dw * dx;
                        sum += std::abs(w * x);
                    }
                }
                bound = (c.gelu ? 1.13 : 1.0) * bound + 1e-5 * (sum + 1);
                const std::size_t i = static_cast<std::size_t>(col * c.n + r);
                ASSERT_NEAR(got[i], expected[i], bound) << "row " << r << ", column " << col;
            }
    }
}

// Each column has its own scales: an input that is not finite, also among the last values of a run
// that the vector loop leaves, spoils only its own column.
TEST(EightBitProductTest, AColumnThatIsNotFiniteLeavesTheOthersAsTheyWere) {
    if (!eightBitProductRuns())
        GTEST_SKIP() << "this processor has no AVX2";
    const EightBitCase c{36, 16, 3, true, false};
    Factors f{std::vector<float>(16 * 36), std::vector<float>(3 * 36), std::vector<float>(16, 0.5f)};
    for (std::size_t i = 0; i < f.weight.size(); ++i)
        f.weight[i] = std::sin(0.7f * static_cast<float>(i));
    for (std::size_t i = 0; i < f.x.size(); ++i)
        f.x[i] = std::cos(0.3f * static_cast<float>(i));
    const std::vector<float> clean = throughEightBits(c, f, 2);
    for (const float bad : {INFINITY, -INFINITY, NAN}) {
        Factors damaged = f;
        damaged.x[36 + 34] = bad; // column 1, past the run's last whole group of eight
        const std::vector<float> got = throughEightBits(c, damaged, 2);
        for (const std::int64_t col : {0, 2})
            for (std::int64_t r = 0; r < c.n; ++r)
                EXPECT_EQ(got[static_cast<std::size_t>(col * c.n + r)],
                          clean[static_cast<std::size_t>(col * c.n + r)])
                    << bad << " row " << r << ", column " << col;
    }
}

TEST(EightBitProductTest, TakesOnlyPackedWeightsOfItsInputsLength) {
    if (!eightBitProductRuns())
        GTEST_SKIP() << "this processor has no AVX2";
    Graph graph(16);
    ggml_tensor* x = graph.input(GGML_TYPE_F32, {260, 8});
    EXPECT_TRUE(eightBitProductFits(graph.input(GGML_TYPE_I8, {packedRowBytes(260), 32}), x));
    EXPECT_FALSE(eightBitProductFits(graph.input(GGML_TYPE_I8, {260, 32}), x));
    EXPECT_FALSE(eightBitProductFits(graph.input(GGML_TYPE_F16, {260, 32}), x));
    EXPECT_FALSE(eightBitProductFits(graph.input(GGML_TYPE_I8, {packedRowBytes(260), 24}), x));
    EXPECT_FALSE(eightBitProductFits(graph.input(GGML_TYPE_I8, {packedRowBytes(260), 32}), x,
                                     graph.input(GGML_TYPE_F32, {16})));
    EXPECT_FALSE(packsEightBit(262, 32));
}

} // namespace
} // namespace velnote::platform::ml
