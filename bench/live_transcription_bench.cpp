// Ten minutes of real recorded speech (the telephone prompts of the speech cache, joined in name
// order with half a second between them) fed in real time to the live transcription's stream
// recogniser on the real base model.
// - live_transcription_bench, on 2 processors. Goals: a median delay of at most 3 s from the end
//   of a prompt to the first text that shows its last two words (median_delay_s), and at most 1
//   processor used on average (the process's processor time over the wall time).
// - live_lines_bench, the same on 8 processors. Goal: a median delay of at most 4 s from the end
//   of a prompt to the first final text (a line of "transcript.live.txt") that holds its last two
//   words (median_line_delay_s).
// Both also report the word error rate of the final texts and how many prompts were found in the
// texts at all. VELNOTE_LIVE_BENCH_SECONDS shortens the run.
//
// Needs scripts/fetch-models (the base weights and the recordings); without them the benchmark
// says so and skips.

#include "KernelPath.h"
#include "ProcessorLimit.h"
#include "engine/speech/audio/AudioProcessor.h"
#include "platform/ml/convert/ModelConverter.h"
#include "platform/ml/networks/GgmlSupport.h"
#include "speech/live/StreamSpeechRecognizer.h"
#include "support/SpeechCorpus.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <mutex>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

#ifndef VELNOTE_LIVE_BENCH_PROCESSORS
#define VELNOTE_LIVE_BENCH_PROCESSORS 2
#endif
constexpr int kProcessors = VELNOTE_LIVE_BENCH_PROCESSORS;
constexpr const char* kLimitedVariable = "VELNOTE_LIVE_BENCH_LIMITED";
constexpr std::size_t kGapSamples = 8000;
constexpr std::size_t kBufferSamples = 1600;
constexpr double kSampleRate = 16000;

struct Prompt {
    double start = 0; // seconds into the stream
    double end = 0;
    std::vector<std::string> lastWords; // its last two comparable words
};

struct Speech {
    std::vector<float> samples;
    std::vector<Prompt> prompts;
    std::string text;
};

Speech joinedPrompts(double seconds) {
    Speech speech;
    for (const auto& prompt : vocalith::testing::promptRecordings()) {
        const auto words = vocalith::testing::comparableWords(prompt.transcript);
        if (words.size() < 2)
            continue;
        const auto samples = vocalith::AudioProcessor::loadAudioAsFloatArray(prompt.path.string());
        const double start = static_cast<double>(speech.samples.size()) / kSampleRate;
        speech.samples.insert(speech.samples.end(), samples.begin(), samples.end());
        speech.prompts.push_back({start,
                                  static_cast<double>(speech.samples.size()) / kSampleRate,
                                  {words[words.size() - 2], words.back()}});
        speech.samples.insert(speech.samples.end(), kGapSamples, 0.0f);
        speech.text += prompt.transcript + " ";
        if (static_cast<double>(speech.samples.size()) >= seconds * kSampleRate)
            break;
    }
    return speech;
}

struct Report {
    double at = 0; // seconds since the first sample was fed
    std::vector<std::string> words;
    bool isFinal = false;
};

bool holds(const std::vector<std::string>& words, const std::vector<std::string>& run) {
    return std::search(words.begin(), words.end(), run.begin(), run.end()) != words.end();
}

double processorSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

