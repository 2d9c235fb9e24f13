// Large inputs a hostile or merely big session may hold. Goals (release build):
// - parsing a 16 MB JSON listing within 1.5 times the plain library parse (`floor_ratio`);
// - the summary context of a 16 MB transcript (segments, meaningful segments, source chunks)
//   within 2 s, and linear: the fitted complexity (`BigO` line) reads N.

#include "FloorComparison.h"
#include "platform/json/Json.h"
#include "summary/context/SummaryContextBuilder.h"

#include <benchmark/benchmark.h>
#include <cstdint>
#include <string>

namespace velnote {
namespace {

// A hub listing of about `bytes`: an array of small objects.
std::string listing(std::size_t bytes) {
    std::string text = "[";
    for (std::size_t i = 0; text.size() < bytes; ++i) {
        text += (i == 0 ? "" : ",") + std::string(R"({"id":"org/model-)") + std::to_string(i) +
                R"(","siblings":[{"rfilename":"model.gguf"}],"downloads":)" + std::to_string(i * 7) + "}";
    }
    return text + "]";
}

void BM_ParseJsonListing(benchmark::State& state) {
    const std::string text = listing(std::size_t{16} << 20);
    bench::compareWithFloor(
        state, [] {}, [&] { benchmark::DoNotOptimize(platform::parseJson(text)); },
        [&] { benchmark::DoNotOptimize(platform::Json::parse(text)); });
}
BENCHMARK(BM_ParseJsonListing)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// `megabytes` of transcript lines with clocks, Japanese and English mixed.
std::string transcript(std::int64_t megabytes) {
    std::string text;
    for (std::int64_t i = 0; static_cast<std::int64_t>(text.size()) < (megabytes << 20); ++i) {
        const std::int64_t seconds = i * 3;
        text += "[" + std::to_string(seconds / 3600) + ":" + std::to_string(seconds / 60 % 60) + ":" +
                std::to_string(seconds % 60) + "] 来週までに資料を確認する, then the budget for item " +
                std::to_string(i) + ".\n";
    }
    return text;
}

void BM_SummaryContext(benchmark::State& state) {
    const std::string text = transcript(state.range(0));
    for (auto _ : state) {
        const auto segments = SummaryContextBuilder::extractSegments(text);
        benchmark::DoNotOptimize(SummaryContextBuilder::buildSummaryContext(segments));
        benchmark::DoNotOptimize(SummaryContextBuilder::buildSourceChunks(text, "", "", 10000, 4));
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_SummaryContext)
    ->Arg(1)
    ->Arg(4)
    ->Arg(16)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

} // namespace
} // namespace velnote

BENCHMARK_MAIN();
