#include "platform/ml/networks/SpectralBasis.h"

#include <cmath>
#include <gtest/gtest.h>
#include <numbers>
#include <vector>

namespace velnote::platform::ml {
namespace {

// Frame lengths with and without the padding to whole multiples of 16, through the products the
// spectrogram networks make: basis, squares, filters. Against the Hann-windowed DFT in doubles.
TEST(SpectralBasisTest, FilteredPowerEqualsThePlainWindowedDft) {
    struct Case {
        int n, rows;
    };
    for (const Case c : {Case{271, 5}, Case{400, 3}, Case{16, 2}, Case{9, 1}}) {
        SCOPED_TRACE(::testing::Message() << c.n << " samples");
        const int bins = c.n / 2 + 1;
        const std::int64_t frames = 3;
        std::vector<float> bank(static_cast<std::size_t>(c.rows * bins));
        for (std::size_t i = 0; i < bank.size(); ++i)
            bank[i] = static_cast<float>((i * 5) % 7) / 7.0f;
        const SpectralConstants constants(c.n, bins, c.rows, bank.data());
        ASSERT_EQ(constants.frameLength() % 16, 0);

        Graph graph(16);
        ggml_context* ctx = graph.context();
        ggml_tensor* framed = graph.input(GGML_TYPE_F32, {constants.frameLength(), frames});
        ggml_tensor* power = ggml_sqr(ctx, ggml_mul_mat(ctx, constants.basis(), framed));
        ggml_tensor* filtered = ggml_mul_mat(ctx, constants.filters(), power); // [rows, frames]
        graph.output(filtered);
        graph.allocate();
        std::vector<float> samples(static_cast<std::size_t>(constants.frameLength() * frames), 0.0f);
        for (std::int64_t f = 0; f < frames; ++f)
            for (int t = 0; t < c.n; ++t)
                samples[static_cast<std::size_t>(f * constants.frameLength() + t)] =
                    static_cast<float>(std::sin(0.37 * t * (f + 1)) + 0.25 * std::cos(1.9 * t));
        Graph::set(framed, samples.data());
        graph.compute(1);

        const auto* got = static_cast<const float*>(filtered->data);
        for (std::int64_t f = 0; f < frames; ++f) {
            std::vector<double> expected(static_cast<std::size_t>(c.rows), 0.0);
            for (int k = 0; k < bins; ++k) {
                double re = 0, im = 0;
                for (int t = 0; t < c.n; ++t) {
                    const double x = 0.5 * (1 - std::cos(2 * std::numbers::pi * t / c.n)) *
                                     samples[static_cast<std::size_t>(f * constants.frameLength() + t)];
                    re += x * std::cos(2 * std::numbers::pi * k * t / c.n);
                    im -= x * std::sin(2 * std::numbers::pi * k * t / c.n);
                }
                for (int m = 0; m < c.rows; ++m)
                    expected[static_cast<std::size_t>(m)] +=
                        bank[static_cast<std::size_t>(m * bins + k)] * (re * re + im * im);
            }
            for (int m = 0; m < c.rows; ++m)
                EXPECT_NEAR(got[f * c.rows + m], expected[static_cast<std::size_t>(m)],
                            1e-4 * (1.0 + expected[static_cast<std::size_t>(m)]))
                    << "frame " << f << ", row " << m;
        }
    }
}

} // namespace
} // namespace velnote::platform::ml
