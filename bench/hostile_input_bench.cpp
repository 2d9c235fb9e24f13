// Large inputs a hostile or merely big session may hold. Goals (release build):
// - parsing a 16 MB JSON listing within 1.5 times the plain library parse (`floor_ratio`);
// - the summary context of a 16 MB transcript (segments, meaningful segments, highlights, source
//   chunks) within 2 s, and linear: the fitted complexity (`BigO` line) reads N;
// - the processing queue's first scan of 10,000 sessions within 2 s, and linear;
// - a later scan of 10,000 finished sessions (unchanged since the scan before) within 0.2 s.

#include "FloorComparison.h"
#include "platform/concurrency/ManualClock.h"
#include "platform/concurrency/ThreadPool.h"
#include "platform/json/Json.h"
#include "platform/logging/Logger.h"
#include "processing/queue/ProcessingQueue.h"
#include "session/folder/SessionMetadataStore.h"
#include "summary/context/SummaryContextBuilder.h"

#include <benchmark/benchmark.h>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <unistd.h>
#include <utility>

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
        benchmark::DoNotOptimize(SummaryContextBuilder::topHighlights(segments, 12));
        benchmark::DoNotOptimize(
            SummaryContextBuilder::buildSourceChunks(text, "", "", 10000, 4, PromptLanguage::english));
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_SummaryContext)
    ->Arg(1)
    ->Arg(4)
    ->Arg(16)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

namespace fs = std::filesystem;

// A working folder of `count` sessions, every step pending or every step done, made once each.
fs::path workingFolder(std::int64_t count, bool finished = false) {
    struct Folder {
        fs::path path;
        ~Folder() {
            std::error_code ignored;
            fs::remove_all(path, ignored);
        }
    };
    static std::map<std::pair<std::int64_t, bool>, Folder> made;
    auto [found, fresh] = made.try_emplace(std::pair(count, finished));
    if (!fresh)
        return found->second.path;
    found->second.path =
        fs::temp_directory_path() / ("velnote-bench-scan-" + std::to_string(::getpid()) + "-" +
                                     std::to_string(count) + (finished ? "-finished" : ""));
    fs::remove_all(found->second.path);
    platform::ManualClock clock;
    SessionConfig config;
    config.summary.provider = "local";
    for (std::int64_t i = 0; i < count; ++i) {
        const fs::path dir = found->second.path / ("session-" + std::to_string(i));
        fs::create_directories(dir);
        auto metadata = SessionMetadata::initial(config, clock);
        if (finished) {
            for (StepState* step :
                 {&metadata.steps.transcription, &metadata.steps.diarization, &metadata.steps.summary})
                step->status = StepStatus::done;
        }
        SessionMetadataStore::write(metadata, dir);
    }
    return found->second.path;
}

class NoSummary final : public SessionSummaryService {
  public:
    fs::path summarizeSession(const fs::path&, const fs::path&, const SessionConfig&,
                              std::stop_token) override {
        return {};
    }
};

// A queue whose machine has just started, so nothing is processed and every session found stays pending.
struct IdleQueue {
    platform::ManualClock clock;
    platform::TimerScheduler timers{clock};
    platform::MainDispatcher main;
    platform::ThreadPool pool{1};

    std::unique_ptr<ProcessingQueue> make() {
        ProcessingQueue::Dependencies d;
        d.timers = &timers;
        d.uptime = [] { return platform::Clock::Duration{0}; };
        d.utilityExecutor = &pool.executor(platform::Priority::utility);
        d.backgroundExecutor = &pool.executor(platform::Priority::background);
        d.mainDispatcher = &main;
        d.transcribe = [](const fs::path&, const TranscriptionRequest&, const SessionConfig&,
                          std::stop_token) -> SessionTranscriptionOutput { return {}; };
        d.summary = std::make_shared<NoSummary>();
        d.acquireLock = [](const fs::path&, std::string_view) { return false; };
        d.clearChunkCaches = [](const std::vector<fs::path>&) {};
        d.timing.watcherDebounce = std::chrono::hours{1};
        return std::make_unique<ProcessingQueue>(std::move(d));
    }
};

// Start-up of a queue on the folder: the repair pass and the first scan.
void BM_FirstScan(benchmark::State& state) {
    const fs::path folder = workingFolder(state.range(0));
    const platform::LogCapture quiet; // the watcher's and the start-up delay's lines
    IdleQueue idle;
    std::size_t queued = 0;
    for (auto _ : state) {
        auto queue = idle.make();
        queue->start(folder).get();
        queued = queue->executor().submit([&] { return queue->pendingDirs().size(); }).get();
    }
    state.counters["queued"] = static_cast<double>(queued);
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_FirstScan)
    ->Arg(1000)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->Complexity(benchmark::oN);

// The periodic scan (every three minutes, and after each change of the working folder) over years
// of finished sessions that no scan has anything to do for.
void BM_LaterScanOfFinishedSessions(benchmark::State& state) {
    const fs::path folder = workingFolder(10000, true);
    const platform::LogCapture quiet;
    IdleQueue idle;
    auto queue = idle.make();
    queue->start(folder).get();
    for (auto _ : state)
        queue->refreshPendingSessions(ScanScope::regular).get();
}
BENCHMARK(BM_LaterScanOfFinishedSessions)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace
} // namespace velnote

BENCHMARK_MAIN();
