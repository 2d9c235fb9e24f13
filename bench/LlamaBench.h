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

// The machine's load averages over 1, 5 and 15 minutes, to print beside a figure.
inline std::string loadAverage() {
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

} // namespace velnote::bench
