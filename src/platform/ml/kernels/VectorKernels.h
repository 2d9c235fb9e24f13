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

// The instruction sets the kernels above are compiled for, narrowest first: `middle` is AVX2 with
// F16C and FMA, `wide` AVX-512.
enum class VectorUnit { plain, middle, wide };
// Whether this processor and system run the kernels of `unit`.
bool vectorUnitRuns(VectorUnit unit);
// geluErf and hyperbolicTangent on the code of `unit`, which must run here: each unit's is tested.
void geluErf(VectorUnit unit, float* y, const float* x, std::size_t n);
void hyperbolicTangent(VectorUnit unit, float* y, const float* x, std::size_t n);
void narrow(VectorUnit unit, std::uint16_t* y, const float* x, std::size_t n);

} // namespace velnote::platform::ml
