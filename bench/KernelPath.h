#pragma once

#include "platform/ml/kernels/CpuSupport.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <string>

// The path a speech benchmark ran: "native" (our kernels and ggml as built for this processor),
// "held" (our kernels held to AVX2, ggml as built) or "AVX2-only" (both held to AVX2: `make bench`
// runs the speech benchmarks again with ggml's libraries built that way preloaded).
inline std::string speechPath() {
    const auto built = velnote::platform::ml::ggmlBuildFeatures();
    const bool ggmlWider =
        std::find(built.begin(), built.end(), velnote::platform::ml::CpuFeature::avx512f) != built.end();
    const bool kernelsAvx2 = velnote::platform::ml::kernelPath() == "AVX2";
    if (!kernelsAvx2)
        return ggmlWider ? "native" : "native kernels, ggml held to AVX2";
    return ggmlWider ? "held" : "AVX2-only";
}

// Every speech benchmark says which vector features the processor has, which path our kernels took
// ("tile", "AVX-512", "AVX2"; VELNOTE_KERNEL_PATH=avx2 holds them to AVX2 on a wider one) and which
// path the whole ran.
inline void describeKernelPath() {
    benchmark::AddCustomContext("processor", velnote::platform::ml::processorFeatures());
    benchmark::AddCustomContext("kernel_path", std::string(velnote::platform::ml::kernelPath()));
    benchmark::AddCustomContext("path", speechPath());
}
