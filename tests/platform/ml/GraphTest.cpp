#include "platform/ml/Graph.h"

#include <cmath>
#include <gtest/gtest.h>
#include <vector>

namespace velnote::platform::ml {
namespace {

struct ConvolutionCase {
    std::int64_t length, inChannels, outChannels, batch, width;
    int stride, padding;
    ggml_type kernelType;
};

// Small multiples of 1/4 and 1/8: exact in float16, so only the order of the sums differs.
float sample(std::size_t i, int mod, float scale) {
    return static_cast<float>(static_cast<int>((i * 7) % static_cast<std::size_t>(mod)) - mod / 2) * scale;
}

// y[b][o][t] = Σ_c Σ_k w[o][c][k] x[b][c][t·stride + k − padding], zero outside x.
std::vector<double> directConvolution(const ConvolutionCase& c, const std::vector<float>& x,
                                      const std::vector<float>& w, std::int64_t outLength) {
    std::vector<double> y;
    for (std::int64_t b = 0; b < c.batch; ++b) {
        for (std::int64_t t = 0; t < outLength; ++t) {
            for (std::int64_t o = 0; o < c.outChannels; ++o) {
                double sum = 0;
                for (std::int64_t ch = 0; ch < c.inChannels; ++ch) {
                    for (std::int64_t k = 0; k < c.width; ++k) {
                        const std::int64_t at = t * c.stride + k - c.padding;
                        if (at >= 0 && at < c.length)
                            sum += static_cast<double>(w[static_cast<std::size_t>((o * c.inChannels + ch) * c.width + k)]) *
                                   x[static_cast<std::size_t>((b * c.inChannels + ch) * c.length + at)];
                    }
                }
                y.push_back(sum);
            }
        }
    }
    return y; // [batch][time][out channel], the order convolution() answers
}

TEST(GraphTest, ConvolutionEqualsTheDirectConvolution) {
    const ConvolutionCase cases[] = {
        {.length = 7, .inChannels = 1, .outChannels = 1, .batch = 1, .width = 3, .stride = 1, .padding = 1, .kernelType = GGML_TYPE_F16},
        {.length = 589, .inChannels = 5, .outChannels = 16, .batch = 3, .width = 3, .stride = 1, .padding = 1, .kernelType = GGML_TYPE_F16},
        {.length = 30, .inChannels = 4, .outChannels = 8, .batch = 1, .width = 3, .stride = 2, .padding = 1, .kernelType = GGML_TYPE_F16},
        {.length = 31, .inChannels = 3, .outChannels = 6, .batch = 2, .width = 5, .stride = 3, .padding = 0, .kernelType = GGML_TYPE_F16},
        {.length = 9, .inChannels = 2, .outChannels = 5, .batch = 2, .width = 4, .stride = 1, .padding = 2, .kernelType = GGML_TYPE_F32},
        {.length = 3, .inChannels = 2, .outChannels = 4, .batch = 1, .width = 3, .stride = 1, .padding = 0, .kernelType = GGML_TYPE_F32},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "length " << c.length << ", stride " << c.stride << ", padding "
                                          << c.padding << ", batch " << c.batch);
        const std::int64_t outLength = (c.length + 2 * c.padding - c.width) / c.stride + 1;
        std::vector<float> x(static_cast<std::size_t>(c.length * c.inChannels * c.batch));
        std::vector<float> w(static_cast<std::size_t>(c.width * c.inChannels * c.outChannels));
        for (std::size_t i = 0; i < x.size(); ++i)
            x[i] = sample(i, 13, 0.25f);
        for (std::size_t i = 0; i < w.size(); ++i)
            w[i] = sample(i + 3, 11, 0.125f);

        Graph graph(32);
        ggml_tensor* input = graph.input(GGML_TYPE_F32, {c.length, c.inChannels, c.batch});
        ggml_tensor* kernel = graph.input(c.kernelType, {c.width, c.inChannels, c.outChannels});
        ggml_tensor* y = convolution(graph.context(), kernel, input, c.stride, c.padding);
        graph.output(y);
        graph.allocate();
        Graph::set(input, x.data());
        if (c.kernelType == GGML_TYPE_F16) {
            std::vector<ggml_fp16_t> half(w.size());
            ggml_fp32_to_fp16_row(w.data(), half.data(), static_cast<std::int64_t>(w.size()));
            Graph::set(kernel, half.data());
        } else {
            Graph::set(kernel, w.data());
        }
        graph.compute(2);

        ASSERT_EQ(y->ne[0], c.outChannels);
        ASSERT_EQ(y->ne[1], outLength);
        ASSERT_EQ(y->ne[2], c.batch);
        const std::vector<double> expected = directConvolution(c, x, w, outLength);
        const auto* got = static_cast<const float*>(y->data);
        for (std::size_t i = 0; i < expected.size(); ++i)
            ASSERT_NEAR(got[i], expected[i], 1e-4 * (1.0 + std::fabs(expected[i]))) << "at " << i;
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
            EXPECT_NEAR(got[column * 3 + row], std::tanh(values[static_cast<std::size_t>(row * 5 + column)]), 5e-7);
}

} // namespace
} // namespace velnote::platform::ml
