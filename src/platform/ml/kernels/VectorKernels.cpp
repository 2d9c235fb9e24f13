#include "platform/ml/kernels/VectorKernels.h"

#include "platform/ml/kernels/CpuSupport.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ggml.h>
#include <immintrin.h>
#include <iterator>

namespace velnote::platform::ml {
namespace {

// Sixteen floats: one AVX-512 register, or two or four narrower ones where the processor lacks it.
using Lanes = float __attribute__((vector_size(64)));
constexpr std::size_t kLanes = 16;

// Passed by reference: a vector wider than the default target's registers has no agreed calling
// convention.
[[gnu::always_inline]] inline void load(Lanes& v, const float* p) {
    std::memcpy(&v, p, sizeof v);
}

// The bodies, compiled once per instruction set below. The choice among them is made on first
// use rather than by the loader (an indirect function): the loader would run the chooser before
// the sanitizers' runtimes are ready.
[[gnu::always_inline]] inline float dotBody(const float* a, const float* b, std::size_t n) {
    Lanes first{}, second{};
    std::size_t i = 0;
    Lanes x, y, z, w;
    for (; i + 2 * kLanes <= n; i += 2 * kLanes) {
        load(x, a + i);
        load(y, b + i);
        load(z, a + i + kLanes);
        load(w, b + i + kLanes);
        first += x * y;
        second += z * w;
    }
    if (i + kLanes <= n) {
        load(x, a + i);
        load(y, b + i);
        first += x * y;
        i += kLanes;
    }
    first += second;
    float sum = 0;
    for (std::size_t lane = 0; lane < kLanes; ++lane)
        sum += first[lane];
    for (; i < n; ++i)
        sum += a[i] * b[i];
    return sum;
}

[[gnu::always_inline]] inline void addScaledBody(float* y, const float* x, float scale, std::size_t n) {
    std::size_t i = 0;
    Lanes sum, term;
    for (; i + kLanes <= n; i += kLanes) {
        load(sum, y + i);
        load(term, x + i);
        sum += scale * term;
        std::memcpy(y + i, &sum, sizeof sum);
    }
    for (; i < n; ++i)
        y[i] += scale * x[i];
}

// Two passes over the row, as ggml's own norm: the mean, then the variance about it.
[[gnu::always_inline]] inline void layerNormBody(float* y, const float* x, const float* weight,
                                                 const float* bias, std::size_t n, float eps) {
    Lanes sums{}, v;
    std::size_t i = 0;
    for (; i + kLanes <= n; i += kLanes) {
        load(v, x + i);
        sums += v;
    }
    float sum = 0;
    for (std::size_t lane = 0; lane < kLanes; ++lane)
        sum += sums[lane];
    for (; i < n; ++i)
        sum += x[i];
    const float mean = sum / static_cast<float>(n);
    Lanes squares{};
    for (i = 0; i + kLanes <= n; i += kLanes) {
        load(v, x + i);
        v -= mean;
        squares += v * v;
    }
    float square = 0;
    for (std::size_t lane = 0; lane < kLanes; ++lane)
        square += squares[lane];
    for (; i < n; ++i)
        square += (x[i] - mean) * (x[i] - mean);
    const float scale = 1.0f / std::sqrt(square / static_cast<float>(n) + eps);
    Lanes w, b;
    for (i = 0; i + kLanes <= n; i += kLanes) {
        load(v, x + i);
        load(w, weight + i);
        load(b, bias + i);
        v = (v - mean) * scale * w + b;
        std::memcpy(y + i, &v, sizeof v);
    }
    for (; i < n; ++i)
        y[i] = (x[i] - mean) * scale * weight[i] + bias[i];
}

// Vectors go by reference here (see load). z limited to [-limit, limit]; NaN fails both
// comparisons and stays.
template <class V> [[gnu::always_inline]] inline void clamp(V& z, float limit) {
    z = z > limit ? limit : z;
    z = z < -limit ? -limit : z;
}

// sum = c[0] + c[1] t + c[2] t² + … by Horner's rule.
template <class V, std::size_t N>
[[gnu::always_inline]] inline void polynomial(V& sum, const V& t, const float (&c)[N]) {
    sum = t * c[N - 1] + c[N - 2];
    for (std::size_t k = N - 2; k-- > 0;)
        sum = sum * t + c[k];
}

// erf(z) as the odd rational function of z the single-precision libraries use (z clamped to ±4,
// beyond which erf is ±1 in floats): within 5e-7 of the exact value, and free of branches, so
// all lanes compute at once.
template <class V> [[gnu::always_inline]] inline void geluLanes(V& x) {
    constexpr float kAlpha[] = {-1.60960333262415e-02f, -2.95459980854025e-03f, -7.34990630326855e-04f,
                                -5.69250639462346e-05f, -2.10102402082508e-06f, 2.77068142495902e-08f,
                                -2.72614225801306e-10f};
    constexpr float kBeta[] = {-1.42647390514189e-02f, -7.37332916720468e-03f, -1.68282697438203e-03f,
                               -2.13374055278905e-04f, -1.45660718464996e-05f};
    V z = x * 0.70710678118654752f;
    clamp(z, 4.0f);
    const V z2 = z * z;
    V p, q;
    polynomial(p, z2, kAlpha);
    polynomial(q, z2, kBeta);
    x = 0.5f * x * (1.0f + z * p / q);
}

// tanh(x) = x P(x²) / Q(x²), a rational fit within 4e-7 over |x| ≤ 7.905 (beyond it tanh is ±1 in
// floats); below 4e-4 tanh(x) is x itself, which also keeps tiny inputs from underflowing. NaN
// fails every comparison and so passes through.
template <class V> [[gnu::always_inline]] inline void tanhLanes(V& x) {
    constexpr float kLimit = 7.90531110763549805f;
    constexpr float kAlpha[] = {4.89352455891786e-03f, 6.37261928875436e-04f,  1.48572235717979e-05f,
                                5.12229709037114e-08f, -8.60467152213735e-11f, 2.00018790482477e-13f,
                                -2.76076847742355e-16f};
    constexpr float kBeta[] = {4.89352518554385e-03f, 2.26843463243900e-03f, 1.18534705686654e-04f,
                               1.19825839466702e-06f};
    V z = x;
    clamp(z, kLimit);
    const V z2 = z * z;
    V p, q;
    polynomial(p, z2, kAlpha);
    polynomial(q, z2, kBeta);
    x = z2 < 4e-4f * 4e-4f ? z : z * p / q;
    // Set outright: with fused multiply-adds the fit at the limit rounds to just below 1.
    x = z >= kLimit ? 1.0f : x;
    x = z <= -kLimit ? -1.0f : x;
}

// Applies `lanes` to every element, the tail through the same arithmetic as the full vectors.
template <class V, void (*lanes)(V&)>
[[gnu::always_inline]] inline void elementwiseBody(float* y, const float* x, std::size_t n) {
    constexpr std::size_t count = sizeof(V) / sizeof(float);
    std::size_t i = 0;
    V v;
    for (; i + count <= n; i += count) {
        std::memcpy(&v, x + i, sizeof v);
        lanes(v);
        std::memcpy(y + i, &v, sizeof v);
    }
    if (i < n) {
        v = V{};
        std::memcpy(&v, x + i, (n - i) * sizeof(float));
        lanes(v);
        std::memcpy(y + i, &v, (n - i) * sizeof(float));
    }
}

template <class F> F onUnit(VectorUnit unit, F wide, F middle, F plain) {
    switch (unit) {
    case VectorUnit::wide:
        return wide;
    case VectorUnit::middle:
        return middle;
    case VectorUnit::plain:
        break;
    }
    return plain;
}

VectorUnit widestUnit() {
    return vectorUnitRuns(VectorUnit::wide)     ? VectorUnit::wide
           : vectorUnitRuns(VectorUnit::middle) ? VectorUnit::middle
                                                : VectorUnit::plain;
}

template <class F> F widest(F wide, F middle, F plain) {
    return onUnit(widestUnit(), wide, middle, plain);
}

using Dot = float (*)(const float*, const float*, std::size_t);
using AddScaled = void (*)(float*, const float*, float, std::size_t);

__attribute__((target("avx512f"))) float dotWide(const float* a, const float* b, std::size_t n) {
    return dotBody(a, b, n);
}
// On AVX2 eight lanes, as GELU below, and four sums that do not wait on one another: one pair of
// sixteen-lane sums, split by the compiler into register pairs, went through the stack every step.
__attribute__((target("avx2,fma"))) float dotMiddle(const float* a, const float* b, std::size_t n) {
    __m256 sums[4] = {_mm256_setzero_ps(), _mm256_setzero_ps(), _mm256_setzero_ps(), _mm256_setzero_ps()};
    std::size_t i = 0;
    for (; i + 32 <= n; i += 32)
#pragma GCC unroll 4
        for (int s = 0; s < 4; ++s)
            sums[s] =
                _mm256_fmadd_ps(_mm256_loadu_ps(a + i + 8 * s), _mm256_loadu_ps(b + i + 8 * s), sums[s]);
    for (; i + 8 <= n; i += 8)
        sums[0] = _mm256_fmadd_ps(_mm256_loadu_ps(a + i), _mm256_loadu_ps(b + i), sums[0]);
    alignas(32) float lanes[8];
    _mm256_store_ps(lanes, _mm256_add_ps(_mm256_add_ps(sums[0], sums[1]), _mm256_add_ps(sums[2], sums[3])));
    float sum = 0;
    for (const float lane : lanes)
        sum += lane;
    for (; i < n; ++i)
        sum += a[i] * b[i];
    return sum;
}
float dotPlain(const float* a, const float* b, std::size_t n) {
    return dotBody(a, b, n);
}

__attribute__((target("avx512f"))) void addScaledWide(float* y, const float* x, float scale, std::size_t n) {
    addScaledBody(y, x, scale, n);
}
__attribute__((target("avx2,fma"))) void addScaledMiddle(float* y, const float* x, float scale,
                                                         std::size_t n) {
    const __m256 factor = _mm256_set1_ps(scale);
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8)
        _mm256_storeu_ps(y + i, _mm256_fmadd_ps(_mm256_loadu_ps(x + i), factor, _mm256_loadu_ps(y + i)));
    for (; i < n; ++i)
        y[i] += scale * x[i];
}
void addScaledPlain(float* y, const float* x, float scale, std::size_t n) {
    addScaledBody(y, x, scale, n);
}

using LayerNorm = void (*)(float*, const float*, const float*, const float*, std::size_t, float);

__attribute__((target("avx512f"))) void layerNormWide(float* y, const float* x, const float* weight,
                                                      const float* bias, std::size_t n, float eps) {
    layerNormBody(y, x, weight, bias, n, eps);
}
__attribute__((target("avx2,fma"))) void layerNormMiddle(float* y, const float* x, const float* weight,
                                                         const float* bias, std::size_t n, float eps) {
    layerNormBody(y, x, weight, bias, n, eps);
}
void layerNormPlain(float* y, const float* x, const float* weight, const float* bias, std::size_t n,
                    float eps) {
    layerNormBody(y, x, weight, bias, n, eps);
}

using Elementwise = void (*)(float*, const float*, std::size_t);

// The AVX2 versions take eight lanes: sixteen, split by the compiler into register pairs, went
// through the stack between every step and made GELU a tenth of an encoder pass there.
using EightLanes = float __attribute__((vector_size(32)));

template <template <class> class Op>
__attribute__((target("avx512f"))) void elementwiseWide(float* y, const float* x, std::size_t n) {
    elementwiseBody<Lanes, Op<Lanes>::apply>(y, x, n);
}
template <template <class> class Op>
__attribute__((target("avx2"))) void elementwiseMiddle(float* y, const float* x, std::size_t n) {
    elementwiseBody<EightLanes, Op<EightLanes>::apply>(y, x, n);
}
template <template <class> class Op> void elementwisePlain(float* y, const float* x, std::size_t n) {
    elementwiseBody<Lanes, Op<Lanes>::apply>(y, x, n);
}

// The three versions of an elementwise kernel, widest first.
template <template <class> class Op> Elementwise elementwiseOn(VectorUnit unit) {
    return onUnit<Elementwise>(unit, elementwiseWide<Op>, elementwiseMiddle<Op>, elementwisePlain<Op>);
}

template <class V> struct Gelu {
    [[gnu::always_inline]] static void apply(V& x) { geluLanes(x); }
};
template <class V> struct Tanh {
    [[gnu::always_inline]] static void apply(V& x) { tanhLanes(x); }
};

// Half-precision rows: converted eight or sixteen at a time by the processor's own instruction.
__attribute__((target("avx512f"))) float dotHalfWide(const std::uint16_t* a, const float* b, std::size_t n) {
    __m512 first = _mm512_setzero_ps(), second = _mm512_setzero_ps();
    std::size_t i = 0;
    for (; i + 32 <= n; i += 32) {
        const __m512 x = _mm512_cvtph_ps(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + i)));
        const __m512 z = _mm512_cvtph_ps(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + i + 16)));
        first = _mm512_fmadd_ps(x, _mm512_loadu_ps(b + i), first);
        second = _mm512_fmadd_ps(z, _mm512_loadu_ps(b + i + 16), second);
    }
    alignas(64) float lanes[16];
    _mm512_store_ps(lanes, _mm512_add_ps(first, second));
    float sum = 0;
    for (const float lane : lanes)
        sum += lane;
    for (; i < n; ++i)
        sum += ggml_fp16_to_fp32(a[i]) * b[i];
    return sum;
}
__attribute__((target("avx2,f16c,fma"))) float dotHalfMiddle(const std::uint16_t* a, const float* b,
                                                             std::size_t n) {
    __m256 first = _mm256_setzero_ps(), second = _mm256_setzero_ps();
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m256 x = _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i)));
        const __m256 z = _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i + 8)));
        first = _mm256_fmadd_ps(x, _mm256_loadu_ps(b + i), first);
        second = _mm256_fmadd_ps(z, _mm256_loadu_ps(b + i + 8), second);
    }
    alignas(32) float lanes[8];
    _mm256_store_ps(lanes, _mm256_add_ps(first, second));
    float sum = 0;
    for (const float lane : lanes)
        sum += lane;
    for (; i < n; ++i)
        sum += ggml_fp16_to_fp32(a[i]) * b[i];
    return sum;
}
float dotHalfPlain(const std::uint16_t* a, const float* b, std::size_t n) {
    float sum = 0;
    for (std::size_t i = 0; i < n; ++i)
        sum += ggml_fp16_to_fp32(a[i]) * b[i];
    return sum;
}

