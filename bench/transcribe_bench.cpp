// Ten minutes of real recorded speech (the telephone prompts of the speech cache, joined in name
// order with a quarter second between them) through the whole engine with the real base model, as
// the application calls it: VAD chunking, 16 concurrent pieces. Goals: a real-time factor of at
// most 0.012 on 8 processors (0.035 on 2) and a word error rate of at most 10 % against the
// prompts' texts (on a processor with AVX2 and nothing wider, VELNOTE_KERNEL_PATH=avx2 elsewhere:
// 0.04 and 0.1). Reports both, the processor time per second of audio (`cpu_rtf`, which a busy
// shared machine blurs less) beside what the run's processors all busy at once cost any work on
// this machine (`all_processors_slowdown`), and the shares of the summed task time spent in the
// mel spectrogram, the audio encoder and the text decoder (every pass, fallbacks included), with
// the tokens decoded, the windows encoded (with the seconds of audio per window and the share of
// their 30 s that is padding) and the passes decoded again at a higher temperature, the decoder
// steps computed together per batch (`steps_per_batch`), the longest piece's time, its share of
// the run and its passes decoded again, and the operations per processor-second (estimated from
// the windows and tokens, over the processor time).
// Each processor count runs in a process of its own, started under that CPU affinity: the model
// runtime takes its thread count from the affinity, and the OpenMP runtime under ggml counts the
// processors once, when the process starts, shortening its threads' spinning only when they
// outnumber that count (in one process the 2-processor case would spin as on 8 processors). On a
// shared machine with session-based scheduling groups, nice alone does not lift the benchmark
// above other sessions: start it in a session of its own (setsid) whose /proc/self/autogroup
// nice is raised as well.
//
// The application's path beside it (8 processors only): the same ten minutes written as the
// recorder's ten-second chunks and transcribed by the on-device service, which joins them into
// stretches, against the whole piece, each twice in turn (goals: word error rate at most 1.25 times,
// time at most 1.1 times; for comparison every chunk decoded on its own, with the passes each way decoded
// again at a higher temperature); and 200 s of it as 2,000 chunks of 0.1 s against 20 chunks of 10 s (goal:
// at most twice the time); the cost of word timings (goal: at most 1.05 times the time); and a
// track with every other chunk left out, its stretches heard one by one against joined up to one
// window; and why windows fail every temperature (BM_WindowsFailingEveryTemperature).
//
// Needs scripts/fetch-models (the base weights and the recordings); without them the benchmark
// says so and skips.

#include "KernelPath.h"
#include "MachineSlowdown.h"
#include "ProcessorLimit.h"
#include "engine/speech/Vocalith.h"
#include "engine/speech/audio/AudioProcessor.h"
#include "platform/concurrency/SystemClock.h"
#include "platform/concurrency/TimerScheduler.h"
#include "platform/ml/convert/ModelConverter.h"
#include "platform/ml/networks/GgmlSupport.h"
#include "platform/ml/networks/Network.h"
#include "processing/modelslot/ModelExecutionScheduler.h"
#include "speech/ondevice/VocalithEngine.h"
#include "speech/ondevice/WhisperTranscriptionService.h"
#include "support/SpeechCorpus.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <sndfile.h>
#include <string>
#include <sys/wait.h>
#include <thread>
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

