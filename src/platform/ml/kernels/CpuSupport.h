#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velnote::platform::ml {

// The instruction-set features a kernel may depend on. A feature is usable only when the
// processor lists it (CPUID) and the operating system saves the registers it needs (XCR0: the YMM
// state for AVX, the opmask and ZMM states for AVX-512, the tile states for AMX) and, for the
// tiles, has let this process use them.
enum class CpuFeature {
    sse3,
    ssse3,
    avx,
    avx2,
    avxVnni,
    bmi2,
    f16c,
    fma,
    avx512f,
    avx512bw,
    avx512dq,
    avx512vl,
    avx512vbmi,
    avx512vnni,
    avx512bf16,
    amxInt8,
    amxBf16,
};

// The name a person knows the feature by, e.g. "AVX-512 BF16".
std::string_view cpuFeatureName(CpuFeature feature);

// What the processor and the system report: the CPUID words the features live in, the state
// components the system has enabled (XCR0, 0 when it does not expose it), and whether this
// process may use the tile registers.
struct CpuReport {
    std::uint32_t leaf1Ecx = 0;
    std::uint32_t leaf7Ebx = 0;
    std::uint32_t leaf7Ecx = 0;
    std::uint32_t leaf7Edx = 0;
    std::uint32_t leaf7Sub1Eax = 0;
    std::uint64_t enabledState = 0;
    bool tilesPermitted = false;
};

// This processor's report. With `askForTiles`, a process not yet allowed the tile registers asks
// the system for them first, as every tile kernel must; without it the report tells only whether
// it already has them.
CpuReport readCpuReport(bool askForTiles);

bool allows(const CpuReport& report, CpuFeature feature);

// The report as a system that saves no AVX-512 or tile registers would give it: what a processor
// with AVX2, FMA and F16C and nothing wider allows.
CpuReport heldToAvx2(CpuReport report);

// Whether the environment holds our kernels to the AVX2 path (VELNOTE_KERNEL_PATH=avx2), so that
// the path most processors take runs, and is tested and measured, on one with wider units too.
// ggml's own kernels are not affected. Read once per process.
bool kernelsHeldToAvx2();

// The report our kernels go by: readCpuReport(askForTiles), held to AVX2 where the environment
// asks for it (and then without asking for the tiles).
CpuReport kernelCpuReport(bool askForTiles);

// The features ggml's CPU back-end was compiled to use unconditionally.
std::vector<CpuFeature> ggmlBuildFeatures();

// The features of `assumed` that `report` does not allow, in the order given.
std::vector<CpuFeature> missingFeatures(const CpuReport& report, const std::vector<CpuFeature>& assumed);

// A sentence naming the features of `assumed` that `report` does not allow; empty when it allows
// them all.
std::string supportProblem(const CpuReport& report, const std::vector<CpuFeature>& assumed);

// Whether this processor and system allow `feature` to our kernels (kernelCpuReport); read once per
// process.
bool cpuAllows(CpuFeature feature);

// The path our weight products and the encoder's attention take here: "tile" (the BF16 tile unit),
// "AVX-512" (BF16 dot products), "AVX2" (with FMA and F16C) or "plain".
std::string_view kernelPath();

// The processor's vector features that choice rests on, as it lists them ("AVX2 FMA F16C AVX-512F
// AVX-512 BF16 AMX-BF16"), and "held to AVX2" when the environment holds our kernels there.
std::string processorFeatures();

// What keeps the model runtime (ours and llama.cpp's, which share ggml's CPU back-end) from running
// here: supportProblem() of this processor against ggmlBuildFeatures(). Checked once per process.
const std::string& cpuSupportProblem();

// Throws ModelError(unsupportedProcessor) with cpuSupportProblem() when there is one: ggml's
// kernels would otherwise stop the whole process on the first instruction it cannot execute.
void requireCpuSupport();

} // namespace velnote::platform::ml
