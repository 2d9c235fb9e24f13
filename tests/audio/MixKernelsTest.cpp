#include "audio/MixKernels.h"

#include "support/ExpectedMix.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace velnote::mixing {
namespace {
using testing::expectedMix;

struct Kernel {
    std::string name;
    Pcm16Kernel run;
};

std::vector<Kernel> kernels() {
    std::vector<Kernel> all = {{"plain", mixPcm16Plain}};
    if (wideKernelAvailable())
        all.push_back({"wide", mixPcm16Wide});
    return all;
}

// Every 16-bit value on each side (two blocks), against a scrambled partner, at gain pairs whose
// scales round differently: each kernel gives the straightforward computation's bytes.
TEST(MixKernelsTest, EveryKernelGivesTheRoundedSumOfEveryPair) {
    std::vector<short> mic(2 * kBlockFrames), sys(mic.size()), out(kBlockFrames);
    for (std::size_t i = 0; i < mic.size(); ++i) {
        mic[i] = static_cast<short>(i);
        sys[i] = static_cast<short>(i * 40503u + 12345u);
    }
    for (const auto& kernel : kernels()) {
        for (const auto& [micGain, sysGain] :
             {std::pair{1.0, 1.0}, {1.5, 1.0}, {0.7, 2.3}, {3.0, 0.5}, {0.5, 0.5}}) {
            const float g1 = AudioChunkMixer::clampedGain(micGain),
                        g2 = AudioChunkMixer::clampedGain(sysGain);
            const float divisor = g1 + g2 > 1.0f ? g1 + g2 : 1.0f;
            for (std::size_t block = 0; block < mic.size(); block += kBlockFrames) {
                kernel.run(mic.data() + block, sys.data() + block, out.data(), g1 / divisor, g2 / divisor);
                for (std::size_t i = 0; i < kBlockFrames; ++i) {
                    const short expected =
                        expectedMix(pcm16Value(mic[block + i]), pcm16Value(sys[block + i]), micGain, sysGain);
                    if (out[i] != expected)
                        FAIL() << kernel.name << " kernel, gains " << micGain << "/" << sysGain << ": "
                               << mic[block + i] << " + " << sys[block + i] << " gave " << out[i] << ", not "
                               << expected;
                }
            }
        }
    }
}

} // namespace
} // namespace velnote::mixing