__attribute__((target("avx512f"))) void addScaledHalfWide(float* y, const std::uint16_t* x, float scale,
                                                          std::size_t n) {
    const __m512 factor = _mm512_set1_ps(scale);
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m512 v = _mm512_cvtph_ps(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(x + i)));
        _mm512_storeu_ps(y + i, _mm512_fmadd_ps(v, factor, _mm512_loadu_ps(y + i)));
    }
    for (; i < n; ++i)
        y[i] += scale * ggml_fp16_to_fp32(x[i]);
}
__attribute__((target("avx2,f16c,fma"))) void addScaledHalfMiddle(float* y, const std::uint16_t* x,
                                                                  float scale, std::size_t n) {
    const __m256 factor = _mm256_set1_ps(scale);
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m256 v = _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(x + i)));
        _mm256_storeu_ps(y + i, _mm256_fmadd_ps(v, factor, _mm256_loadu_ps(y + i)));
    }
    for (; i < n; ++i)
        y[i] += scale * ggml_fp16_to_fp32(x[i]);
}
void addScaledHalfPlain(float* y, const std::uint16_t* x, float scale, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        y[i] += scale * ggml_fp16_to_fp32(x[i]);
}

// Conversion alone. ggml's own row conversion takes the elements past its vector blocks from a
// table that only ggml_cpu_init() fills: before any computation they came back as 0. Single
// elements here go through ggml_fp16_to_fp32, which computes them.
__attribute__((target("avx512f"))) void widenWide(float* y, const std::uint16_t* x, std::size_t n) {
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16)
        _mm512_storeu_ps(y + i, _mm512_cvtph_ps(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(x + i))));
    for (; i < n; ++i)
        y[i] = ggml_fp16_to_fp32(x[i]);
}
__attribute__((target("avx2,f16c,fma"))) void widenMiddle(float* y, const std::uint16_t* x, std::size_t n) {
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8)
        _mm256_storeu_ps(y + i, _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(x + i))));
    for (; i < n; ++i)
        y[i] = ggml_fp16_to_fp32(x[i]);
}
void widenPlain(float* y, const std::uint16_t* x, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        y[i] = ggml_fp16_to_fp32(x[i]);
}

