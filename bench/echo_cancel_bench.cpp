// The microphone's echo canceller on recorded speech (scripts/fetch-models) through an echo path:
// BM_EchoCancel's path delays the far end by the argument's milliseconds, makes it 6 dB quieter and
// colours it with a few reflections and a decaying tail, delivered in 100 ms blocks as the sound
// server does; BM_EchoCancelRecordedPath records the microphone and the output's monitor of a
// private sound server (scripts/pulse-test-server; VELNOTE_TEST_SOUND_SERVER=pipewire for
// PipeWire) whose loopback hears the output after the argument's milliseconds at 70 %.
// Counters:
//   echo_removed_db       far end alone: the echo in the cleaned track against the echo heard,
//                         from 2 s on (goal: at least 25 dB)
//   near_change_db        near end alone: its level after the canceller (goal: within 1 dB)
//   talk_near_change_db   both at once: the near end's level in the cleaned track (its part that
//                         matches the near end as spoken)
//   latency_ms            how much later the near end comes out of the canceller
//   cpu_percent           processor time per audio second, in percent of one core (goal: 2 %)

#include "platform/audio/EchoCanceller.h"
#include "platform/ml/convert/support/FetchedModels.h"
#include "support/EchoMeasures.h"
#include "support/PulseTestServer.h"
#include "support/TempDir.h"

#include <benchmark/benchmark.h>
#include <ctime>
#include <random>
#include <string>
#include <vector>

