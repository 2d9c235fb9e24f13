// One hour of recorded speech through the diarizer the application runs (voice activity, speaker
// embeddings, spectral clustering, turns) on the real speaker networks converted from the weights
// scripts/fetch-models keeps. The hour is a conversation of three recorded voices (a reader, a
// card reader and the telephone prompts, their clips used again and again), and its diarization
// error rate against the turns it was put together from is printed beside the time. Goals: the
// hour within 60 s on 8 processors and within 180 s on 2.
// Each processor count runs in a process of its own, started under that CPU affinity: the
// networks take their thread count from the affinity, and the OpenMP runtime under ggml counts
// the processors once, when the process starts.
//
// Needs scripts/fetch-models (the speaker network weights and the recordings); without them the
// benchmark says so and skips.

#include "ProcessorLimit.h"
#include "engine/diarization/pipeline/SpeakerNetworksOnDisk.h"
#include "engine/diarization/pipeline/SpectralDiarizer.h"
#include "engine/diarization/support/RecordedVoices.h"
#include "platform/ml/GgmlSupport.h"
#include "support/TempDir.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdlib>
#include <set>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace diarith;

constexpr double kHour = 3600;

// Three voices taking turns in a changing order, each at its own level, cut at one hour.
testing::Conversation threeVoicesForAnHour() {
    const auto voices = testing::threeVoices();
    const std::vector<int> pattern{0, 1, 2, 2, 1, 0, 1, 2, 0, 0, 2, 1, 1, 0, 2, 2, 0, 1};
    testing::Conversation talk;
    for (std::size_t repeats = 16; talk.seconds() < kHour; repeats *= 2) {
        std::vector<int> order;
        for (std::size_t i = 0; i < repeats; ++i)
            order.insert(order.end(), pattern.begin(), pattern.end());
        talk = testing::conversation(voices, order, {0.9f, 0.5f, 0.3f});
    }
    talk.audio.resize(static_cast<std::size_t>(kHour * testing::kRecordedRate));
    std::erase_if(talk.reference, [](const testing::VoiceTurn& turn) { return turn.start >= kHour; });
    for (auto& turn : talk.reference)
        turn.end = std::min(turn.end, kHour);
    return talk;
}

void BM_DiarizeOneHourOfThreeVoices(benchmark::State& state) {
    if (!testing::speakerNetworksAreFetched()) {
        state.SkipWithError(
            "the speaker network weights or the recordings are missing: run scripts/fetch-models");
        return;
    }
    const velnote::testing::TempDir folder;
    testing::convertSpeakerNetworks(folder.path());
    const auto talk = threeVoicesForAnHour();
    SpectralDiarizer diarizer([&folder] { return loadSpeakerNetworks(folder.path()); });
    diarizer.loadModels(); // the networks are read before anything is timed
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const auto result = diarizer.diarize(talk.audio, nullptr, {});
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(seconds);
        std::set<std::int64_t> speakers;
        for (const auto& turn : result.segments())
            speakers.insert(turn.speaker().speakerId().value_or(-1));
        state.counters["hour_s"] = seconds;
        state.counters["der_pct"] =
            100.0 * testing::diarizationErrorRate(talk.reference, result, talk.seconds(), 0.25);
        state.counters["speakers"] = static_cast<double>(speakers.size());
        state.counters["turns"] = static_cast<double>(talk.reference.size());
    }
}

constexpr int kProcessorCounts[] = {8, 2};
constexpr const char* kProcessorsVariable = "VELNOTE_DIARIZATION_BENCH_PROCESSORS";

int runUnderLimit(int processors, int argc, char** argv) {
    registerOnceInSeconds("BM_DiarizeOneHourOfThreeVoices", BM_DiarizeOneHourOfThreeVoices, processors);
    return runBenchmarks(argc, argv);
}

} // namespace

int main(int argc, char** argv) {
    velnote::platform::ml::startWithShortSpinningWorkers(argv);
    return runPerProcessorCount(argc, argv, kProcessorCounts, kProcessorsVariable, runUnderLimit);
}