// The other way, rounded to nearest even as ggml's own conversion rounds; ggml's row conversion is
// built for any x86-64 and converts one element at a time in some twenty instructions: a decoder
// step's logits took about 3 % of a transcription's processor time there.
__attribute__((target("avx512f"))) void narrowWide(std::uint16_t* y, const float* x, std::size_t n) {
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16)
        _mm256_storeu_si256(
            reinterpret_cast<__m256i*>(y + i),
            _mm512_cvtps_ph(_mm512_loadu_ps(x + i), _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC));
    for (; i < n; ++i)
        y[i] = ggml_fp32_to_fp16(x[i]);
}
__attribute__((target("avx2,f16c,fma"))) void narrowMiddle(std::uint16_t* y, const float* x, std::size_t n) {
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8)
        _mm_storeu_si128(
            reinterpret_cast<__m128i*>(y + i),
            _mm256_cvtps_ph(_mm256_loadu_ps(x + i), _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC));
    for (; i < n; ++i)
        y[i] = ggml_fp32_to_fp16(x[i]);
}
void narrowPlain(std::uint16_t* y, const float* x, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        y[i] = ggml_fp32_to_fp16(x[i]);
}

// The largest element's index as std::max_element finds it. A vector pass finds the largest value
// (and whether any element is NaN, where max_element's order matters), a second the first element
// equal to it: equal values, signed zeros among them, compare equal.
std::size_t indexOfLargestPlain(const float* x, std::size_t n) {
    return static_cast<std::size_t>(std::max_element(x, x + n) - x);
}
__attribute__((target("avx2,fma"))) std::size_t indexOfLargestMiddle(const float* x, std::size_t n) {
    if (n < 16)
        return indexOfLargestPlain(x, n);
    __m256 first = _mm256_loadu_ps(x), second = _mm256_loadu_ps(x + 8);
    __m256 unordered = _mm256_cmp_ps(first, second, _CMP_UNORD_Q);
    std::size_t i = 16;
    for (; i + 16 <= n; i += 16) {
        const __m256 a = _mm256_loadu_ps(x + i), b = _mm256_loadu_ps(x + i + 8);
        unordered = _mm256_or_ps(unordered, _mm256_cmp_ps(a, b, _CMP_UNORD_Q));
        first = _mm256_max_ps(first, a);
        second = _mm256_max_ps(second, b);
    }
    if (_mm256_movemask_ps(unordered) != 0)
        return indexOfLargestPlain(x, n);
    first = _mm256_max_ps(first, second);
    alignas(32) float lanes[8];
    _mm256_store_ps(lanes, first);
    float largest = lanes[0];
    for (const float lane : lanes)
        largest = std::max(largest, lane);
    for (; i < n; ++i) {
        if (std::isnan(x[i]))
            return indexOfLargestPlain(x, n);
        largest = std::max(largest, x[i]);
    }
    const __m256 target = _mm256_set1_ps(largest);
    std::size_t j = 0;
    for (; j + 8 <= n; j += 8) {
        const int equal = _mm256_movemask_ps(_mm256_cmp_ps(_mm256_loadu_ps(x + j), target, _CMP_EQ_OQ));
        if (equal != 0)
            return j + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(equal)));
    }
    while (x[j] != largest)
        ++j;
    return j;
}