namespace velnote {
namespace {
using testing::EchoMeasures;

constexpr std::size_t kRate = 16000;
constexpr std::size_t kDelivery = 1600;
constexpr std::size_t kSlack = 1600;

std::vector<float> joined(const std::string& folder, const std::vector<std::string>& names) {
    const auto dir = testing::fetchedSpeech(folder);
    if (!dir)
        throw std::runtime_error(testing::kFetchHint);
    std::vector<float> all;
    for (const auto& name : names) {
        const auto part = EchoMeasures::readSpeech(*dir / name);
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

const std::vector<float>& farEnd() {
    static const auto speech = joined("librivox", {"sense_and_sensibility_01_austen_64kb-0870.wav",
                                                   "sense_and_sensibility_01_austen_64kb-0890.wav",
                                                   "sense_and_sensibility_01_austen_64kb-0920.wav"});
    return speech;
}

const std::vector<float>& nearEnd() {
    static const auto speech = joined("cards", {"001.wav", "002.wav", "003.wav", "004.wav", "005.wav"});
    return speech;
}

// What the microphone hears of `played`: a room's echo path after `delayMs`.
std::vector<float> echoOf(const std::vector<float>& played, int delayMs) {
    std::vector<float> response(kRate / 10, 0.0f);
    response[0] = 0.5f;
    response[48] = 0.2f;
    response[112] = -0.15f;
    response[240] = 0.1f;
    std::mt19937 random(7);
    std::normal_distribution<float> noise(0.0f, 0.01f);
    for (std::size_t i = 300; i < response.size(); ++i)
        response[i] = noise(random) * std::exp(-static_cast<float>(i) / 400.0f);
    const std::size_t delay = static_cast<std::size_t>(delayMs) * kRate / 1000;
    std::vector<float> heard(played.size(), 0.0f);
    for (std::size_t i = delay; i < played.size(); ++i) {
        float sum = 0;
        for (std::size_t k = 0; k < response.size() && k <= i - delay; ++k)
            sum += response[k] * played[i - delay - k];
        heard[i] = sum;
    }
    return heard;
}

struct Run {
    std::vector<float> cleaned;
    double cpuSeconds = 0;
};

double cpuNow() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// The microphone and the played audio delivered in blocks, the played audio a block late.
Run cancel(const std::vector<float>& mic, const std::vector<float>& played) {
    platform::EchoCanceller canceller;
    Run run;
    const double begun = cpuNow();
    for (std::size_t at = 0; at < mic.size(); at += kDelivery) {
        const std::size_t n = std::min(kDelivery, mic.size() - at);
        const auto out = canceller.process(at, std::span(mic).subspan(at, n));
        run.cleaned.insert(run.cleaned.end(), out.begin(), out.end());
        if (at < played.size())
            canceller.addFarEnd(at, std::span(played).subspan(at, std::min(n, played.size() - at)));
    }
    const auto rest = canceller.flush();
    run.cleaned.insert(run.cleaned.end(), rest.begin(), rest.end());
    run.cpuSeconds = cpuNow() - begun;
    return run;
}

std::vector<float> added(std::vector<float> a, const std::vector<float>& b, std::size_t at) {
    a.resize(std::max(a.size(), at + b.size()), 0.0f);
    for (std::size_t i = 0; i < b.size(); ++i)
        a[at + i] += b[i];
    return a;
}

void BM_EchoCancel(benchmark::State& state) {
    const int delayMs = static_cast<int>(state.range(0));
    const auto& played = farEnd();
    const auto& near = nearEnd();
    const auto echo = echoOf(played, delayMs);
    const std::size_t settled = 2 * kRate;
    const std::size_t talkAt = 7 * kRate;
    for (auto _ : state) {
        const Run alone = cancel(echo, played);
        const auto tail = [&](const std::vector<float>& s) {
            return EchoMeasures::energy(std::span(s).subspan(settled, played.size() - settled));
        };
        state.counters["echo_removed_db"] = EchoMeasures::decibels(tail(echo) / tail(alone.cleaned));

        const Run nearAlone = cancel(near, {});
        state.counters["near_change_db"] =
            EchoMeasures::decibels(EchoMeasures::energy(nearAlone.cleaned) / EchoMeasures::energy(near));

        const auto both = added(echo, near, talkAt);
        const Run talk = cancel(both, played);
        // The canceller's own latency (a few milliseconds) shifts the near end a little.
        const auto stretch = std::span(talk.cleaned).subspan(talkAt - kSlack, near.size() + 2 * kSlack);
        const auto fit = EchoMeasures::fit(stretch, near);
        state.counters["latency_ms"] =
            static_cast<double>(fit.offset - static_cast<std::int64_t>(kSlack)) / 16;
        state.counters["talk_near_change_db"] =
            EchoMeasures::decibels(fit.partEnergy / EchoMeasures::energy(near));

        const double seconds = static_cast<double>(echo.size() + near.size() + both.size()) / kRate;
        state.counters["cpu_percent"] =
            100 * (alone.cpuSeconds + nearAlone.cpuSeconds + talk.cpuSeconds) / seconds;
    }
}
BENCHMARK(BM_EchoCancel)->Arg(50)->Arg(150)->Arg(300)->Unit(benchmark::kMillisecond)->Iterations(1);

void writeFloatWav(const std::filesystem::path& path, const std::vector<float>& samples) {
    SF_INFO info{};
    info.samplerate = static_cast<int>(kRate);
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!file)
        throw std::runtime_error("cannot write " + path.string());
    sf_writef_float(file, samples.data(), static_cast<sf_count_t>(samples.size()));
    sf_close(file);
}

void BM_EchoCancelRecordedPath(benchmark::State& state) {
    using testing::PulseTestServer;
    testing::PulseTestServer server;
    testing::TempDir dir;
    PulseTestServer::pactl("load-module module-remap-source source_name=micin master=mic.monitor");
    PulseTestServer::pactl("load-module module-loopback source=speaker.monitor sink=mic latency_msec=" +
                           std::to_string(state.range(0)) + " source_dont_move=true sink_dont_move=true");
    PulseTestServer::run("for i in $(pactl list short sink-inputs | cut -f1); do "
                         "pactl set-sink-input-volume $i 70%; done");
    writeFloatWav(dir / "far.wav", farEnd());
    const std::string record = "parecord --rate=16000 --channels=1 --format=float32le ";
    // Both recorders start together, as the two captures do; the far end plays on the default output.
    PulseTestServer::run(record + "-d micin " + (dir / "mic.wav").string() + " & m=$!; " + record +
                         "-d speaker.monitor " + (dir / "sys.wav").string() + " & s=$!; sleep 0.5; paplay " +
                         (dir / "far.wav").string() + "; sleep 0.5; kill -INT $m $s; wait");
    const auto mic = EchoMeasures::readSpeech(dir / "mic.wav");
    const auto played = EchoMeasures::readSpeech(dir / "sys.wav");
    const std::size_t settled = kRate / 2 + 2 * kRate;
    for (auto _ : state) {
        const Run run = cancel(mic, played);
        const auto tail = [&](const std::vector<float>& s) {
            return EchoMeasures::energy(std::span(s).subspan(settled, s.size() - settled));
        };
        state.counters["echo_removed_db"] = EchoMeasures::decibels(tail(mic) / tail(run.cleaned));
        state.counters["cpu_percent"] = 100 * run.cpuSeconds / (static_cast<double>(mic.size()) / kRate);
    }
}
BENCHMARK(BM_EchoCancelRecordedPath)->Arg(50)->Arg(300)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
} // namespace velnote

BENCHMARK_MAIN();