// The floating-point operations of the base model's work, estimated from its shapes (width 512, 6
// layers each side, 1500 frames, 80 mels, 51,865 tokens): an encoder pass of a window (convolutions,
// projections, feed-forward and attention scores and sums), the cross-attention keys and values the
// decoder computes once per window, and a decoder step (projections, feed-forward, attention over
// the 1500 frames, the logits). The steps of every pass count, fallbacks included.
double estimatedGflop(double windows, double tokens) {
    constexpr double d = 512, layers = 6, frames = 1500, mels = 80, vocabulary = 51865;
    const double encoder = 2 * (mels * 3 * d * 2 * frames + d * 3 * d * frames) +
                           layers * 2 * (12 * d * d * frames + 2 * frames * frames * d);
    const double crossKeysAndValues = layers * 2 * 2 * d * d * frames;
    const double step = layers * 2 * (14 * d * d + 2 * frames * d) + 2 * d * vocabulary;
    return 1e-9 * (windows * (encoder + crossKeysAndValues) + tokens * step);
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
        const auto batchesBefore = velnote::platform::ml::decoderBatchesSoFar();
        const auto results = engine->transcribe(speech.samples, options);
        const auto batchesAfter = velnote::platform::ml::decoderBatchesSoFar();
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const double processor = processorSeconds() - processorStart;
        state.SetIterationTime(seconds);

        std::string heard;
        double total = 0, mel = 0, encoder = 0, decoder = 0, tokens = 0, windows = 0, fallbacks = 0;
        double longest = 0, longestFallbacks = 0;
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
            if (timings.fullPipeline > longest) {
                longest = timings.fullPipeline;
                longestFallbacks = timings.totalDecodingFallbacks;
            }
        }
        const double audioSeconds = static_cast<double>(speech.samples.size()) / Vocalith::sampleRate;
        state.counters["audio_s"] = audioSeconds;
        state.counters["rtf"] = seconds / audioSeconds;
        // Processor time per second of audio (waiting threads' spinning included): what the
        // transcription costs whatever share of the processors a busy machine leaves it.
        state.counters["cpu_rtf"] = processor / audioSeconds;
        // Beside it, what this run's processors all busy at once cost any work on this machine
        // (see allProcessorsSlowdown).
        state.counters["all_processors_slowdown"] = allProcessorsSlowdown();
        state.counters["wer"] = testing::wordErrors(speech.text, heard).rate();
        state.counters["pieces"] = static_cast<double>(results.size());
        state.counters["tokens"] = tokens;
        state.counters["windows"] = windows;
        // How full the encoder's 30 s windows are: every window costs a whole pass.
        state.counters["audio_s_per_window"] = windows > 0 ? audioSeconds / windows : 0;
        state.counters["padding_share"] = windows > 0 ? 1 - audioSeconds / windows / 30 : 0;
        state.counters["fallbacks"] = fallbacks;
        // The decoder steps computed together, on average: every batch reads the weights once.
        state.counters["steps_per_batch"] =
            static_cast<double>(batchesAfter.steps - batchesBefore.steps) /
            static_cast<double>(std::max<std::uint64_t>(1, batchesAfter.batches - batchesBefore.batches));
        // The arithmetic the run did per second of processor time this process spent (waiting
        // threads' spinning included), the operations estimated from the windows and tokens above.
        state.counters["gflop_estimate"] = estimatedGflop(windows, tokens);
        state.counters["GFLOPS_per_processor_s"] = estimatedGflop(windows, tokens) / processor;
        // The piece that took longest, and its passes decoded again: its windows and passes run one
        // after another, so near the end of a run it is often the only one left decoding.
        state.counters["longest_piece_s"] = longest;
        state.counters["longest_piece_fallbacks"] = longestFallbacks;
        state.counters["longest_piece_share"] = longest / seconds;
        state.counters["mel_share"] = total > 0 ? mel / total : 0;
        state.counters["encoder_share"] = total > 0 ? encoder / total : 0;
        state.counters["decoder_share"] = total > 0 ? decoder / total : 0;
    }
}

