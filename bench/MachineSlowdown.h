#pragma once

#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <immintrin.h>
#include <sched.h>
#include <thread>
#include <vector>

// Seconds of multiply-adds on registers alone (no memory), on this thread: ten chains of
// dependent vector multiply-adds, enough to keep both of a core's multiply-add units busy.
__attribute__((target("avx2,fma"))) inline double multiplyAddSeconds() {
    __m256 sums[10];
    for (int i = 0; i < 10; ++i)
        sums[i] = _mm256_set1_ps(1.0f + static_cast<float>(i) * 1e-7f);
    const __m256 factor = _mm256_set1_ps(0.9999999f), step = _mm256_set1_ps(1e-7f);
    const auto start = std::chrono::steady_clock::now();
    for (long n = 0; n < 100'000'000; ++n)
        for (auto& sum : sums)
            sum = _mm256_fmadd_ps(sum, factor, step);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    for (auto& sum : sums)
        benchmark::DoNotOptimize(sum);
    return seconds;
}

// How much longer the loop above takes on each processor when one runs on every processor at once
// than alone: what any work costs more in processor time with every processor busy (a shared power
// budget, a host's other guests), whatever the program. A computation on 8 threads spends at least
// this many times the processor time of the same work on one thread. Measured once per process.
inline double allProcessorsSlowdown() {
    static const double slowdown = [] {
        if (!__builtin_cpu_supports("fma") || !__builtin_cpu_supports("avx2"))
            return 0.0;
        const double alone = multiplyAddSeconds();
        cpu_set_t allowed;
        sched_getaffinity(0, sizeof allowed, &allowed);
        std::vector<double> each(static_cast<std::size_t>(std::max(1, CPU_COUNT(&allowed))));
        {
            std::vector<std::jthread> loops;
            for (auto& seconds : each)
                loops.emplace_back([&seconds] { seconds = multiplyAddSeconds(); });
        }
        double sum = 0;
        for (const double seconds : each)
            sum += seconds;
        return sum / static_cast<double>(each.size()) / alone;
    }();
    return slowdown;
}
