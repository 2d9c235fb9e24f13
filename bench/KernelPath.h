#pragma once

#include "platform/ml/CpuSupport.h"

#include <benchmark/benchmark.h>
#include <string>

// Every speech benchmark says which vector features the processor has and which path our kernels
// took ("tile", "AVX-512", "AVX2"); VELNOTE_KERNEL_PATH=avx2 holds them to AVX2 on a wider one.
inline void describeKernelPath() {
    benchmark::AddCustomContext("processor", velnote::platform::ml::processorFeatures());
    benchmark::AddCustomContext("kernel_path", std::string(velnote::platform::ml::kernelPath()));
}