// The samples as recorder chunks of `seconds` each ("mic_0000.wav", ...) in the "audio" folder of
// a session folder under `root`; the chunk paths in order.
std::vector<fs::path> writeChunks(const fs::path& root, const std::vector<float>& samples, double seconds) {
    const fs::path audio = root / "2025-01-31T09-15-00Z" / "audio";
    fs::create_directories(audio);
    const auto length = static_cast<std::size_t>(seconds * Vocalith::sampleRate);
    std::vector<fs::path> chunks;
    for (std::size_t start = 0; start < samples.size(); start += length) {
        char name[32];
        std::snprintf(name, sizeof name, "mic_%04zu.wav", chunks.size());
        chunks.push_back(audio / name);
        SF_INFO info{};
        info.samplerate = Vocalith::sampleRate;
        info.channels = 1;
        info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
        SNDFILE* file = sf_open(chunks.back().c_str(), SFM_WRITE, &info);
        sf_writef_float(file, samples.data() + start,
                        static_cast<sf_count_t>(std::min(length, samples.size() - start)));
        sf_close(file);
    }
    return chunks;
}

// The on-device service as the application runs it, its engine made from the converted variant
// and its cache in a folder of its own.
class InAppService {
  public:
    explicit InAppService(const fs::path& root, velnote::StretchBuilder::Limits limits = {}) {
        const auto variant = variantFolder();
        service_ = std::make_unique<velnote::WhisperTranscriptionService>(
            velnote::WhisperTranscriptionService::Dependencies{
                .clock = velnote::platform::SystemClock::shared(),
                .timers = timers_,
                .scheduler = scheduler_,
                .makeEngine =
                    [variant](const VocalithConfig&, std::stop_token stop) {
                        return velnote::vocalithEngineFactory()(
                            VocalithConfig{.modelFolder = variant.string(), .verbose = false}, stop);
                    },
                .cache = std::make_shared<const velnote::SpeechResultCache>(root / "cache"),
                .stretchLimits = limits});
        run({}); // the engine is made before anything is timed
    }

    // The track's text and the seconds it took.
    std::pair<std::string, double> run(const std::vector<fs::path>& chunks) {
        const auto start = std::chrono::steady_clock::now();
        const auto output =
            service_->loadWhisperOutput({.source = "mic", .chunkPaths = chunks}, "base", "en",
                                        [](std::string_view text) { return std::string(text); }, {});
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::string text;
        windows_ = 0;
        fallbacks_ = 0;
        for (const auto& result : output.results) {
            text += result->text() + " ";
            windows_ += result->timings().totalEncodingRuns;
            fallbacks_ += result->timings().totalDecodingFallbacks;
        }
        return {text, seconds};
    }

    // The windows the last run encoded, and the passes it decoded again at a higher temperature.
    double windows() const { return windows_; }
    double fallbacks() const { return fallbacks_; }

  private:
    velnote::platform::TimerScheduler timers_{velnote::platform::SystemClock::shared()};
    velnote::ModelExecutionScheduler scheduler_{velnote::platform::SystemClock::shared()};
    std::unique_ptr<velnote::WhisperTranscriptionService> service_;
    double windows_ = 0;
    double fallbacks_ = 0;
};

class ScratchFolder {
  public:
    explicit ScratchFolder(const std::string& name)
        : path_(fs::temp_directory_path() / ("velnote-" + name + "-" + std::to_string(::getpid()))) {}
    ~ScratchFolder() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    const fs::path& path() const { return path_; }

  private:
    fs::path path_;
};

