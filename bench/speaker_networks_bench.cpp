// The diarization engine's speaker networks over one hour of 16 kHz audio, with random weights of
// the real networks' sizes (the arithmetic does not depend on the values): voice activity every
// 32 ms, mel power frames, and speaker embeddings of 1.6-second windows every 0.4 s over the whole
// hour as though all of it were speech (9000 windows). The goal: the embeddings of an hour well
// under 60 s on 8 processors. Each benchmark reports the seconds an hour takes; the speaker
// verifier's the seconds 1,000 of those windows take on 8 and on 2 threads (an hour's 9,000 have
// a share of the 30 s a whole diarization of an hour may take on 8 processors).

#include "engine/diarization/networks/SpeakerEncoderNetwork.h"
#include "engine/diarization/networks/SpeakerVerifierNetwork.h"
#include "engine/diarization/networks/SpeechActivityNetwork.h"
#include "platform/ml/generator/ModelGenerator.h"
#include "platform/ml/model/ModelWriter.h"
#include "support/TempDir.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <cmath>
#include <filesystem>

namespace {

namespace fs = std::filesystem;
namespace ml = velnote::platform::ml;
using namespace diarith;

struct Networks {
    velnote::testing::TempDir folder;
    std::shared_ptr<const SpeakerEncoderNetwork> encoder;
    std::shared_ptr<const SpeechActivityNetwork> activity;
    std::shared_ptr<const SpeakerVerifierNetwork> verifier8, verifier2;
    Networks() {
        ml::writeModelFile(folder / ml::kSpeakerVerifierFile, ml::SpeakerVerifierConfig{},
                           ml::randomWeights(ml::SpeakerVerifierConfig{}, 1));
        verifier8 = SpeakerVerifierNetwork::load(folder / ml::kSpeakerVerifierFile, 8);
        verifier2 = SpeakerVerifierNetwork::load(folder / ml::kSpeakerVerifierFile, 2);
        ml::writeModelFile(folder / ml::kSpeakerEncoderFile, ml::SpeakerEncoderConfig{},
                           ml::randomWeights(ml::SpeakerEncoderConfig{}, 1));
        ml::writeModelFile(folder / ml::kSpeechActivityFile, ml::SpeechActivityConfig{},
                           ml::randomWeights(ml::SpeechActivityConfig{}, 1));
        encoder = SpeakerEncoderNetwork::load(folder / ml::kSpeakerEncoderFile);
        activity = SpeechActivityNetwork::load(folder / ml::kSpeechActivityFile);
    }
};

const Networks& networks() {
    static const Networks instance;
    return instance;
}

// An hour of speech-like sound: tones that change pitch every few seconds, with a little noise.
const std::vector<float>& oneHour() {
    static const std::vector<float> audio = [] {
        std::vector<float> out(16000u * 3600u);
        std::uint64_t state = 1;
        for (std::size_t i = 0; i < out.size(); ++i) {
            state = state * 6364136223846793005ull + 1442695040888963407ull;
            const double hz = 200.0 + 150.0 * static_cast<double>((i / 48000) % 7);
            out[i] = static_cast<float>(
                0.3 * std::sin(2 * 3.14159265358979 * hz * static_cast<double>(i) / 16000.0) +
                0.01 * (static_cast<double>(state >> 40) / 8388608.0 - 1.0));
        }
        return out;
    }();
    return audio;
}

template <class F> void timed(benchmark::State& state, F&& work) {
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        work();
        state.counters["hour_s"] =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
}

void BM_SpeechActivityOneHour(benchmark::State& state) {
    const auto& network = *networks().activity;
    timed(state, [&] { benchmark::DoNotOptimize(network.speechProbabilities(oneHour())); });
}
BENCHMARK(BM_SpeechActivityOneHour)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

void BM_MelFramesOneHour(benchmark::State& state) {
    const auto& encoder = *networks().encoder;
    timed(state, [&] { benchmark::DoNotOptimize(encoder.melFrames(oneHour())); });
}
BENCHMARK(BM_MelFramesOneHour)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

void BM_SpeakerEmbeddingsOneHour(benchmark::State& state) {
    const auto& encoder = *networks().encoder;
    const auto mel = encoder.melFrames(oneHour());
    const auto frames = static_cast<std::int64_t>(mel.size()) / encoder.melCount();
    std::vector<std::int64_t> starts;
    for (std::int64_t s = 0; s + encoder.windowFrames() <= frames; s += 40)
        starts.push_back(s);
    timed(state, [&] { benchmark::DoNotOptimize(encoder.embedWindows(mel, starts)); });
    state.counters["windows"] = static_cast<double>(starts.size());
}
BENCHMARK(BM_SpeakerEmbeddingsOneHour)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

void BM_VerifierThousandWindows(benchmark::State& state) {
    const auto& verifier = state.range(0) == 8 ? *networks().verifier8 : *networks().verifier2;
    std::vector<std::int64_t> starts;
    for (std::int64_t s = 0; starts.size() < 1000; s += 6400)
        starts.push_back(s);
    benchmark::DoNotOptimize(oneHour().data()); // made before the clock starts
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(verifier.embedWindows(oneHour(), starts));
        state.counters["thousand_windows_s"] =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    state.counters["threads"] = static_cast<double>(state.range(0));
}
BENCHMARK(BM_VerifierThousandWindows)->Arg(8)->Arg(2)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
