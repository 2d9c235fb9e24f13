#include "platform/ml/kernels/CpuSupport.h"

#include "platform/ml/model/ModelError.h"

#include <algorithm>
#include <cstdlib>
#include <ggml-cpu.h>
#include <iterator>
#include <utility>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif
#if defined(__linux__) && defined(__x86_64__)
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace velnote::platform::ml {
namespace {

constexpr bool bit(std::uint64_t word, int index) {
    return ((word >> index) & 1u) != 0;
}

// XCR0 state components.
constexpr std::uint64_t kVectorState = 0x6;   // XMM and YMM
constexpr std::uint64_t kAvx512State = 0xe0;  // opmask, upper halves of ZMM0-15, ZMM16-31
constexpr std::uint64_t kTileState = 0x60000; // tile configuration and tile data
constexpr int kTileDataComponent = 18;

constexpr bool hasState(const CpuReport& report, std::uint64_t components) {
    return (report.enabledState & components) == components;
}

bool avxUsable(const CpuReport& report) {
    return hasState(report, kVectorState);
}

bool avx512Usable(const CpuReport& report) {
    return hasState(report, kVectorState | kAvx512State) && bit(report.leaf7Ebx, 16);
}

bool tilesUsable(const CpuReport& report) {
    return hasState(report, kTileState) && report.tilesPermitted && bit(report.leaf7Edx, 24);
}

#if defined(__x86_64__) || defined(__i386__)
std::uint64_t enabledState(std::uint32_t leaf1Ecx) {
    if (!bit(leaf1Ecx, 27)) // without OSXSAVE, XGETBV itself is an invalid instruction
        return 0;
    std::uint32_t low = 0, high = 0;
    __asm__ volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    return (static_cast<std::uint64_t>(high) << 32) | low;
}
#endif

// Whether this process may use the tile registers: Linux hands them out only on request.
bool tilesPermitted(bool ask) {
#if defined(__linux__) && defined(__x86_64__)
    constexpr int kGetPermission = 0x1022, kRequestPermission = 0x1023;
    unsigned long permitted = 0;
    if (syscall(SYS_arch_prctl, kGetPermission, &permitted) != 0)
        return false;
    if (bit(permitted, kTileDataComponent))
        return true;
    return ask && syscall(SYS_arch_prctl, kRequestPermission, kTileDataComponent) == 0;
#else
    (void)ask;
    return false;
#endif
}

} // namespace

std::string_view cpuFeatureName(CpuFeature feature) {
    switch (feature) {
    case CpuFeature::sse3:
        return "SSE3";
    case CpuFeature::ssse3:
        return "SSSE3";
    case CpuFeature::avx:
        return "AVX";
    case CpuFeature::avx2:
        return "AVX2";
    case CpuFeature::avxVnni:
        return "AVX-VNNI";
    case CpuFeature::bmi2:
        return "BMI2";
    case CpuFeature::f16c:
        return "F16C";
    case CpuFeature::fma:
        return "FMA";
    case CpuFeature::avx512f:
        return "AVX-512";
    case CpuFeature::avx512bw:
        return "AVX-512 BW";
    case CpuFeature::avx512dq:
        return "AVX-512 DQ";
    case CpuFeature::avx512vl:
        return "AVX-512 VL";
    case CpuFeature::avx512vbmi:
        return "AVX-512 VBMI";
    case CpuFeature::avx512vnni:
        return "AVX-512 VNNI";
    case CpuFeature::avx512bf16:
        return "AVX-512 BF16";
    case CpuFeature::amxInt8:
        return "AMX-INT8";
    case CpuFeature::amxBf16:
        return "AMX-BF16";
    }
    return "?";
}

CpuReport readCpuReport(bool askForTiles) {
    CpuReport report;
#if defined(__x86_64__) || defined(__i386__)
    unsigned a = 0, b = 0, c = 0, d = 0;
    const unsigned maxLeaf = __get_cpuid_max(0, nullptr);
    if (maxLeaf >= 1) {
        __cpuid(1, a, b, c, d);
        report.leaf1Ecx = c;
    }
    if (maxLeaf >= 7) {
        __cpuid_count(7, 0, a, b, c, d);
        report.leaf7Ebx = b;
        report.leaf7Ecx = c;
        report.leaf7Edx = d;
        if (a >= 1) {
            __cpuid_count(7, 1, a, b, c, d);
            report.leaf7Sub1Eax = a;
        }
    }
    report.enabledState = enabledState(report.leaf1Ecx);
    // Only a processor with tiles the system saves is worth asking for them.
    report.tilesPermitted =
        bit(report.leaf7Edx, 24) && hasState(report, kTileState) && tilesPermitted(askForTiles);
#else
    (void)askForTiles;
#endif
    return report;
}

bool allows(const CpuReport& report, CpuFeature feature) {
    switch (feature) {
    case CpuFeature::sse3:
        return bit(report.leaf1Ecx, 0);
    case CpuFeature::ssse3:
        return bit(report.leaf1Ecx, 9);
    case CpuFeature::bmi2:
        return bit(report.leaf7Ebx, 8);
    case CpuFeature::avx:
        return bit(report.leaf1Ecx, 28) && avxUsable(report);
    case CpuFeature::fma:
        return bit(report.leaf1Ecx, 12) && avxUsable(report);
    case CpuFeature::f16c:
        return bit(report.leaf1Ecx, 29) && avxUsable(report);
    case CpuFeature::avx2:
        return bit(report.leaf7Ebx, 5) && avxUsable(report);
    case CpuFeature::avxVnni:
        return bit(report.leaf7Sub1Eax, 4) && avxUsable(report);
    case CpuFeature::avx512f:
        return avx512Usable(report);
    case CpuFeature::avx512dq:
        return bit(report.leaf7Ebx, 17) && avx512Usable(report);
    case CpuFeature::avx512bw:
        return bit(report.leaf7Ebx, 30) && avx512Usable(report);
    case CpuFeature::avx512vl:
        return bit(report.leaf7Ebx, 31) && avx512Usable(report);
    case CpuFeature::avx512vbmi:
        return bit(report.leaf7Ecx, 1) && avx512Usable(report);
    case CpuFeature::avx512vnni:
        return bit(report.leaf7Ecx, 11) && avx512Usable(report);
    case CpuFeature::avx512bf16:
        return bit(report.leaf7Sub1Eax, 5) && avx512Usable(report);
    case CpuFeature::amxInt8:
        return bit(report.leaf7Edx, 25) && tilesUsable(report);
    case CpuFeature::amxBf16:
        return bit(report.leaf7Edx, 22) && tilesUsable(report);
    }
    return false;
}

std::vector<CpuFeature> ggmlBuildFeatures() {
    const std::pair<int (*)(), CpuFeature> built[] = {
        {ggml_cpu_has_sse3, CpuFeature::sse3},
        {ggml_cpu_has_ssse3, CpuFeature::ssse3},
        {ggml_cpu_has_avx, CpuFeature::avx},
        {ggml_cpu_has_avx_vnni, CpuFeature::avxVnni},
        {ggml_cpu_has_avx2, CpuFeature::avx2},
        {ggml_cpu_has_bmi2, CpuFeature::bmi2},
        {ggml_cpu_has_f16c, CpuFeature::f16c},
        {ggml_cpu_has_fma, CpuFeature::fma},
        {ggml_cpu_has_avx512, CpuFeature::avx512f},
        {ggml_cpu_has_avx512_vbmi, CpuFeature::avx512vbmi},
        {ggml_cpu_has_avx512_vnni, CpuFeature::avx512vnni},
        {ggml_cpu_has_avx512_bf16, CpuFeature::avx512bf16},
        {ggml_cpu_has_amx_int8, CpuFeature::amxInt8},
    };
    std::vector<CpuFeature> features;
    for (const auto& [has, feature] : built)
        if (has() != 0)
            features.push_back(feature);
    return features;
}

std::vector<CpuFeature> missingFeatures(const CpuReport& report, const std::vector<CpuFeature>& assumed) {
    std::vector<CpuFeature> missing;
    std::copy_if(assumed.begin(), assumed.end(), std::back_inserter(missing),
                 [&](CpuFeature feature) { return !allows(report, feature); });
    return missing;
}

CpuReport heldToAvx2(CpuReport report) {
    report.enabledState &= ~(kAvx512State | kTileState);
    report.tilesPermitted = false;
    return report;
}

bool kernelsHeldToAvx2() {
    static const bool held = [] {
        const char* path = std::getenv("VELNOTE_KERNEL_PATH");
        return path != nullptr && std::string_view(path) == "avx2";
    }();
    return held;
}

CpuReport kernelCpuReport(bool askForTiles) {
    if (kernelsHeldToAvx2())
        return heldToAvx2(readCpuReport(false));
    return readCpuReport(askForTiles);
}

bool cpuAllows(CpuFeature feature) {
    static const CpuReport report = kernelCpuReport(false);
    return allows(report, feature);
}

std::string_view kernelPath() {
    static const std::string_view path = [] {
        const CpuReport report = kernelCpuReport(true);
        if (allows(report, CpuFeature::amxBf16) && allows(report, CpuFeature::avx512bf16) &&
            allows(report, CpuFeature::avx512bw))
            return "tile";
        // Without BF16 dot products the weights stay F16 and the products take the AVX2 kernels.
        if (allows(report, CpuFeature::avx512bf16))
            return "AVX-512";
        if (allows(report, CpuFeature::avx2) && allows(report, CpuFeature::fma) &&
            allows(report, CpuFeature::f16c))
            return "AVX2";
        return "plain";
    }();
    return path;
}

std::string processorFeatures() {
    const CpuReport report = readCpuReport(false);
    std::string listed;
    for (const CpuFeature feature : {CpuFeature::avx2, CpuFeature::fma, CpuFeature::f16c, CpuFeature::avx512f,
                                     CpuFeature::avx512bf16, CpuFeature::amxBf16}) {
        // The tiles count as listed when the system saves them, whether or not this process has
        // asked for them yet.
        CpuReport asked = report;
        asked.tilesPermitted = true;
        if (allows(asked, feature))
            listed += (listed.empty() ? "" : " ") + std::string(cpuFeatureName(feature));
    }
    return kernelsHeldToAvx2() ? listed + ", held to AVX2" : listed;
}

std::string supportProblem(const CpuReport& report, const std::vector<CpuFeature>& assumed) {
    std::string names;
    for (const CpuFeature feature : missingFeatures(report, assumed))
        names += (names.empty() ? "" : ", ") + std::string(cpuFeatureName(feature));
    if (names.empty())
        return names;
    return "This processor or its system does not allow " + names +
           ", which the local models' CPU back-end was built to use";
}

const std::string& cpuSupportProblem() {
    static const std::string problem = [] {
        const std::vector<CpuFeature> assumed = ggmlBuildFeatures();
        const bool needsTiles =
            std::find(assumed.begin(), assumed.end(), CpuFeature::amxInt8) != assumed.end();
        return supportProblem(readCpuReport(needsTiles), assumed);
    }();
    return problem;
}

void requireCpuSupport() {
    if (!cpuSupportProblem().empty())
        throw ModelError(ModelError::Code::unsupportedProcessor, cpuSupportProblem());
}

} // namespace velnote::platform::ml