void BM_InAppChunksAgainstWhole(benchmark::State& state) {
    if (!weightsAreFetched()) {
        state.SkipWithError("the base weights or the recordings are missing: run scripts/fetch-models");
        return;
    }
    const Speech& speech = tenMinutes();
    const ScratchFolder scratch("transcribe-bench-app");
    const auto chunks = writeChunks(scratch.path(), speech.samples, 10);
    const auto engine =
        Vocalith::create(VocalithConfig{.modelFolder = variantFolder().string(), .verbose = false});
    const auto options = velnote::WhisperTranscriptionService::decodingOptions("en");
    // The text of the results, the passes they decoded again at a higher temperature and the
    // windows they encoded.
    struct Heard {
        std::string text;
        double fallbacks = 0, windows = 0;
    };
    const auto heard = [](const std::vector<TranscriptionResultPtr>& results, Heard& into) {
        for (const auto& result : results) {
            into.text += result->text() + " ";
            into.fallbacks += result->timings().totalDecodingFallbacks;
            into.windows += result->timings().totalEncodingRuns;
        }
    };
    for (auto _ : state) {
        // For comparison: every ten-second chunk decoded on its own.
        Heard perChunk;
        const auto length = static_cast<std::size_t>(10 * Vocalith::sampleRate);
        for (std::size_t from = 0; from < speech.samples.size(); from += length) {
            const std::vector<float> chunk(
                speech.samples.begin() + static_cast<std::ptrdiff_t>(from),
                speech.samples.begin() +
                    static_cast<std::ptrdiff_t>(std::min(from + length, speech.samples.size())));
            heard(engine->transcribe(chunk, options), perChunk);
        }
        // The whole piece and the application's path in turn (whole, app, app, whole), so that a
        // change in the machine's load weighs on both; each app run with a cache of its own.
        std::optional<Heard> whole;
        std::string inApp;
        double wholeSeconds = 0, inAppSeconds = 0, wholeProcessor = 0, inAppProcessor = 0, inAppWindows = 0,
               inAppFallbacks = 0;
        const auto timeWhole = [&] {
            const auto start = std::chrono::steady_clock::now();
            const double processorStart = processorSeconds();
            Heard once;
            heard(engine->transcribe(speech.samples, options), once);
            wholeProcessor += processorSeconds() - processorStart;
            wholeSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            if (!whole)
                whole = once;
        };
        const auto timeInApp = [&](const char* name) {
            InAppService service(scratch.path() / name);
            const double processorStart = processorSeconds();
            const auto [text, seconds] = service.run(chunks);
            inAppProcessor += processorSeconds() - processorStart;
            inAppSeconds += seconds;
            if (inApp.empty()) {
                inApp = text;
                inAppWindows = service.windows();
                inAppFallbacks = service.fallbacks();
            }
        };
        timeWhole();
        timeInApp("first");
        timeInApp("second");
        timeWhole();
        std::error_code ignored;
        fs::remove_all(scratch.path() / "first", ignored);
        fs::remove_all(scratch.path() / "second", ignored);
        state.SetIterationTime(inAppSeconds / 2);
        const double wholeWer = testing::wordErrors(speech.text, whole->text).rate();
        const double inAppWer = testing::wordErrors(speech.text, inApp).rate();
        state.counters["wer_whole"] = wholeWer;
        state.counters["wer_app"] = inAppWer;
        state.counters["wer_ratio"] = wholeWer > 0 ? inAppWer / wholeWer : (inAppWer > 0 ? 99 : 1);
        state.counters["time_ratio"] = inAppSeconds / wholeSeconds;
        // The processor time each way, less blurred by other work on a shared machine.
        state.counters["cpu_ratio"] = inAppProcessor / wholeProcessor;
        state.counters["windows_whole"] = whole->windows;
        state.counters["windows_app"] = inAppWindows;
        state.counters["wer_per_chunk"] = testing::wordErrors(speech.text, perChunk.text).rate();
        state.counters["fallbacks_whole"] = whole->fallbacks;
        state.counters["fallbacks_app"] = inAppFallbacks;
        state.counters["fallbacks_per_chunk"] = perChunk.fallbacks;
    }
}

