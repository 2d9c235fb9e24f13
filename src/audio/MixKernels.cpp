#include "audio/MixKernels.h"

#include <algorithm>
#include <cmath>
#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace velnote::mixing {
namespace {

float sampleValue(short sample) {
    return pcm16Value(sample);
}
float sampleValue(float sample) {
    return sample;
}

// Rounded half away from zero, as libsndfile writes floats. Clipped before the truncation to an
// integer (the same result, the bounds being whole numbers), so that the loop has no branches.
template <typename Sample> short mixPcm16(Sample mic, Sample sys, float micScale, float sysScale) {
    const float scaled = (sampleValue(mic) * micScale + sampleValue(sys) * sysScale) * 32767.0f;
    return static_cast<short>(std::min(std::max(scaled + std::copysign(0.5f, scaled), -32767.0f), 32767.0f));
}

// Over buffers that do not overlap, with a fixed length: a loop the compiler turns into vector code.
template <typename Sample>
void mixPlain(const Sample* __restrict mic, const Sample* __restrict sys, short* __restrict out,
              float micScale, float sysScale) {
    for (std::size_t i = 0; i < kBlockFrames; ++i)
        out[i] = mixPcm16(mic[i], sys[i], micScale, sysScale);
}

#if defined(__x86_64__)
// Eight 16-bit samples as the mix takes them.
__attribute__((target("avx2"), always_inline)) inline __m256 eightValues(const short* words) {
    const __m128i loaded = _mm_loadu_si128(reinterpret_cast<const __m128i*>(words));
    return _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_cvtepi16_epi32(loaded)), _mm256_set1_ps(1.0f / 32767.0f));
}

// Eight frames of mixPcm16 as 32-bit integers: the same operations in the same order, and no fused
// multiply-add, which would round differently.
__attribute__((target("avx2"), always_inline)) inline __m256i mixEight(const short* mic, const short* sys,
                                                                       __m256 micFactor, __m256 sysFactor) {
    const __m256 full = _mm256_set1_ps(32767.0f);
    const __m256 scaled = _mm256_mul_ps(
        _mm256_add_ps(_mm256_mul_ps(eightValues(mic), micFactor), _mm256_mul_ps(eightValues(sys), sysFactor)),
        full);
    const __m256 half = _mm256_or_ps(_mm256_and_ps(scaled, _mm256_set1_ps(-0.0f)), _mm256_set1_ps(0.5f));
    const __m256 rounded = _mm256_add_ps(scaled, half);
    return _mm256_cvttps_epi32(_mm256_min_ps(_mm256_max_ps(rounded, _mm256_set1_ps(-32767.0f)), full));
}

// The compiler's own vector code for the plain loop spends most of its time narrowing the
// integers, which the saturating pack does in one step here (the values are already in range).
__attribute__((target("avx2"))) void mixWide(const short* mic, const short* sys, short* out, float micScale,
                                             float sysScale) {
    const __m256 micFactor = _mm256_set1_ps(micScale);
    const __m256 sysFactor = _mm256_set1_ps(sysScale);
    for (std::size_t i = 0; i < kBlockFrames; i += 16) {
        const __m256i first = mixEight(mic + i, sys + i, micFactor, sysFactor);
        const __m256i second = mixEight(mic + i + 8, sys + i + 8, micFactor, sysFactor);
        // The pack works within each 128-bit half; the quadword shuffle puts the frames in order.
        const __m256i packed = _mm256_permute4x64_epi64(_mm256_packs_epi32(first, second), 0xD8);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), packed);
    }
}
#endif

} // namespace

void mixPcm16Plain(const short* mic, const short* sys, short* out, float micScale, float sysScale) {
    mixPlain(mic, sys, out, micScale, sysScale);
}

void mixPcm16Wide(const short* mic, const short* sys, short* out, float micScale, float sysScale) {
#if defined(__x86_64__)
    mixWide(mic, sys, out, micScale, sysScale);
#else
    mixPlain(mic, sys, out, micScale, sysScale);
#endif
}

bool wideKernelAvailable() {
#if defined(__x86_64__)
    return __builtin_cpu_supports("avx2");
#else
    return false;
#endif
}

// Chosen on first use, not by the loader (an indirect function): the loader would choose before
// the sanitizers' runtimes are ready.
Pcm16Kernel pcm16Kernel() {
    static const Pcm16Kernel chosen = wideKernelAvailable() ? mixPcm16Wide : mixPcm16Plain;
    return chosen;
}

void mixFloat(const float* mic, const float* sys, short* out, float micScale, float sysScale) {
    mixPlain(mic, sys, out, micScale, sysScale);
}

} // namespace velnote::mixing
