#pragma once

#include <benchmark/benchmark.h>
#include <cstdlib>
#include <sched.h>
#include <span>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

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

// Runs this program again once per processor count, each time in a child limited to that many
// processors with `variable` set to the count, and waits for each; 0 when every run succeeded.
inline int runOncePerProcessorCount(char** argv, std::span<const int> counts, const char* variable) {
    int status = 0;
    for (const int processors : counts) {
        const pid_t child = fork();
        if (child == 0) {
            limitToProcessors(processors);
            setenv(variable, std::to_string(processors).c_str(), 1);
            execv("/proc/self/exe", argv);
            _exit(127);
        }
        int result = 0;
        if (child < 0 || waitpid(child, &result, 0) != child || !WIFEXITED(result) ||
            WEXITSTATUS(result) != 0)
            status = 1;
    }
    return status;
}

// The benchmark's own main: in a child that runOncePerProcessorCount started, `underLimit` runs
// with the child's processor count; otherwise one such child per count.
inline int runPerProcessorCount(int argc, char** argv, std::span<const int> counts, const char* variable,
                                int (*underLimit)(int processors, int argc, char** argv)) {
    if (const char* processors = std::getenv(variable))
        return underLimit(std::atoi(processors), argc, argv);
    return runOncePerProcessorCount(argv, counts, variable);
}

// Registers `run` for one iteration at `processors`, timed by the benchmark itself, in seconds.
inline void registerOnceInSeconds(const char* name, void (*run)(benchmark::State&), int processors) {
    benchmark::RegisterBenchmark(name, run)
        ->Arg(processors)
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kSecond);
}