void BM_TinyChunksAgainstTenSecondChunks(benchmark::State& state) {
    if (!weightsAreFetched()) {
        state.SkipWithError("the base weights or the recordings are missing: run scripts/fetch-models");
        return;
    }
    const Speech& speech = tenMinutes();
    const std::vector<float> first(speech.samples.begin(),
                                   speech.samples.begin() +
                                       static_cast<std::ptrdiff_t>(200 * Vocalith::sampleRate));
    const ScratchFolder tinyFolder("transcribe-bench-tiny");
    const ScratchFolder tenFolder("transcribe-bench-ten");
    const auto tiny = writeChunks(tinyFolder.path(), first, 0.1);
    const auto ten = writeChunks(tenFolder.path(), first, 10);
    for (auto _ : state) {
        InAppService tinyService(tinyFolder.path());
        const double tinySeconds = tinyService.run(tiny).second;
        InAppService tenService(tenFolder.path());
        const double tenSeconds = tenService.run(ten).second;
        state.SetIterationTime(tinySeconds);
        state.counters["chunks"] = static_cast<double>(tiny.size());
        state.counters["time_ratio"] = tinySeconds / tenSeconds;
    }
}

// The prompts packed whole into ten-second chunks (silence after them) over ten minutes, and the
// text of each chunk.
struct PackedChunks {
    std::vector<float> samples;
    std::vector<std::string> texts;
};

const PackedChunks& packedChunks() {
    static const PackedChunks packed = [] {
        constexpr std::size_t chunk = 10 * Vocalith::sampleRate;
        PackedChunks chunks;
        std::vector<float> open;
        std::string text;
        const auto close = [&] {
            open.resize(chunk, 0.0f);
            chunks.samples.insert(chunks.samples.end(), open.begin(), open.end());
            chunks.texts.push_back(text);
            open.clear();
            text.clear();
        };
        for (const auto& prompt : testing::promptRecordings()) {
            const auto samples = AudioProcessor::loadAudioAsFloatArray(prompt.path.string());
            if (samples.size() + kGapSamples > chunk)
                continue;
            if (open.size() + samples.size() + kGapSamples > chunk)
                close();
            if (static_cast<double>(chunks.samples.size()) >= kAudioSeconds * Vocalith::sampleRate)
                break;
            open.insert(open.end(), samples.begin(), samples.end());
            open.insert(open.end(), kGapSamples, 0.0f);
            text += prompt.transcript + " ";
        }
        return chunks;
    }();
    return packed;
}

// A track with every other chunk left out, as the recorder drops the silent chunks of a mostly
// listening microphone: every stretch is one ten-second chunk. Each stretch heard on its own
// (stretches held to ten seconds) against stretches joined up to one window: the windows encoded,
// the seconds of audio per window, the time ratio, and the word error rate and the passes decoded
// again each way, against the kept chunks' prompts.
void BM_InAppSparseTrack(benchmark::State& state) {
    if (!weightsAreFetched()) {
        state.SkipWithError("the base weights or the recordings are missing: run scripts/fetch-models");
        return;
    }
    const PackedChunks& packed = packedChunks();
    const ScratchFolder scratch("transcribe-bench-sparse");
    const auto chunks = writeChunks(scratch.path(), packed.samples, 10);
    std::vector<fs::path> kept;
    std::string text;
    for (std::size_t i = 0; i < chunks.size(); i += 2) {
        kept.push_back(chunks[i]);
        text += packed.texts[i];
    }
    const double keptSeconds = 10.0 * static_cast<double>(kept.size());
    for (auto _ : state) {
        InAppService alone(scratch.path() / "alone", {.maxSeconds = 10, .cutSearchSeconds = 10});
        const auto [aloneText, aloneSeconds] = alone.run(kept);
        InAppService joined(scratch.path() / "joined");
        const auto [joinedText, joinedSeconds] = joined.run(kept);
        state.SetIterationTime(joinedSeconds);
        state.counters["windows_alone"] = alone.windows();
        state.counters["windows_joined"] = joined.windows();
        state.counters["audio_s_per_window_alone"] = keptSeconds / std::max(alone.windows(), 1.0);
        state.counters["audio_s_per_window_joined"] = keptSeconds / std::max(joined.windows(), 1.0);
        state.counters["time_ratio"] = joinedSeconds / aloneSeconds;
        state.counters["wer_alone"] = testing::wordErrors(text, aloneText).rate();
        state.counters["wer_joined"] = testing::wordErrors(text, joinedText).rate();
        state.counters["fallbacks_alone"] = alone.fallbacks();
        state.counters["fallbacks_joined"] = joined.fallbacks();
    }
}

