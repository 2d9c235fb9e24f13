#include "platform/ml/kernels/EncoderAttention.h"

#include "platform/ml/networks/Graph.h"

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <random>
#include <tuple>
#include <vector>

namespace velnote::platform::ml {
namespace {

constexpr std::int64_t kHeadWidth = 64;

// softmax(scale · q kᵀ) v per head in double precision; all arrays [frames][width].
std::vector<float> plainAttention(const std::vector<float>& q, const std::vector<float>& k,
                                  const std::vector<float>& v, std::int64_t frames, std::int64_t heads,
                                  float scale) {
    const std::int64_t width = heads * kHeadWidth;
    std::vector<float> out(q.size());
    std::vector<double> weights(static_cast<std::size_t>(frames));
    for (std::int64_t h = 0; h < heads; ++h) {
        for (std::int64_t i = 0; i < frames; ++i) {
            for (std::int64_t j = 0; j < frames; ++j) {
                double score = 0;
                for (std::int64_t c = 0; c < kHeadWidth; ++c)
                    score += double(q[i * width + h * kHeadWidth + c]) * k[j * width + h * kHeadWidth + c];
                weights[j] = score * scale;
            }
            const double top = *std::max_element(weights.begin(), weights.begin() + frames);
            double sum = 0;
            for (std::int64_t j = 0; j < frames; ++j)
                sum += weights[j] = std::exp(weights[j] - top);
            for (std::int64_t c = 0; c < kHeadWidth; ++c) {
                double value = 0;
                for (std::int64_t j = 0; j < frames; ++j)
                    value += weights[j] * v[j * width + h * kHeadWidth + c];
                out[i * width + h * kHeadWidth + c] = static_cast<float>(value / sum);
            }
        }
    }
    return out;
}

// Frame counts below, at and past the blocks of queries (8 for bfloat16 pairs, 16 on the tile
// unit, 24 in floats) and keys (32, or panels of 16 in floats), the last ones partly filled; two
// heads side by side, run on one and on several threads, on every unit this processor runs.
TEST(EncoderAttentionTest, MatchesPlainAttentionForEveryFrameCount) {
    if (!encoderAttentionRuns(kHeadWidth))
        GTEST_SKIP() << "this processor has no AVX2; the encoder uses ggml's attention";
    const std::int64_t heads = 2, width = heads * kHeadWidth;
    std::mt19937 generator(7);
    std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
    for (const auto& [frames, threads, unit] : {std::tuple{std::int64_t{1}, 1, AttentionUnit::pairs},
                                                {5, 3, AttentionUnit::pairs},
                                                {8, 1, AttentionUnit::pairs},
                                                {33, 3, AttentionUnit::pairs},
                                                {300, 3, AttentionUnit::pairs},
                                                {1, 1, AttentionUnit::tiles},
                                                {5, 3, AttentionUnit::tiles},
                                                {16, 1, AttentionUnit::tiles},
                                                {17, 3, AttentionUnit::tiles},
                                                {33, 1, AttentionUnit::tiles},
                                                {300, 3, AttentionUnit::tiles},
                                                {1, 1, AttentionUnit::floats},
                                                {7, 3, AttentionUnit::floats},
                                                {16, 1, AttentionUnit::floats},
                                                {25, 3, AttentionUnit::floats},
                                                {300, 3, AttentionUnit::floats}}) {
        if (!attentionUnitRuns(unit))
            continue;
        const EncoderAttentionShape shape{heads, 0.125f, unit};
        SCOPED_TRACE(::testing::Message()
                     << frames << " frames, " << threads << " threads, unit " << static_cast<int>(unit));
        std::vector<float> q(static_cast<std::size_t>(frames * width)), k(q.size()), v(q.size());
        for (auto* values : {&q, &k, &v})
            for (float& x : *values)
                x = 2.0f * uniform(generator);
        Graph graph(16);
        ggml_tensor* qt = graph.input(GGML_TYPE_F32, {width, frames});
        ggml_tensor* kt = graph.input(GGML_TYPE_F32, {width, frames});
        ggml_tensor* vt = graph.input(GGML_TYPE_F32, {width, frames});
        ggml_tensor* out = encoderAttention(graph.context(), qt, kt, vt, shape);
        graph.output(out);
        graph.allocate();
        Graph::set(qt, q.data());
        Graph::set(kt, k.data());
        Graph::set(vt, v.data());
        graph.compute(threads);

        const std::vector<float> expected = plainAttention(q, k, v, frames, heads, shape.scale);
        const auto* got = static_cast<const float*>(out->data);
        float worst = 0;
        for (std::size_t i = 0; i < expected.size(); ++i)
            worst = std::max(worst, std::abs(got[i] - expected[i]));
        // Scores of up to about ±30 from bfloat16 factors, values of ±2; in floats, rounding alone.
        EXPECT_LT(worst, unit == AttentionUnit::floats ? 2e-5f : 0.05f);
    }
}

} // namespace
} // namespace velnote::platform::ml