void BM_LiveTranscriptionTenMinutes(benchmark::State& state) {
    const auto cache = vocalith::testing::dependencyCache();
    if (!fs::exists(cache / "models/whisper-base/.complete") || !vocalith::testing::speechIsFetched()) {
        state.SkipWithError("the base weights or the recordings are missing: run scripts/fetch-models");
        return;
    }
    const char* limit = std::getenv("VELNOTE_LIVE_BENCH_SECONDS");
    const Speech speech = joinedPrompts(limit ? std::atof(limit) : 600);
    const fs::path root = fs::temp_directory_path() / ("velnote-live-bench-" + std::to_string(::getpid()));
    const fs::path folder = root / "openai_whisper-base";
    velnote::platform::ml::convertModel(cache / "models/whisper-base", folder);

    for (auto _ : state) {
        velnote::ModelExecutionScheduler scheduler;
        velnote::StreamSpeechRecognizer recognizer(
            {.modelFolder = [&] { return std::optional(folder); }, .scheduler = &scheduler});
        std::mutex mutex;
        std::vector<Report> reports;
        std::promise<void> ended;
        std::string failure;
        const auto started = Clock::now();
        const double processorsAtStart = processorSeconds();
        auto analysis = recognizer.start(
            "en-US",
            {.onResult =
                 [&](velnote::platform::SpeechRecognitionResult result) {
                     const double at = std::chrono::duration<double>(Clock::now() - started).count();
                     std::lock_guard lock(mutex);
                     reports.push_back({at, vocalith::testing::comparableWords(result.text), result.isFinal});
                 },
             .onError =
                 [&](velnote::platform::SpeechAnalysisFailure, const std::string& description) {
                     std::lock_guard lock(mutex);
                     failure = description;
                 },
             .onEnd = [&] { ended.set_value(); }});
        for (std::size_t at = 0; at < speech.samples.size(); at += kBufferSamples) {
            const auto end = std::min(at + kBufferSamples, speech.samples.size());
            std::this_thread::sleep_until(started + std::chrono::duration_cast<Clock::duration>(
                                                        std::chrono::duration<double>(end / kSampleRate)));
            analysis->feed(std::vector<float>(speech.samples.begin() + static_cast<std::ptrdiff_t>(at),
                                              speech.samples.begin() + static_cast<std::ptrdiff_t>(end)));
        }
        analysis->finish();
        ended.get_future().wait();
        const double wall = std::chrono::duration<double>(Clock::now() - started).count();
        const double processors = (processorSeconds() - processorsAtStart) / wall;
        analysis.reset();
        state.SetIterationTime(wall);

        std::lock_guard lock(mutex);
        if (!failure.empty()) {
            state.SkipWithError(failure.c_str());
            break;
        }
        std::vector<double> delays;
        std::vector<double> lineDelays;
        std::string heard;
        for (const Report& report : reports) {
            if (report.isFinal) {
                for (const auto& word : report.words)
                    heard += word + " ";
            }
        }
        for (const Prompt& prompt : speech.prompts) {
            const auto shown = std::find_if(reports.begin(), reports.end(), [&](const Report& report) {
                return report.at >= prompt.start && holds(report.words, prompt.lastWords);
            });
            if (shown != reports.end())
                delays.push_back(shown->at - prompt.end);
            const auto line = std::find_if(reports.begin(), reports.end(), [&](const Report& report) {
                return report.isFinal && report.at >= prompt.start && holds(report.words, prompt.lastWords);
            });
            if (line != reports.end())
                lineDelays.push_back(line->at - prompt.end);
        }
        std::sort(delays.begin(), delays.end());
        std::sort(lineDelays.begin(), lineDelays.end());
        state.counters["audio_s"] = static_cast<double>(speech.samples.size()) / kSampleRate;
        state.counters["median_delay_s"] = delays.empty() ? -1 : delays[delays.size() / 2];
        state.counters["median_line_delay_s"] = lineDelays.empty() ? -1 : lineDelays[lineDelays.size() / 2];
        state.counters["processors"] = processors;
        state.counters["prompts"] = static_cast<double>(speech.prompts.size());
        state.counters["prompts_found"] = static_cast<double>(delays.size());
        state.counters["wer"] = vocalith::testing::wordErrors(speech.text, heard).rate();
    }
    std::error_code ignored;
    fs::remove_all(root, ignored);
}

BENCHMARK(BM_LiveTranscriptionTenMinutes)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char** argv) {
    velnote::platform::ml::startWithShortSpinningWorkers(argv);
    if (std::getenv(kLimitedVariable) == nullptr) {
        limitToProcessors(kProcessors);
        setenv(kLimitedVariable, "1", 1);
        execv("/proc/self/exe", argv);
        return 127;
    }
    describeKernelPath();
    return runBenchmarks(argc, argv);
}
