#include "platform/ml/kernels/CpuSupport.h"

#include <gtest/gtest.h>
#include <ostream>
#include <string>
#include <vector>

namespace velnote::platform::ml {

void PrintTo(CpuFeature feature, std::ostream* out) {
    *out << cpuFeatureName(feature);
}

namespace {

using F = CpuFeature;

// CPUID bits of a processor with everything up to AVX-512 BF16 and AMX.
constexpr std::uint32_t kLeaf1Ecx = 1u << 0 | 1u << 9 | 1u << 12 | 1u << 27 | 1u << 28 | 1u << 29;
constexpr std::uint32_t kLeaf7Ebx = 1u << 5 | 1u << 8 | 1u << 16 | 1u << 17 | 1u << 30 | 1u << 31;
constexpr std::uint32_t kLeaf7Ecx = 1u << 1 | 1u << 11;
constexpr std::uint32_t kLeaf7Edx = 1u << 22 | 1u << 24 | 1u << 25;
constexpr std::uint32_t kLeaf7Sub1Eax = 1u << 4 | 1u << 5;
// XCR0: x87, SSE, AVX; + opmask and ZMM; + tile configuration and data.
constexpr std::uint64_t kAvxState = 0x7, kAvx512State = 0xe7, kAllState = 0x600e7;

CpuReport everything() {
    return {kLeaf1Ecx, kLeaf7Ebx, kLeaf7Ecx, kLeaf7Edx, kLeaf7Sub1Eax, kAllState, true};
}

CpuReport with(CpuReport report, void (*change)(CpuReport&)) {
    change(report);
    return report;
}

const std::vector<F> kAll = {F::sse3,     F::ssse3,    F::avx,        F::avx2,       F::avxVnni,
                             F::bmi2,     F::f16c,     F::fma,        F::avx512f,    F::avx512bw,
                             F::avx512dq, F::avx512vl, F::avx512vbmi, F::avx512vnni, F::avx512bf16,
                             F::amxInt8,  F::amxBf16};
const std::vector<F> kAvx512 = {F::avx512f,    F::avx512bw,   F::avx512dq,  F::avx512vl,
                                F::avx512vbmi, F::avx512vnni, F::avx512bf16};

TEST(CpuSupportTest, AFeatureNeedsTheProcessorAndTheSystem) {
    struct Case {
        std::string name;
        CpuReport report;
        std::vector<F> missing;
    };
    std::vector<F> withoutVectors = {F::avx, F::avx2, F::avxVnni, F::f16c, F::fma};
    withoutVectors.insert(withoutVectors.end(), kAvx512.begin(), kAvx512.end());
    withoutVectors.insert(withoutVectors.end(), {F::amxInt8, F::amxBf16});
    std::vector<F> withoutAvx512 = kAvx512;
    withoutAvx512.insert(withoutAvx512.end(), {F::amxInt8, F::amxBf16});
    const Case cases[] = {
        {"all listed, saved and permitted", everything(), {}},
        // A virtual machine may list AVX-512 while its system does not save the ZMM registers.
        {"AVX-512 listed, its state not saved",
         with(everything(), [](CpuReport& r) { r.enabledState = kAvxState; }), withoutAvx512},
        {"no XSAVE state at all", with(everything(), [](CpuReport& r) { r.enabledState = 0; }),
         withoutVectors},
        {"tiles listed and saved, not permitted to the process",
         with(everything(), [](CpuReport& r) { r.tilesPermitted = false; }),
         {F::amxInt8, F::amxBf16}},
        {"tiles permitted, their state not saved",
         with(everything(), [](CpuReport& r) { r.enabledState = kAvx512State; }),
         {F::amxInt8, F::amxBf16}},
        {"tiles with 8-bit integer products only",
         with(everything(), [](CpuReport& r) { r.leaf7Edx &= ~(1u << 22); }),
         {F::amxBf16}},
        {"an AVX-512 processor without BF16 or AVX-VNNI",
         with(everything(), [](CpuReport& r) { r.leaf7Sub1Eax = 0; }),
         {F::avxVnni, F::avx512bf16}},
        {"an AVX2 processor",
         with(everything(),
              [](CpuReport& r) {
                  r.leaf7Ebx = 1u << 5 | 1u << 8;
                  r.leaf7Ecx = r.leaf7Edx = r.leaf7Sub1Eax = 0;
                  r.enabledState = kAvxState;
                  r.tilesPermitted = false;
              }),
         {F::avxVnni, F::avx512f, F::avx512bw, F::avx512dq, F::avx512vl, F::avx512vbmi, F::avx512vnni,
          F::avx512bf16, F::amxInt8, F::amxBf16}},
        // The extensions of AVX-512 are nothing without its foundation.
        {"AVX-512 extensions without the foundation",
         with(everything(), [](CpuReport& r) { r.leaf7Ebx &= ~(1u << 16); }), kAvx512},
        {"no extensions listed at all", CpuReport{.enabledState = kAllState, .tilesPermitted = true}, kAll},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(missingFeatures(c.report, kAll), c.missing);
    }
}

TEST(CpuSupportTest, TheProblemNamesEveryMissingFeatureTheBuildAssumes) {
    const CpuReport noAvx512 = with(everything(), [](CpuReport& r) { r.enabledState = kAvxState; });
    EXPECT_EQ(
        supportProblem(noAvx512, {F::avx2, F::fma, F::avx512f, F::avx512bf16}),
        "This processor or its system does not allow AVX-512, AVX-512 BF16, which the local models' CPU "
        "back-end was built to use");
    EXPECT_EQ(supportProblem(noAvx512, {F::avx2, F::fma}), "");
    EXPECT_EQ(supportProblem(CpuReport{}, {}), "");
}

// Held to AVX2, a processor with everything keeps AVX2, FMA, F16C and AVX-VNNI (which needs no
// wider registers) and loses AVX-512 and the tiles, as where the system saves no wider registers.
TEST(CpuSupportTest, HeldToAvx2LeavesNothingWider) {
    const CpuReport held = heldToAvx2(everything());
    std::vector<F> wider = kAvx512;
    wider.insert(wider.end(), {F::amxInt8, F::amxBf16});
    EXPECT_EQ(missingFeatures(held, kAll), wider);
    EXPECT_FALSE(held.tilesPermitted);
}

// The libraries this program links were built for this machine, so the check must pass here, and
// every feature ggml assumes must be one our own kernels may use too, unless they are held to AVX2.
TEST(CpuSupportTest, ThisMachineRunsWhatGgmlWasBuiltFor) {
    EXPECT_EQ(cpuSupportProblem(), "");
    EXPECT_NO_THROW(requireCpuSupport());
    for (const F feature : ggmlBuildFeatures())
        EXPECT_TRUE(cpuAllows(feature) || kernelsHeldToAvx2()) << cpuFeatureName(feature);
    EXPECT_EQ(missingFeatures(readCpuReport(false), ggmlBuildFeatures()), std::vector<F>{});
}

} // namespace
} // namespace velnote::platform::ml
