#pragma once

#include <cstddef>
#include <cstdint>

namespace velnote::platform::ml {

// Row kernels for the attention of single decoder steps, where ggml's own dot products would run
// on rows too short for their vector loops. Each picks the widest vector unit the processor has
// when the program starts.

// Σ a[i] b[i] over n elements.
float dotProduct(const float* a, const float* b, std::size_t n);
// y[i] += scale · x[i] over n elements.
void addScaled(float* y, const float* x, float scale, std::size_t n);
// The same over a float16 row a (IEEE half-precision bits), converted on the way: the cached
// cross-attention of the decoder is held in float16.
float dotProduct(const std::uint16_t* a, const float* b, std::size_t n);
void addScaled(float* y, const std::uint16_t* x, float scale, std::size_t n);
// y[i] = x[i] over n float16 elements.
void widen(float* y, const std::uint16_t* x, std::size_t n);
// y[i] = x[i] as float16, rounded to nearest even, over n elements.
void narrow(std::uint16_t* y, const float* x, std::size_t n);
// y[i] = GELU(x[i]) = x[i]/2 · (1 + erf(x[i]/√2)) over n elements; erf to within 5e-7. y may be x.
void geluErf(float* y, const float* x, std::size_t n);
// y = (x − mean) / √(variance + eps) · weight + bias over a row of n elements: a layer norm in one
// pass over memory instead of ggml's three nodes (norm, scale, shift). y may be x.
void layerNormRow(float* y, const float* x, const float* weight, const float* bias, std::size_t n, float eps);
// y[i] = tanh(x[i]) over n elements, within 4e-7; ±1 from ±7.905 on, NaN stays NaN. y may be x.
void hyperbolicTangent(float* y, const float* x, std::size_t n);

// The index of the largest of n > 0 floats, the first of equals: what std::max_element gives, NaN
// included.
std::size_t indexOfLargest(const float* x, std::size_t n);
// Σ exp(x[i] − shift) in double precision over n floats, each difference rounded to a float first
// (the samplers' log-sum over a vocabulary). On a vector unit the exponential is within a unit in the
// last place of the C library's and the sum is taken in several lanes: the sum differs from the
// plain loop's by a few units in the last place of a double, far below a float's.
double exponentialSum(const float* x, std::size_t n, float shift);

// The instruction sets the kernels above are compiled for, narrowest first: `middle` is AVX2 with
// F16C and FMA, `wide` AVX-512.
enum class VectorUnit { plain, middle, wide };
// Whether this processor and system run the kernels of `unit`.
bool vectorUnitRuns(VectorUnit unit);
// geluErf and hyperbolicTangent on the code of `unit`, which must run here: each unit's is tested.
void geluErf(VectorUnit unit, float* y, const float* x, std::size_t n);
void hyperbolicTangent(VectorUnit unit, float* y, const float* x, std::size_t n);
void narrow(VectorUnit unit, std::uint16_t* y, const float* x, std::size_t n);
std::size_t indexOfLargest(VectorUnit unit, const float* x, std::size_t n);
double exponentialSum(VectorUnit unit, const float* x, std::size_t n, float shift);

} // namespace velnote::platform::ml
