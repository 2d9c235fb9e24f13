#pragma once

#include <cstdio>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

namespace velnote::bench {

// llama.cpp's own benchmark (VELNOTE_LLAMA_BENCH, built by scripts/install-deps) run with
// `arguments`: its JSON report, one entry per test.
inline nlohmann::json runLlamaBench(const std::string& arguments) {
    const std::string command = std::string(VELNOTE_LLAMA_BENCH) + " " + arguments + " -o json 2>/dev/null";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), &::pclose);
    if (!pipe)
        throw std::runtime_error("cannot run llama-bench");
    std::string output;
    char buffer[4096];
    while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe.get()))
        output.append(buffer, n);
    return nlohmann::json::parse(output);
}

// What llama-bench needs on `threads` to process a prompt of `promptTokens` and generate
// `answerTokens` after it, in seconds: the generation rate taken over `probeTokens` at the prompt's
// depth.
inline double llamaBenchFloor(const std::string& model, int threads, int promptTokens, int answerTokens,
                              int probeTokens = 32) {
    const std::string common = "-m " + model + " -t " + std::to_string(threads) + " -r 1 ";
    const auto rate = [](const nlohmann::json& tests) { return tests.at(0).at("avg_ts").get<double>(); };
    const double prompt = rate(runLlamaBench(common + "-n 0 -p " + std::to_string(promptTokens)));
    const double generation = rate(runLlamaBench(common + "-p 0 -n " + std::to_string(probeTokens) + " -d " +
                                                 std::to_string(promptTokens)));
    return promptTokens / prompt + answerTokens / generation;
}

// The machine's load averages over 1, 5 and 15 minutes, to print beside a figure.
inline std::string loadAverage() {
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

} // namespace velnote::bench