// The application's options with word timings against the same without, alternated so that a
// change in the machine's load weighs on both. Goal: at most 1.05 times the time. Also reports
// the processor-time and summed task-time ratios, the ratio of windows encoded, the share of the
// task time spent timing words and the word error rate each way (timing words drops a segment
// whose words all collapse to no length).
void BM_WordTimingsCost(benchmark::State& state) {
    if (!weightsAreFetched()) {
        state.SkipWithError("the base weights or the recordings are missing: run scripts/fetch-models");
        return;
    }
    const Speech& speech = tenMinutes();
    const auto engine =
        Vocalith::create(VocalithConfig{.modelFolder = variantFolder().string(), .verbose = false});
    const auto withWords = velnote::WhisperTranscriptionService::decodingOptions("en");
    auto withoutWords = withWords;
    withoutWords.wordTimestamps = false;
    struct Cost {
        double seconds = 0, processor = 0, tasks = 0, wordTiming = 0, windows = 0;
        std::string text;
    };
    const auto add = [&](const DecodingOptions& options, Cost& cost) {
        const auto start = std::chrono::steady_clock::now();
        const double processorStart = processorSeconds();
        const auto results = engine->transcribe(speech.samples, options);
        cost.seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        cost.processor += processorSeconds() - processorStart;
        for (const auto& result : results) {
            cost.text += result->text() + " ";
            cost.tasks += result->timings().fullPipeline;
            cost.wordTiming += result->timings().decodingWordTimestamps;
            cost.windows += result->timings().totalEncodingRuns;
        }
    };
    for (auto _ : state) {
        Cost with, without;
        add(withoutWords, without);
        add(withWords, with);
        add(withWords, with);
        add(withoutWords, without);
        state.SetIterationTime(with.seconds / 2);
        state.counters["time_ratio"] = with.seconds / without.seconds;
        state.counters["cpu_ratio"] = with.processor / without.processor;
        // The engine's own time of every piece, less blurred by other work on the machine.
        state.counters["task_ratio"] = with.tasks / without.tasks;
        state.counters["window_ratio"] = with.windows / without.windows;
        state.counters["word_timing_share"] = with.tasks > 0 ? with.wordTiming / with.tasks : 0;
        state.counters["wer_with"] = testing::wordErrors(speech.text + speech.text, with.text).rate();
        state.counters["wer_without"] = testing::wordErrors(speech.text + speech.text, without.text).rate();
    }
}

