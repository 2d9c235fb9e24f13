#pragma once

#include "audio/AudioChunkMixer.h"

#include <cmath>

namespace velnote::testing {

// The 16-bit value the mix of one sample pair must give, computed the straightforward way:
// mixSamples of the two samples, scaled to 32767 and rounded half away from zero.
inline short expectedMix(float mic, float sys, double micGain, double sysGain) {
    const float mixed = AudioChunkMixer::mixSamples({mic}, {sys}, AudioChunkMixer::clampedGain(micGain),
                                                    AudioChunkMixer::clampedGain(sysGain))[0];
    const float scaled = mixed * 32767.0f;
    return static_cast<short>(scaled + std::copysign(0.5f, scaled));
}

} // namespace velnote::testing
