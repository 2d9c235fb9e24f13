#pragma once

#include <cstddef>

namespace velnote::mixing {

// A 16-bit sample as the mix takes it: full scale is 1.
inline float pcm16Value(short sample) {
    return static_cast<float>(sample) * (1.0f / 32767.0f);
}

// Frames a kernel mixes at a time: a whole block, so that the loops have a fixed length.
constexpr std::size_t kBlockFrames = 32768;

// out[i] = (mic[i] × micScale + sys[i] × sysScale) × 32767, rounded half away from zero and
// clipped to ±32767, for one block. Inputs are pcm16Value of the 16-bit
// samples or, for the float kernel, floats within ±1e4 (no NaN). Every kernel gives the same bytes.
using Pcm16Kernel = void (*)(const short* mic, const short* sys, short* out, float micScale, float sysScale);
void mixPcm16Plain(const short* mic, const short* sys, short* out, float micScale, float sysScale);
// Eight frames per instruction; only where wideKernelAvailable().
void mixPcm16Wide(const short* mic, const short* sys, short* out, float micScale, float sysScale);
bool wideKernelAvailable();
// The fastest kernel this processor runs, chosen once.
Pcm16Kernel pcm16Kernel();

void mixFloat(const float* mic, const float* sys, short* out, float micScale, float sysScale);

} // namespace velnote::mixing