// Why windows fail every temperature: the ten minutes through the engine as BM_TranscribeTenMinutes
// runs them, with the engine's log read line by line (each window's lines come from the thread that
// decodes it): the windows, those whose every pass asked for a fallback, the seconds of audio those
// held on average against all windows, the passes they cost, and the reasons every pass decoded
// again gave, by pass (`pass_2_compressionRatioThreshold`: the second pass of a window failed so).
// Also how many such windows an earlier pass stood for, and how many gave no text; the segments such
// windows gave go to the standard error.
void BM_WindowsFailingEveryTemperature(benchmark::State& state) {
    if (!weightsAreFetched()) {
        state.SkipWithError("the base weights or the recordings are missing: run scripts/fetch-models");
        return;
    }
    const Speech& speech = tenMinutes();
    const auto engine =
        Vocalith::create(VocalithConfig{.modelFolder = variantFolder().string(), .verbose = false});
    DecodingOptions options;
    options.language = "en";
    options.chunkingStrategy = ChunkingStrategy::vad;
    const int attempts = std::max(0, options.temperatureFallbackCount) + 1;
    struct Seen {
        std::mutex lock;
        std::map<std::thread::id, double> windowSeconds; // the window each thread decodes
        std::map<std::thread::id, bool> failed;          // whether its every pass failed
        double windows = 0, failing = 0, failingSeconds = 0, allSeconds = 0, kept = 0, refused = 0;
        std::map<std::string, double> reasons; // by pass and reason, over every window
    } seen;
    const std::string lastFallback = "Fallback #" + std::to_string(attempts) + " (";
    auto& logging = basalith::Logging::shared();
    logging.setLogLevel(basalith::Logging::LogLevel::info);
    logging.setLoggingCallback([&](const std::string& line) {
        const std::lock_guard hold(seen.lock);
        double from = 0, to = 0;
        if (std::sscanf(line.c_str(), "Decoding %lfs - %lfs", &from, &to) == 2) {
            seen.windowSeconds[std::this_thread::get_id()] = to - from;
            seen.failed[std::this_thread::get_id()] = false;
            seen.windows += 1;
            seen.allSeconds += to - from;
        } else if (line.starts_with("Fallback #")) {
            // "Fallback #2 (compressionRatioThreshold)": the second pass's reason.
            const auto open = line.find(" (");
            seen.reasons["pass_" + line.substr(10, open - 10) + "_" +
                         line.substr(open + 2, line.size() - open - 3)] += 1;
            if (line.starts_with(lastFallback)) {
                seen.failed[std::this_thread::get_id()] = true;
                seen.failing += 1;
                seen.failingSeconds += seen.windowSeconds[std::this_thread::get_id()];
            }
        } else if (line.starts_with("[") && seen.failed[std::this_thread::get_id()]) {
            std::fprintf(stderr, "a window that failed every temperature: %s\n", line.substr(0, 160).c_str());
        } else if (line.starts_with("Keeping the pass")) {
            seen.kept += 1;
        } else if (line.starts_with("No pass of this window")) {
            seen.refused += 1;
        }
    });
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        engine->transcribe(speech.samples, options);
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    logging.setLoggingCallback({});
    logging.setLogLevel(basalith::Logging::LogLevel::none);
    state.counters["windows"] = seen.windows;
    state.counters["failing_every_temperature"] = seen.failing;
    state.counters["their_passes"] = seen.failing * attempts;
    state.counters["audio_s_per_window"] = seen.windows > 0 ? seen.allSeconds / seen.windows : 0;
    state.counters["audio_s_per_failing_window"] = seen.failing > 0 ? seen.failingSeconds / seen.failing : 0;
    state.counters["earlier_pass_kept"] = seen.kept;
    state.counters["no_text"] = seen.refused;
    for (const auto& [reason, count] : seen.reasons)
        state.counters[reason] = count;
}

int runUnderLimit(int processors, int argc, char** argv) {
    describeKernelPath();
    registerOnceInSeconds("BM_TranscribeTenMinutes", BM_TranscribeTenMinutes, processors);
    if (processors == kProcessorCounts[0]) {
        registerOnceInSeconds("BM_InAppChunksAgainstWhole", BM_InAppChunksAgainstWhole, processors);
        registerOnceInSeconds("BM_TinyChunksAgainstTenSecondChunks", BM_TinyChunksAgainstTenSecondChunks,
                              processors);
        registerOnceInSeconds("BM_WordTimingsCost", BM_WordTimingsCost, processors);
        registerOnceInSeconds("BM_InAppSparseTrack", BM_InAppSparseTrack, processors);
        registerOnceInSeconds("BM_WindowsFailingEveryTemperature", BM_WindowsFailingEveryTemperature,
                              processors);
    }
    return runBenchmarks(argc, argv);
}

} // namespace

int main(int argc, char** argv) {
    velnote::platform::ml::startWithShortSpinningWorkers(argv);
    return runPerProcessorCount(argc, argv, kProcessorCounts, kProcessorsVariable, runUnderLimit);
}