double exponentialSumPlain(const float* x, std::size_t n, float shift) {
    double sum = 0;
    for (std::size_t i = 0; i < n; ++i)
        sum += std::exp(static_cast<double>(x[i] - shift));
    return sum;
}

// exp(x) for x ≤ 0 in four double lanes: x = k ln 2 + r with |r| ≤ ln 2 / 2 (ln 2 in two parts, so
// r keeps its low bits), exp(r) by its Taylor series to the 13th power (the rest below 5e-18), added
// to 1 last, where the one rounding that matters happens, then scaled by 2^k through the exponent
// bits. Below -708 the result would leave the normal doubles: those lanes give 0, which no sum
// holding exp(0) = 1 for its largest element can tell from the subnormal they would be.
__attribute__((target("avx2,fma"))) inline __m256d exponentialLanes(__m256d x) {
    constexpr double kLowest = -708.0;
    const __m256d tooSmall = _mm256_cmp_pd(x, _mm256_set1_pd(kLowest), _CMP_LT_OQ);
    x = _mm256_max_pd(_mm256_set1_pd(kLowest), x); // NaN stays NaN
    const __m256d k = _mm256_round_pd(_mm256_mul_pd(x, _mm256_set1_pd(1.4426950408889634)),
                                      _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
    __m256d r = _mm256_fnmadd_pd(k, _mm256_set1_pd(0x1.62e42fefa39efp-1), x);
    r = _mm256_fnmadd_pd(k, _mm256_set1_pd(0x1.abc9e3b39803fp-56), r);
    // 1/2!, 1/3!, … 1/13!
    constexpr double kTerms[] = {1.0 / 2,       1.0 / 6,        1.0 / 24,        1.0 / 120,
                                 1.0 / 720,     1.0 / 5040,     1.0 / 40320,     1.0 / 362880,
                                 1.0 / 3628800, 1.0 / 39916800, 1.0 / 479001600, 1.0 / 6227020800};
    __m256d p = _mm256_set1_pd(kTerms[std::size(kTerms) - 1]);
    for (std::size_t t = std::size(kTerms) - 1; t-- > 0;)
        p = _mm256_fmadd_pd(p, r, _mm256_set1_pd(kTerms[t]));
    // p = 1/2 + r/6 + …; exp(r) = 1 + (r + r² p).
    const __m256d e = _mm256_add_pd(_mm256_set1_pd(1.0), _mm256_fmadd_pd(_mm256_mul_pd(r, r), p, r));
    // 2^k: k + 1023 into the exponent field, read from the low bits of k + 1.5 · 2^52.
    const __m256d magic = _mm256_set1_pd(0x1.8p52);
    const __m256i bits =
        _mm256_sub_epi64(_mm256_castpd_si256(_mm256_add_pd(k, magic)), _mm256_castpd_si256(magic));
    const __m256d scale =
        _mm256_castsi256_pd(_mm256_slli_epi64(_mm256_add_epi64(bits, _mm256_set1_epi64x(1023)), 52));
    return _mm256_andnot_pd(tooSmall, _mm256_mul_pd(e, scale));
}

__attribute__((target("avx2,fma"))) double exponentialSumMiddle(const float* x, std::size_t n, float shift) {
    const __m256 shifted = _mm256_set1_ps(shift);
    __m256d first = _mm256_setzero_pd(), second = _mm256_setzero_pd();
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m256 d = _mm256_sub_ps(_mm256_loadu_ps(x + i), shifted);
        first = _mm256_add_pd(first, exponentialLanes(_mm256_cvtps_pd(_mm256_castps256_ps128(d))));
        second = _mm256_add_pd(second, exponentialLanes(_mm256_cvtps_pd(_mm256_extractf128_ps(d, 1))));
    }
    alignas(32) double lanes[4];
    _mm256_store_pd(lanes, _mm256_add_pd(first, second));
    double sum = (lanes[0] + lanes[1]) + (lanes[2] + lanes[3]);
    for (; i < n; ++i)
        sum += std::exp(static_cast<double>(x[i] - shift));
    return sum;
}

