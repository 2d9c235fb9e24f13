#include "platform/ml/kernels/TileProduct.h"

#include "platform/ml/networks/Graph.h"

#include <cmath>
#include <gtest/gtest.h>
#include <random>
#include <vector>

namespace velnote::platform::ml {
namespace {

struct TileFactors {
    std::vector<float> weight; // [n][k]
    std::vector<float> x;      // [m][k]
    std::int64_t k, n, m;
    std::vector<float> bias; // [n], or none
    bool gelu = false;
};

enum class TileKind { packedWeight, rowsAsHeld };

// weight · x through the tile unit, as [m][n].
std::vector<float> onTiles(const TileFactors& p, int threads, TileKind kind = TileKind::packedWeight) {
    Graph graph(16);
    ggml_tensor* w = graph.input(GGML_TYPE_BF16, {p.k, p.n});
    ggml_tensor* x = graph.input(GGML_TYPE_F32, {p.k, p.m});
    ggml_tensor* bias = p.bias.empty() ? nullptr : graph.input(GGML_TYPE_F32, {p.n});
    ggml_tensor* out = nullptr;
    if (kind == TileKind::packedWeight) {
        EXPECT_TRUE(tileProductFits(w, x, bias));
        out = tileProduct(graph.context(), w, x, bias, p.gelu);
    } else {
        EXPECT_TRUE(tileRowProductFits(w, x));
        out = tileRowProduct(graph.context(), w, x);
    }
    graph.output(out);
    graph.allocate();
    ggml_fp32_to_bf16_row_ref(p.weight.data(), static_cast<ggml_bf16_t*>(w->data), ggml_nelements(w));
    Graph::set(x, p.x.data());
    if (bias)
        Graph::set(bias, p.bias.data());
    graph.compute(threads);
    const auto* values = static_cast<const float*>(out->data);
    return {values, values + p.m * p.n};
}

std::vector<float> plainTileProduct(const TileFactors& p) {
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

TileFactors smallFactors(std::int64_t k, std::int64_t n, std::int64_t m, std::mt19937& generator) {
    std::uniform_int_distribution<int> small(-8, 8);
    TileFactors p{{}, {}, k, n, m, {}};
    p.weight.resize(static_cast<std::size_t>(k * n));
    p.x.resize(static_cast<std::size_t>(k * m));
    for (float& v : p.weight)
        v = static_cast<float>(small(generator)) / 4;
    for (float& v : p.x)
        v = static_cast<float>(small(generator));
    return p;
}

// Factors of a few bits each, so every product and sum is exact in floats and any slip in the
// tiles' layout (a pair swapped, a row or column misplaced, the tail block) shows as a wrong value.
// A packed weight: whole blocks of 32 columns, a partial last block, several weight groups, a long
// inner length, rows past one run of blocks a thread takes at once (eight at this length) and a
// partial last run, with a bias and through GELU (near the exact GELU there). A table read as held, a few
// columns at a time: rows in whole blocks of 32 and a partial last block (the vocabulary is no multiple of
// 32), one column, a full tile of 16 columns and more than a tile holds, and a table of several runs of
// rows the threads draw (half a megabyte each: 512 rows at this length) with a partial last run.
TEST(TileProductTest, MatchesThePlainProductForEveryShape) {
    if (!tileProductRuns())
        GTEST_SKIP() << "this processor has no BF16 tile unit";
    std::mt19937 generator(3);
    struct Case {
        TileKind kind;
        std::int64_t k, n, m;
        bool bias = false, gelu = false;
    };
    const Case cases[] = {{TileKind::packedWeight, 32, 32, 64},
                          {TileKind::packedWeight, 96, 64, 75, true},
                          {TileKind::packedWeight, 64, 96, 130},
                          {TileKind::packedWeight, 512, 32, 95},
                          {TileKind::packedWeight, 160, 64, 70, true, true},
                          {TileKind::packedWeight, 512, 320, 70, true},
                          {TileKind::rowsAsHeld, 32, 64, 1},
                          {TileKind::rowsAsHeld, 96, 75, 5},
                          {TileKind::rowsAsHeld, 512, 131, 16},
                          {TileKind::rowsAsHeld, 64, 40, 21},
                          {TileKind::rowsAsHeld, 512, 1100, 1},
                          {TileKind::rowsAsHeld, 512, 1100, 17}};
    for (const Case& c : cases) {
        for (const int threads : {1, 3}) {
            SCOPED_TRACE(::testing::Message()
                         << (c.kind == TileKind::packedWeight ? "packed " : "as held ") << c.k << "×" << c.n
                         << " by " << c.m << " columns, " << threads << " threads" << (c.bias ? ", bias" : "")
                         << (c.gelu ? ", GELU" : ""));
            TileFactors p = smallFactors(c.k, c.n, c.m, generator);
            for (std::int64_t r = 0; c.bias && r < c.n; ++r)
                p.bias.push_back(static_cast<float>(r % 7) - 3);
            p.gelu = c.gelu;
            const auto expected = plainTileProduct(p);
            const auto got = onTiles(p, threads, c.kind);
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

// The input goes to bfloat16 rounded to nearest, as ggml's own BF16 products take it: 1 + 3/512
// lies nearer 1 + 1/128 than 1, and cut off it would be 1.
TEST(TileProductTest, RoundsTheInputToNearest) {
    if (!tileProductRuns())
        GTEST_SKIP() << "this processor has no BF16 tile unit";
    TileFactors p{std::vector<float>(32 * 32, 0.0f), std::vector<float>(32 * 64, 0.0f), 32, 32, 64, {}};
    p.weight[0] = 1.0f;
    p.x[0] = 1.0f + 3.0f / 512;
    EXPECT_EQ(onTiles(p, 1)[0], 1.0f + 1.0f / 128);
}

TEST(TileProductTest, TakesOnlyShapesItComputes) {
    Graph graph(32);
    const auto fits = [&](ggml_type type, std::int64_t k, std::int64_t n, std::int64_t m) {
        return tileProductFits(graph.input(type, {k, n}), graph.input(GGML_TYPE_F32, {k, m}));
    };
    EXPECT_EQ(fits(GGML_TYPE_BF16, 512, 512, 1500), tileProductRuns());
    EXPECT_FALSE(fits(GGML_TYPE_F16, 512, 512, 1500));
    EXPECT_FALSE(fits(GGML_TYPE_Q8_0, 512, 512, 1500));
    EXPECT_FALSE(fits(GGML_TYPE_BF16, 240, 512, 1500)); // inner length not whole blocks
    EXPECT_FALSE(fits(GGML_TYPE_BF16, 512, 48, 1500));  // rows not whole blocks
    EXPECT_FALSE(fits(GGML_TYPE_BF16, 512, 512, 4));    // a decoder step's few tokens
    ggml_tensor* w = graph.input(GGML_TYPE_BF16, {512, 512});
    ggml_tensor* x = graph.input(GGML_TYPE_F32, {512, 1500});
    EXPECT_EQ(tileProductFits(w, x, graph.input(GGML_TYPE_F32, {512})), tileProductRuns());
    EXPECT_FALSE(tileProductFits(w, x, graph.input(GGML_TYPE_F32, {256}))); // a bias of another length
    EXPECT_FALSE(tileProductFits(w, x, graph.input(GGML_TYPE_F16, {512})));

    const auto rowsFit = [&](ggml_type type, std::int64_t k, std::int64_t m) {
        return tileRowProductFits(graph.input(type, {k, 51865}), graph.input(GGML_TYPE_F32, {k, m}));
    };
    EXPECT_EQ(rowsFit(GGML_TYPE_BF16, 512, 40), tileProductRuns());
    EXPECT_FALSE(rowsFit(GGML_TYPE_BF16, 240, 1));
    EXPECT_FALSE(rowsFit(GGML_TYPE_F16, 512, 1));
}

} // namespace
} // namespace velnote::platform::ml
