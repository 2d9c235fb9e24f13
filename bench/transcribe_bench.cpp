// Ten minutes of real recorded speech (the telephone prompts of the speech cache, joined in name
// order with a quarter second between them) through the whole engine with the real base model, as
// the application calls it: VAD chunking, 16 concurrent pieces. Goals: a real-time factor of at
// most 0.012 on 8 processors (0.035 on 2) and a word error rate of at most 10 % against the
// prompts' texts (on a processor with AVX2 and nothing wider, VELNOTE_KERNEL_PATH=avx2 elsewhere:
// 0.04 and 0.1). Reports both, the processor time per second of audio (`cpu_rtf`, which a busy
// shared machine blurs less), and the shares of the summed task time spent in the mel spectrogram, the
// audio encoder and the text decoder (every pass, fallbacks included), with the tokens decoded, the
// windows encoded and the passes decoded again at a higher temperature.
// Each processor count runs in a process of its own, started under that CPU affinity: the model
// runtime takes its thread count from the affinity, and the OpenMP runtime under ggml counts the
// processors once, when the process starts, shortening its threads' spinning only when they
// outnumber that count (in one process the 2-processor case would spin as on 8 processors). On a
// shared machine with session-based scheduling groups, nice alone does not lift the benchmark
// above other sessions: start it in a session of its own (setsid) whose /proc/self/autogroup
// nice is raised as well.
//
// Needs scripts/fetch-models (the base weights and the recordings); without them the benchmark
// says so and skips.

#include "KernelPath.h"
#include "ProcessorLimit.h"
#include "engine/speech/Vocalith.h"
#include "engine/speech/audio/AudioProcessor.h"
#include "platform/ml/GgmlSupport.h"
#include "platform/ml/convert/ModelConverter.h"
#include "support/SpeechCorpus.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace vocalith;

constexpr double kAudioSeconds = 600;
constexpr std::size_t kGapSamples = 4000;

bool weightsAreFetched() {
    return fs::exists(testing::dependencyCache() / "models/whisper-base/.complete") &&
           testing::speechIsFetched();
}

// The converted base model in a temporary folder, removed when the program ends.
class ConvertedVariant {
  public:
    ConvertedVariant()
        : root_(fs::temp_directory_path() / ("velnote-transcribe-bench-" + std::to_string(::getpid()))) {
        velnote::platform::ml::convertModel(testing::dependencyCache() / "models/whisper-base", folder());
    }
    ~ConvertedVariant() {
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }
    ConvertedVariant(const ConvertedVariant&) = delete;
    ConvertedVariant& operator=(const ConvertedVariant&) = delete;
    fs::path folder() const { return root_ / "openai_whisper-base"; }

  private:
    fs::path root_;
};

fs::path variantFolder() {
    static const ConvertedVariant variant;
    return variant.folder();
}

struct Speech {
    std::vector<float> samples;
    std::string text;
};

const Speech& tenMinutes() {
    static const Speech speech = [] {
        Speech joined;
        for (const auto& prompt : testing::promptRecordings()) {
            const auto samples = AudioProcessor::loadAudioAsFloatArray(prompt.path.string());
            joined.samples.insert(joined.samples.end(), samples.begin(), samples.end());
            joined.samples.insert(joined.samples.end(), kGapSamples, 0.0f);
            joined.text += prompt.transcript + " ";
            if (static_cast<double>(joined.samples.size()) >= kAudioSeconds * Vocalith::sampleRate)
                break;
        }
        return joined;
    }();
    return speech;
}

// The processor time of this process so far, in seconds.
double processorSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
}

constexpr int kProcessorCounts[] = {8, 2};
constexpr const char* kProcessorsVariable = "VELNOTE_TRANSCRIBE_BENCH_PROCESSORS";

void BM_TranscribeTenMinutes(benchmark::State& state) {
    if (!weightsAreFetched()) {
        state.SkipWithError("the base weights or the recordings are missing: run scripts/fetch-models");
        return;
    }
    const Speech& speech = tenMinutes();
    const fs::path folder = variantFolder();
    const auto engine = Vocalith::create(VocalithConfig{.modelFolder = folder.string(), .verbose = false});
    DecodingOptions options;
    options.language = "en";
    options.chunkingStrategy = ChunkingStrategy::vad;

    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const double processorStart = processorSeconds();
        const auto results = engine->transcribe(speech.samples, options);
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const double processor = processorSeconds() - processorStart;
        state.SetIterationTime(seconds);

        std::string heard;
        double total = 0, mel = 0, encoder = 0, decoder = 0, tokens = 0, windows = 0, fallbacks = 0;
        for (const auto& result : results) {
            heard += result->text() + " ";
            const auto timings = result->timings();
            total += timings.fullPipeline;
            mel += timings.logmels;
            encoder += timings.encoding;
            // Every decoding pass, the ones redone at a higher temperature included: the model's
            // steps and the sampling, filtering and cache updates between them.
            decoder += timings.decodingPredictions + timings.decodingNonPrediction;
            tokens += timings.totalDecodingLoops;
            windows += timings.totalEncodingRuns;
            fallbacks += timings.totalDecodingFallbacks;
        }
        const double audioSeconds = static_cast<double>(speech.samples.size()) / Vocalith::sampleRate;
        state.counters["audio_s"] = audioSeconds;
        state.counters["rtf"] = seconds / audioSeconds;
        // Processor time per second of audio (waiting threads' spinning included): what the
        // transcription costs whatever share of the processors a busy machine leaves it.
        state.counters["cpu_rtf"] = processor / audioSeconds;
        state.counters["wer"] = testing::wordErrors(speech.text, heard).rate();
        state.counters["pieces"] = static_cast<double>(results.size());
        state.counters["tokens"] = tokens;
        state.counters["windows"] = windows;
        state.counters["fallbacks"] = fallbacks;
        state.counters["mel_share"] = total > 0 ? mel / total : 0;
        state.counters["encoder_share"] = total > 0 ? encoder / total : 0;
        state.counters["decoder_share"] = total > 0 ? decoder / total : 0;
    }
}

int runUnderLimit(int processors, int argc, char** argv) {
    describeKernelPath();
    benchmark::RegisterBenchmark("BM_TranscribeTenMinutes", BM_TranscribeTenMinutes)
        ->Arg(processors)
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kSecond);
    return runBenchmarks(argc, argv);
}

} // namespace

int main(int argc, char** argv) {
    velnote::platform::ml::startWithPassiveWorkers(argv);
    if (const char* processors = std::getenv(kProcessorsVariable))
        return runUnderLimit(std::atoi(processors), argc, argv);
    int status = 0;
    for (const int processors : kProcessorCounts) {
        const pid_t child = fork();
        if (child == 0) {
            limitToProcessors(processors);
            setenv(kProcessorsVariable, std::to_string(processors).c_str(), 1);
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