using LargestIndex = std::size_t (*)(const float*, std::size_t);
using ExponentialSum = double (*)(const float*, std::size_t, float);

using DotHalf = float (*)(const std::uint16_t*, const float*, std::size_t);
using AddScaledHalf = void (*)(float*, const std::uint16_t*, float, std::size_t);
using Widen = void (*)(float*, const std::uint16_t*, std::size_t);
using Narrow = void (*)(std::uint16_t*, const float*, std::size_t);

} // namespace

// The middle unit takes AVX2 with the F16C and FMA that every processor with it has.
bool vectorUnitRuns(VectorUnit unit) {
    switch (unit) {
    case VectorUnit::wide:
        return cpuAllows(CpuFeature::avx512f);
    case VectorUnit::middle:
        return cpuAllows(CpuFeature::avx2) && cpuAllows(CpuFeature::f16c) && cpuAllows(CpuFeature::fma);
    case VectorUnit::plain:
        break;
    }
    return true;
}

float dotProduct(const float* a, const float* b, std::size_t n) {
    static const Dot chosen = widest<Dot>(dotWide, dotMiddle, dotPlain);
    return chosen(a, b, n);
}

void addScaled(float* y, const float* x, float scale, std::size_t n) {
    static const AddScaled chosen = widest<AddScaled>(addScaledWide, addScaledMiddle, addScaledPlain);
    chosen(y, x, scale, n);
}

