#pragma once

#include <benchmark/benchmark.h>
#include <sched.h>

// Restricts this process to its first `count` allowed processors. The model runtime takes its
// thread count from the affinity; start the measured work in a process made after the limit (the
// OpenMP runtime under ggml counts the processors once, when the process starts).
inline void limitToProcessors(int count) {
    cpu_set_t allowed;
    sched_getaffinity(0, sizeof allowed, &allowed);
    cpu_set_t limited;
    CPU_ZERO(&limited);
    for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < count; ++cpu) {
        if (CPU_ISSET(cpu, &allowed)) {
            CPU_SET(cpu, &limited);
            ++taken;
        }
    }
    sched_setaffinity(0, sizeof limited, &limited);
}

// The registered benchmarks with the command line's options.
inline int runBenchmarks(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
