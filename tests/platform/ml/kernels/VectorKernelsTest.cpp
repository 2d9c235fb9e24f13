#include "platform/ml/kernels/VectorKernels.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <ggml.h>
#include <gtest/gtest.h>
#include <random>
#include <vector>

namespace velnote::platform::ml {
namespace {

// Lengths on both sides of the vector widths and of the runs of several sums, where the main loops
// hand over to the tails. The values are exact in floats whatever order they are summed in.
TEST(VectorKernelsTest, MatchPlainLoopsAtEveryLength) {
    for (std::size_t n : {0u, 1u, 7u, 8u, 9u, 15u, 16u, 17u, 24u, 31u, 32u, 33u, 41u, 48u, 64u, 1500u}) {
        std::vector<float> a(n + 1), b(n + 1), y(n + 1);
        for (std::size_t i = 0; i <= n; ++i) {
            a[i] = static_cast<float>(i % 7) - 3.0f;
            b[i] = 0.5f * static_cast<float>(i % 5) - 1.0f;
            y[i] = static_cast<float>(i % 3);
        }
        double dot = 0;
        std::vector<float> expected = y;
        for (std::size_t i = 0; i < n; ++i) {
            dot += static_cast<double>(a[i]) * b[i];
            expected[i] += 0.25f * a[i];
        }
        EXPECT_EQ(dotProduct(a.data(), b.data(), n), dot) << n;
        // The same values as half floats (all exact in them) through the converting kernels.
        std::vector<std::uint16_t> half(n + 1);
        for (std::size_t i = 0; i <= n; ++i)
            half[i] = ggml_fp32_to_fp16(a[i]);
        EXPECT_EQ(dotProduct(half.data(), b.data(), n), dot) << n;
        std::vector<float> fromHalf = y;
        addScaled(fromHalf.data(), half.data(), 0.25f, n);
        EXPECT_EQ(fromHalf, expected) << n;
        addScaled(y.data(), a.data(), 0.25f, n);
        EXPECT_EQ(y, expected) << n << ": the element past the end stays as it was";
    }
}

// Values that round: whatever order the kernel sums in, each product and each addition rounds at
// most once, so the error stays within n roundings of Σ|a b|. A lost or twice-counted element is
// far outside.
TEST(VectorKernelsTest, DotProductStaysWithinItsRoundingBound) {
    std::uint32_t state = 12345;
    const auto next = [&state] {
        state = state * 1664525u + 1013904223u;
        return static_cast<float>(state >> 8) / static_cast<float>(1u << 24) * 2.0f - 1.0f;
    };
    for (std::size_t n : {1u, 9u, 37u, 64u, 103u, 1500u}) {
        std::vector<float> a(n), b(n);
        std::vector<std::uint16_t> half(n);
        double dot = 0, halfDot = 0, magnitude = 0;
        for (std::size_t i = 0; i < n; ++i) {
            a[i] = next();
            b[i] = next();
            half[i] = ggml_fp32_to_fp16(a[i]);
            dot += static_cast<double>(a[i]) * b[i];
            halfDot += static_cast<double>(ggml_fp16_to_fp32(half[i])) * b[i];
            magnitude += std::fabs(static_cast<double>(a[i]) * b[i]);
        }
        const double bound = static_cast<double>(n + 1) * FLT_EPSILON / 2 * magnitude;
        EXPECT_NEAR(dotProduct(a.data(), b.data(), n), dot, bound) << n;
        EXPECT_NEAR(dotProduct(half.data(), b.data(), n), halfDot, bound) << n;
    }
}

// Run on its own (as ctest runs every test), this process has computed nothing: ggml's conversion
// tables are still empty, and the elements past the vector blocks must not come from them.
TEST(VectorKernelsTest, WidenConvertsEveryElementBeforeAnyComputation) {
    const float values[] = {1.5f, -2.0f, 65504.0f, -INFINITY, 0.000061035156f, -0.5f, 3.0f};
    for (std::size_t n : {1u, 3u, 7u, 8u, 15u, 16u, 17u, 19u, 23u, 31u, 33u}) {
        std::vector<std::uint16_t> half(n);
        for (std::size_t i = 0; i < n; ++i)
            half[i] = ggml_fp32_to_fp16(values[i % std::size(values)] * static_cast<float>(1 + i % 3));
        std::vector<float> wide(n + 1, 7.0f);
        widen(wide.data(), half.data(), n);
        for (std::size_t i = 0; i < n; ++i)
            EXPECT_EQ(wide[i], ggml_fp16_to_fp32(half[i])) << n << " at " << i;
        EXPECT_EQ(wide[n], 7.0f) << n << ": the element past the end stays as it was";
    }
}

// Float16 as ggml's own conversion gives it, bit for bit, on every vector unit this processor
// runs: halfway cases that round to even either way, subnormals, values that overflow to infinity
// or round down to the largest finite, signed zeros, and a sweep of bit patterns through every
// exponent; at lengths around the vector widths, so the tails are covered too. NaN stays NaN.
TEST(VectorKernelsTest, NarrowRoundsAsGgmlDoes) {
    std::vector<float> x = {0.0f,
                            -0.0f,
                            1.0f + 0x1p-11f,
                            1.0f + 3 * 0x1p-11f,
                            -(1.0f + 0x1p-11f),
                            65504.0f,
                            65519.99f,
                            65520.0f,
                            -1e9f,
                            0x1p-24f,
                            0x1p-25f,
                            0x1.8p-25f,
                            3 * 0x1p-25f,
                            1e-30f,
                            INFINITY,
                            -INFINITY,
                            NAN,
                            FLT_MAX,
                            0.1f,
                            -3.14159f};
    for (std::uint32_t bits = 0x30000000; bits < 0x48000000; bits += 0x00012345) {
        float value = 0;
        std::memcpy(&value, &bits, sizeof value);
        x.push_back(value);
        x.push_back(-value);
    }
    for (const VectorUnit unit : {VectorUnit::plain, VectorUnit::middle, VectorUnit::wide}) {
        if (!vectorUnitRuns(unit))
            continue;
        SCOPED_TRACE(::testing::Message() << "vector unit " << static_cast<int>(unit));
        for (std::size_t n : {0u, 1u, 7u, 8u, 9u, 16u, 17u, 20u, static_cast<unsigned>(x.size())}) {
            std::vector<std::uint16_t> y(n + 1, 0x1234);
            narrow(unit, y.data(), x.data(), n);
            for (std::size_t i = 0; i < n; ++i) {
                if (std::isnan(x[i]))
                    EXPECT_TRUE(std::isnan(ggml_fp16_to_fp32(y[i])));
                else
                    ASSERT_EQ(y[i], ggml_fp32_to_fp16(x[i])) << x[i];
            }
            EXPECT_EQ(y[n], 0x1234) << n << ": the element past the end stays as it was";
        }
    }
}

// On every vector unit this processor runs: every length's tail goes through the same arithmetic as
// the full vectors; the far ends saturate.
TEST(VectorKernelsTest, GeluFollowsTheExactErfAtEveryLength) {
    for (const VectorUnit unit : {VectorUnit::plain, VectorUnit::middle, VectorUnit::wide}) {
        if (!vectorUnitRuns(unit))
            continue;
        SCOPED_TRACE(::testing::Message() << "vector unit " << static_cast<int>(unit));
        for (std::size_t n : {0u, 1u, 7u, 8u, 15u, 16u, 17u, 33u, 4001u}) {
            std::vector<float> x(n + 1), y(n + 1, 7.0f);
            for (std::size_t i = 0; i < n; ++i)
                x[i] = -9.0f + 18.0f * static_cast<float>(i) / static_cast<float>(n);
            geluErf(unit, y.data(), x.data(), n);
            for (std::size_t i = 0; i < n; ++i) {
                const double exact = 0.5 * x[i] * (1.0 + std::erf(x[i] / std::sqrt(2.0)));
                ASSERT_NEAR(y[i], exact, 1e-6 * (1.0 + std::fabs(x[i]))) << n << " at " << x[i];
            }
            EXPECT_EQ(y[n], 7.0f) << n << ": the element past the end stays as it was";
        }
        std::vector<float> inPlace = {-1.0f, 0.0f, 1.0f, 40.0f, -40.0f};
        geluErf(unit, inPlace.data(), inPlace.data(), inPlace.size());
        EXPECT_NEAR(inPlace[0], -0.158655f, 1e-6);
        EXPECT_EQ(inPlace[1], 0.0f);
        EXPECT_NEAR(inPlace[2], 0.841345f, 1e-6);
        EXPECT_EQ(inPlace[3], 40.0f);
        EXPECT_EQ(inPlace[4], -0.0f);
    }
    std::vector<float> y(3);
    const float x[] = {-1.0f, 0.5f, 2.0f};
    geluErf(y.data(), x, 3);
    EXPECT_NEAR(y[2], 1.954500f, 1e-6) << "the widest unit's, as the networks call it";
}

// Every vector unit this processor runs, each against the double-precision tanh: across the range
// at lengths around the vector width (so the tails are covered), and at the special values.
TEST(VectorKernelsTest, TanhFollowsTheExactTanhOnEveryVectorUnit) {
    const float special[] = {0.0f,  -0.0f,   1e-40f,  -1e-30f,  3.9e-4f,  4.1e-4f,   0.1f,
                             -0.5f, 1.0f,    2.5f,    -5.77f,   7.9f,     -7.906f,   8.0f,
                             20.0f, -100.0f, FLT_MAX, -FLT_MAX, INFINITY, -INFINITY, NAN};
    for (const VectorUnit unit : {VectorUnit::plain, VectorUnit::middle, VectorUnit::wide}) {
        if (!vectorUnitRuns(unit))
            continue;
        SCOPED_TRACE(::testing::Message() << "vector unit " << static_cast<int>(unit));
        for (std::size_t n : {0u, 1u, 15u, 16u, 17u, 33u, 4001u}) {
            std::vector<float> x(n + 1), y(n + 1, 7.0f);
            for (std::size_t i = 0; i < n; ++i)
                x[i] = -10.0f + 20.0f * static_cast<float>(i) / static_cast<float>(n);
            hyperbolicTangent(unit, y.data(), x.data(), n);
            for (std::size_t i = 0; i < n; ++i)
                ASSERT_NEAR(y[i], std::tanh(static_cast<double>(x[i])), 5e-7) << n << " at " << x[i];
            EXPECT_EQ(y[n], 7.0f) << n << ": the element past the end stays as it was";
        }
        std::vector<float> y(std::begin(special), std::end(special));
        hyperbolicTangent(unit, y.data(), y.data(), y.size());
        for (std::size_t i = 0; i < y.size(); ++i) {
            const double exact = std::tanh(static_cast<double>(special[i]));
            if (std::isnan(special[i])) {
                EXPECT_TRUE(std::isnan(y[i]));
                continue;
            }
            EXPECT_NEAR(y[i], exact, 4e-7 * std::fabs(exact)) << special[i];
            EXPECT_EQ(std::signbit(y[i]), std::signbit(special[i])) << special[i];
            if (std::fabs(special[i]) > 9.0f) {
                EXPECT_EQ(std::fabs(y[i]), 1.0f) << special[i];
            }
        }
    }
}

// The samplers pick the greedy token with indexOfLargest: on every unit it must be the index
// std::max_element gives, the first of equal values, around the vector widths, with infinities,
// signed zeros and NaN wherever they stand.
TEST(VectorKernelsTest, IndexOfLargestIsTheFirstLargestAsMaxElementFindsIt) {
    std::vector<std::vector<float>> rows;
    for (std::size_t n : {1u, 7u, 8u, 15u, 16u, 17u, 31u, 32u, 33u, 40u, 51865u}) {
        for (std::size_t at : {std::size_t{0}, n / 2, n - 1}) {
            std::vector<float> row(n);
            for (std::size_t i = 0; i < n; ++i)
                row[i] = static_cast<float>(i % 13) - 6.0f;
            row[at] = 9.0f;
            rows.push_back(row);
            row[n - 1 - (n - 1 - at) / 2] = 9.0f; // an equal one at or after it
            rows.push_back(row);
            row[at] = NAN;
            rows.push_back(row);
            std::fill(row.begin(), row.end(), -INFINITY);
            rows.push_back(row);
            row[at] = -0.0f;
            row[n - 1] = 0.0f;
            rows.push_back(row);
        }
    }
    for (const VectorUnit unit : {VectorUnit::plain, VectorUnit::middle, VectorUnit::wide}) {
        if (!vectorUnitRuns(unit))
            continue;
        SCOPED_TRACE(::testing::Message() << "vector unit " << static_cast<int>(unit));
        for (std::size_t r = 0; r < rows.size(); ++r) {
            const auto& row = rows[r];
            ASSERT_EQ(indexOfLargest(unit, row.data(), row.size()),
                      static_cast<std::size_t>(std::max_element(row.begin(), row.end()) - row.begin()))
                << "row " << r << " of " << row.size();
        }
    }
}

// The log-sum of a step's logits decides the tokens' log-probabilities, hence the fallbacks: on
// every unit it must come out in floats as the plain double-precision loop gives it, bit for bit.
// Rows as a decoder gives them (float16 values, a few tokens far ahead or none, forbidden tokens
// at minus infinity, scaled by a sampling temperature), and each exponential within a unit in the
// last place of the C library's (eight equal terms sum exactly to eight times one).
TEST(VectorKernelsTest, ExponentialSumGivesThePlainLogSumInFloats) {
    std::mt19937 random(7);
    std::vector<std::vector<float>> rows;
    for (int r = 0; r < 120; ++r) {
        std::normal_distribution<float> spread(-2.0f, 1.0f + static_cast<float>(r % 4));
        std::vector<float> row(r % 8 == 7 ? 1 + static_cast<std::size_t>(r % 23) : 51865);
        for (float& value : row)
            value = spread(random);
        for (int lead = 0; lead < r % 3; ++lead)
            row[random() % row.size()] = 4.0f + static_cast<float>(random() % 2000) / 100.0f;
        if (r % 5 == 0)
            std::fill(row.begin() + static_cast<std::ptrdiff_t>(row.size() / 2), row.end(), -INFINITY);
        const float scale = r % 6 == 0 ? 1.0f / 0.2f : 1.0f;
        for (float& value : row)
            value = ggml_fp16_to_fp32(ggml_fp32_to_fp16(value)) * scale;
        rows.push_back(row);
    }
    const auto logSum = [](VectorUnit unit, const std::vector<float>& row) {
        const float maximum = *std::max_element(row.begin(), row.end());
        return maximum + static_cast<float>(std::log(exponentialSum(unit, row.data(), row.size(), maximum)));
    };
    for (const VectorUnit unit : {VectorUnit::middle, VectorUnit::wide}) {
        if (!vectorUnitRuns(unit))
            continue;
        SCOPED_TRACE(::testing::Message() << "vector unit " << static_cast<int>(unit));
        for (std::size_t r = 0; r < rows.size(); ++r)
            ASSERT_EQ(logSum(unit, rows[r]), logSum(VectorUnit::plain, rows[r])) << "row " << r;
        for (double x = -720.0; x <= 0.0; x += 0.0345678) {
            const std::vector<float> eight(8, static_cast<float>(x));
            const double exact = std::exp(static_cast<double>(static_cast<float>(x)));
            const double ours = exponentialSum(unit, eight.data(), eight.size(), 0.0f) / 8;
            if (static_cast<float>(x) < -708.0f)
                ASSERT_EQ(ours, 0.0) << x << ": below the normal doubles";
            else
                ASSERT_NEAR(ours, exact, std::nextafter(exact, 2.0) - exact) << x;
        }
        const std::vector<float> special = {0.0f, -0.0f, -INFINITY, -1e-30f, -88.5f, -708.5f, -1e30f, 3.0f};
        const double sum = exponentialSum(unit, special.data(), special.size(), 0.0f);
        EXPECT_NEAR(sum, 2 + std::exp(-1e-30) + std::exp(-88.5) + std::exp(3.0), 1e-15 * sum);
    }
}

} // namespace
} // namespace velnote::platform::ml