float dotProduct(const std::uint16_t* a, const float* b, std::size_t n) {
    static const DotHalf chosen = widest<DotHalf>(dotHalfWide, dotHalfMiddle, dotHalfPlain);
    return chosen(a, b, n);
}

void addScaled(float* y, const std::uint16_t* x, float scale, std::size_t n) {
    static const AddScaledHalf chosen =
        widest<AddScaledHalf>(addScaledHalfWide, addScaledHalfMiddle, addScaledHalfPlain);
    chosen(y, x, scale, n);
}

void geluErf(float* y, const float* x, std::size_t n) {
    static const Elementwise chosen = elementwiseOn<Gelu>(widestUnit());
    chosen(y, x, n);
}

void layerNormRow(float* y, const float* x, const float* weight, const float* bias, std::size_t n,
                  float eps) {
    static const LayerNorm chosen = widest<LayerNorm>(layerNormWide, layerNormMiddle, layerNormPlain);
    chosen(y, x, weight, bias, n, eps);
}

void hyperbolicTangent(float* y, const float* x, std::size_t n) {
    static const Elementwise chosen = elementwiseOn<Tanh>(widestUnit());
    chosen(y, x, n);
}

void geluErf(VectorUnit unit, float* y, const float* x, std::size_t n) {
    elementwiseOn<Gelu>(unit)(y, x, n);
}

void hyperbolicTangent(VectorUnit unit, float* y, const float* x, std::size_t n) {
    elementwiseOn<Tanh>(unit)(y, x, n);
}

void widen(float* y, const std::uint16_t* x, std::size_t n) {
    static const Widen chosen = widest<Widen>(widenWide, widenMiddle, widenPlain);
    chosen(y, x, n);
}

void narrow(std::uint16_t* y, const float* x, std::size_t n) {
    static const Narrow chosen = widest<Narrow>(narrowWide, narrowMiddle, narrowPlain);
    chosen(y, x, n);
}

void narrow(VectorUnit unit, std::uint16_t* y, const float* x, std::size_t n) {
    onUnit<Narrow>(unit, narrowWide, narrowMiddle, narrowPlain)(y, x, n);
}

// These two have no AVX-512 code of their own: the vocabulary is read once a step, and the AVX2
// code runs wherever AVX-512 does.
std::size_t indexOfLargest(const float* x, std::size_t n) {
    static const LargestIndex chosen =
        widest<LargestIndex>(indexOfLargestMiddle, indexOfLargestMiddle, indexOfLargestPlain);
    return chosen(x, n);
}

double exponentialSum(const float* x, std::size_t n, float shift) {
    static const ExponentialSum chosen =
        widest<ExponentialSum>(exponentialSumMiddle, exponentialSumMiddle, exponentialSumPlain);
    return chosen(x, n, shift);
}

std::size_t indexOfLargest(VectorUnit unit, const float* x, std::size_t n) {
    return onUnit<LargestIndex>(unit, indexOfLargestMiddle, indexOfLargestMiddle, indexOfLargestPlain)(x, n);
}

double exponentialSum(VectorUnit unit, const float* x, std::size_t n, float shift) {
    return onUnit<ExponentialSum>(unit, exponentialSumMiddle, exponentialSumMiddle,
                                  exponentialSumPlain)(x, n, shift);
}

} // namespace velnote::platform::ml
