// Goal: a recorded session goes from its stop to its summary in at most 1.3 times the sum of its
// engines' own times. The session: five minutes of two tracks (a reader on the microphone, other
// voices on the system track, taking turns chunk by chunk) as the recorder leaves them, with the
// settings a new user has, the base speech model, speaker labels and the local summary on the
// small instruct model of scripts/fetch-models. It goes through the application's path: the
// processing queue, from enqueue (what the recording's stop does) to the run's end, with the
// session pipeline, the on-device speech services and the summary service.
//
// The engines alone, each with a model of its own loaded for it: the speech engine over the
// session's speech as one piece, mixed as the application mixes it, the speaker-turn diarizer over
// the same audio, and llama-bench
// processing the prompts of the application's model calls and generating as many tokens as their
// answers hold, at the thread count a quiet machine gives. Each round times the engines alone,
// then the application on a fresh copy of the session. Printed per round: each engine's time, the
// application's steps (when each service call and model call started and ended), the ratio and the
// load average. On a busy machine the application's generator leaves the processors other work
// keeps busy, which the floor does not: the goal is for a quiet machine.

#include "LlamaBench.h"
#include "audio/AudioChunkMixer.h"
#include "engine/diarization/Diarith.h"
#include "engine/diarization/pipeline/SpeakerNetworksOnDisk.h"
#include "engine/speech/Vocalith.h"
#include "engine/speech/audio/AudioProcessor.h"
#include "platform/concurrency/MainDispatcher.h"
#include "platform/concurrency/SystemClock.h"
#include "platform/concurrency/TimerScheduler.h"
#include "platform/ml/convert/ModelConverter.h"
#include "platform/ml/convert/SpeakerNetworkConverter.h"
#include "platform/ml/networks/GgmlSupport.h"
#include "platform/power/PowerStatus.h"
#include "platform/process/FreedMemory.h"
#include "platform/settings/SettingsStore.h"
#include "processing/modelslot/ModelExecutionScheduler.h"
#include "processing/queue/ProcessingQueue.h"
#include "session/folder/SessionMetadataStore.h"
#include "session/settings/HallucinationFilterStore.h"
#include "session/support/FakeSecretStore.h"
#include "speech/SpeechBackends.h"
#include "speech/ondevice/VocalithEngine.h"
#include "speech/ondevice/WhisperTranscriptionService.h"
#include "speech/speakers/LocalSpeakerDiarizationService.h"
#include "state/AppState.h"
#include "summary/local/LlamaCppTextGenerator.h"
#include "summary/local/LlamaSummarizationPipeline.h"
#include "summary/service/LocalSummarizationService.h"
#include "support/RealInstructModel.h"
#include "support/SpeechCorpus.h"
#include "support/TempDir.h"
#include "support/TestAudio.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <future>
#include <llama.h>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace velnote {
namespace {

namespace fs = std::filesystem;
using vocalith::testing::dependencyCache;
using Clock = std::chrono::steady_clock;

constexpr int kChunks = 30; // ten seconds each, on each track
constexpr int kRounds = 2;
constexpr std::size_t kChunkSamples = 160000; // ten seconds at 16 kHz
const char* const kSessionName = "2025-01-31T09-15-00Z";

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The machine on mains and cool, as a quiet desk machine.
class NominalPower final : public platform::PowerStatus {
  public:
    bool isLowPowerModeEnabled() override { return false; }
    platform::ThermalState thermalState() override { return platform::ThermalState::nominal; }
};

struct Models {
    fs::path hub;      // the converted base speech model under the downloader's layout
    fs::path networks; // the speaker networks, as the application's copy holds them
    fs::path instruct;
};

Models convertModels(const fs::path& dir) {
    const auto fetched = dependencyCache() / "models";
    Models models{
        .hub = dir / "hub", .networks = dir / "speaker-copy", .instruct = *testing::realInstructModel()};
    platform::ml::convertModel(fetched / "whisper-base", models.hub / "models" /
                                                             vocalith::Vocalith::kDefaultModelRepo /
                                                             "openai_whisper-base");
    const fs::path networks = models.networks / "speaker-networks";
    fs::create_directories(networks);
    platform::ml::convertSpeakerEncoder(fetched / "speaker-encoder/pretrained.safetensors",
                                        networks / "SpeakerEncoder.gguf");
    platform::ml::convertSpeechActivity(fetched / "voice-activity/silero_vad_16k.safetensors",
                                        networks / "SpeechActivity.gguf");
    return models;
}

// Chunk `number` of the recording: the reader on the microphone in even chunks, the prompt voices
// on the system track in odd ones, silence on the other track.
std::vector<float> spokenChunk(int number) {
    static const auto book = vocalith::testing::librivoxRecordings();
    static const auto prompts = vocalith::testing::promptRecordings();
    const auto index = static_cast<std::size_t>(number / 2);
    const fs::path& recording =
        number % 2 == 0 ? book[index % book.size()].path : prompts[index % prompts.size()].path;
    auto samples = vocalith::AudioProcessor::loadAudioAsFloatArray(recording.string());
    samples.resize(kChunkSamples, 0.0f);
    return samples;
}

// Writes the session's chunks and "session.json" into `sessionDir`.
void writeSession(const fs::path& sessionDir, const Models& models, platform::SettingsStore& settings) {
    fs::create_directories(sessionDir / "audio");
    const std::vector<float> silence(kChunkSamples, 0.0f);
    for (int number = 0; number < kChunks; ++number) {
        const std::vector<float> spoken = spokenChunk(number);
        char mic[32];
        char sys[32];
        std::snprintf(mic, sizeof mic, "mic_%04d.wav", number);
        std::snprintf(sys, sizeof sys, "sys_%04d.wav", number);
        vocalith::testing::TestAudio::writeMono(sessionDir / "audio" / mic, 16000,
                                                number % 2 == 0 ? spoken : silence);
        vocalith::testing::TestAudio::writeMono(sessionDir / "audio" / sys, 16000,
                                                number % 2 == 0 ? silence : spoken);
    }
    SessionConfig config = SessionConfig::fromUserDefaults(settings, {});
    config.outputLanguage = "en";
    config.transcription.whisperModel = "base";
    config.transcription.language = "en";
    config.transcription.diarizationEnabled = true;
    config.summary.provider = "local";
    config.summary.localModelPath = models.instruct.string();
    config.liveSummary.enabled = false;
    SessionMetadataStore::write(SessionMetadata::initial(config, platform::SystemClock::shared()),
                                sessionDir);
}

// One model call of the application's summary, as its generator was asked.
struct ModelCall {
    std::string prompt;
    fs::path model;
    std::string answer;
    double start = 0; // seconds after the stop
    double seconds = 0;
};

// A stretch of the application's run, in seconds after the stop.
struct Span {
    double start = 0;
    double end = 0;
};

struct AppRun {
    double total = 0;
    Span transcriptionStep;
    std::vector<Span> speech; // the speech service's calls, one per track
    std::vector<Span> labels; // the labelling service's
    std::vector<ModelCall> calls;
};

// Records when each call it times started and ended.
class SpanClock {
  public:
    SpanClock(std::function<double()> now, std::vector<Span>& spans, std::mutex& mutex)
        : now_(std::move(now)), spans_(spans), mutex_(mutex) {}
    template <class Call> auto operator()(const Call& call) const {
        const double start = now_();
        auto result = call();
        std::lock_guard lock(mutex_);
        spans_.push_back({start, now_()});
        return result;
    }

  private:
    std::function<double()> now_;
    std::vector<Span>& spans_;
    std::mutex& mutex_;
};

class TimedSpeech final : public TranscriptionServiceProtocol {
  public:
    TimedSpeech(std::shared_ptr<TranscriptionServiceProtocol> service, SpanClock clock)
        : service_(std::move(service)), clock_(std::move(clock)) {}
    TrackWhisperOutput loadWhisperOutput(const AudioSourceTrack& track, const std::string& model,
                                         const std::optional<std::string>& language,
                                         const TextSanitizer& sanitizer, std::stop_token stop) override {
        return clock_([&] { return service_->loadWhisperOutput(track, model, language, sanitizer, stop); });
    }

  private:
    std::shared_ptr<TranscriptionServiceProtocol> service_;
    SpanClock clock_;
};

class TimedLabels final : public SpeakerDiarizationServiceProtocol {
  public:
    TimedLabels(std::shared_ptr<SpeakerDiarizationServiceProtocol> service, SpanClock clock)
        : service_(std::move(service)), clock_(std::move(clock)) {}
    std::vector<TranscriptEntry> diarizedEntries(const std::vector<vocalith::TranscriptionResultPtr>& results,
                                                 const DiarizationRequest& request,
                                                 const TranscriptEntriesFallback& fallback,
                                                 std::stop_token stop) override {
        return clock_([&] { return service_->diarizedEntries(results, request, fallback, stop); });
    }

  private:
    std::shared_ptr<SpeakerDiarizationServiceProtocol> service_;
    SpanClock clock_;
};

WhisperTranscriptionService::Dependencies
speechDependencies(const Models& models, ModelExecutionScheduler& scheduler, const fs::path& cache) {
    return {.clock = platform::TimerScheduler::shared().clock(),
            .timers = platform::TimerScheduler::shared(),
            .scheduler = scheduler,
            .makeEngine = vocalithEngineFactory(),
            .cache = std::make_shared<const SpeechResultCache>(cache),
            // Nothing listens on port 1: the converted model is used as it stands.
            .modelEndpoint = "http://127.0.0.1:1",
            .downloadBase = models.hub,
            .fetchModel = vocalithModelFetcher()};
}

// The session from enqueue to the end of its run through the processing queue.
AppRun runThroughQueue(const fs::path& staged, const fs::path& dir, const Models& models,
                       platform::SettingsStore& settings) {
    ModelExecutionScheduler scheduler;
    AppRun run;
    std::mutex mutex;
    Clock::time_point stop;
    const auto sinceStop = [&] { return secondsSince(stop); };
    auto labelling =
        std::make_shared<LocalSpeakerDiarizationService>(LocalSpeakerDiarizationService::Settings{
            .loadNetworks = [copy = models.networks] { return diarith::loadSpeakerNetworks(copy); },
            .networksOnDisk = [] { return true; }});
    auto transcription = std::make_shared<WhisperTranscriptionService>(
        speechDependencies(models, scheduler, dir / "speech-cache"));
    SessionTranscriptionPipeline pipeline(
        speechBackends(std::make_shared<TimedSpeech>(transcription, SpanClock(sinceStop, run.speech, mutex)),
                       std::make_shared<TimedLabels>(labelling, SpanClock(sinceStop, run.labels, mutex))),
        KeychainHelper(std::make_shared<testing::FakeSecretStore>()), settings);
    LlamaCppTextGenerator generator;

    ProcessingQueue::Dependencies d;
    NominalPower power;
    platform::MainDispatcher main;
    AppState appState{AppState::Dependencies{.settings = &settings, .mainDispatcher = &main}};
    d.power = &power;
    d.uptime = [] { return std::chrono::hours{1}; };
    d.mainDispatcher = &main;
    d.appState = &appState;
    d.transcribe = [&](const fs::path& sessionDir, const TranscriptionRequest& request,
                       const SessionConfig& config, std::stop_token stopToken) {
        run.transcriptionStep.start = sinceStop();
        auto task = pipeline.runPipeline(sessionDir, request, config);
        std::stop_callback cancel(stopToken, [&task] { task.cancel(); });
        auto output = task.get();
        run.transcriptionStep.end = sinceStop();
        return output;
    };
    const LlamaSummarizationPipeline::Environment local{
        .generate =
            [&](const std::string& prompt, const fs::path& model, std::int64_t maxTokens,
                std::stop_token stopToken) {
                ModelCall call{.prompt = prompt, .model = model, .answer = {}, .start = sinceStop()};
                call.answer = generator.generateAsync(prompt, model, maxTokens, stopToken);
                call.seconds = sinceStop() - call.start;
                std::lock_guard lock(mutex);
                run.calls.push_back(std::move(call));
                return run.calls.back().answer;
            },
        .scheduler = &scheduler,
        .models = testing::offlineModelStore(dir / "summary-models")};
    d.summary = std::make_shared<LocalSummarizationService>(LocalSummarizationService::Environment{
        .remote = RemoteSummaryEnvironment::standard(),
        .localSummary = [&](const GenerativeSummaryContext& context, bool preferDirect,
                            const std::optional<std::string>& customModelPath, std::stop_token stopToken) {
            return LlamaSummarizationPipeline::buildGenerativeSummary(context, preferDirect, customModelPath,
                                                                      stopToken, local);
        }});

    const fs::path base = dir / "WorkingSessions";
    fs::create_directories(base);
    std::promise<void> ended;
    std::atomic<bool> told = false; // a failure can be told twice
    ProcessingQueue queue(std::move(d));
    queue
        .setHooks({.pushSnapshotsToAppState = [](SnapshotPush) {},
                   .notifyCompletion =
                       [&](const fs::path&) {
                           if (!told.exchange(true))
                               ended.set_value();
                       }})
        .get();
    queue.start(base).get();
    const fs::path sessionDir = base / kSessionName;
    fs::rename(staged, sessionDir);
    stop = Clock::now();
    queue.enqueue(sessionDir);
    ended.get_future().wait();
    run.total = sinceStop();
    const SessionMetadata metadata = SessionMetadataStore::read(sessionDir);
    if (metadata.steps.transcription.status != StepStatus::done ||
        metadata.steps.summary.status != StepStatus::done)
        std::printf("the run failed: transcription %s, summary %s\n",
                    metadata.steps.transcription.error.value_or("done").c_str(),
                    metadata.steps.summary.error.value_or("done").c_str());
    queue.shutDown(std::nullopt);
    return run;
}

double transcriptionAlone(const std::vector<float>& speech, const Models& models) {
    const auto start = Clock::now();
    const auto engine = vocalith::Vocalith::create(vocalith::VocalithConfig{
        .modelFolder =
            (models.hub / "models" / vocalith::Vocalith::kDefaultModelRepo / "openai_whisper-base").string(),
        .verbose = false});
    const auto results = engine->transcribe(speech, WhisperTranscriptionService::decodingOptions("en"));
    return secondsSince(start);
}

double speakerLabelsAlone(const std::vector<float>& speech, const Models& models) {
    const auto start = Clock::now();
    diarith::Diarith engine(LocalSpeakerDiarizationService::engineConfig(
        {.loadNetworks = [copy = models.networks] { return diarith::loadSpeakerNetworks(copy); }}));
    const diarith::PyannoteDiarizationOptions options(std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                                      true, {});
    const auto turns = engine.diarize(speech, &options);
    return secondsSince(start);
}

struct ModelDeleter {
    void operator()(llama_model* model) const { llama_model_free(model); }
};

// llama-bench's time for the application's model calls at the thread count a quiet machine gives:
// each prompt processed, and as many tokens as its answer holds generated at the prompt's depth.
double summaryAlone(const std::vector<ModelCall>& calls, int threads) {
    if (calls.empty())
        return 0;
    auto params = llama_model_default_params();
    params.vocab_only = true;
    const std::unique_ptr<llama_model, ModelDeleter> vocabulary(
        llama_model_load_from_file(calls.front().model.c_str(), params));
    if (!vocabulary)
        throw std::runtime_error("cannot read the vocabulary of " + calls.front().model.string());
    const auto tokens = [vocab = llama_model_get_vocab(vocabulary.get())](const std::string& text) {
        return text.empty() ? 0 : static_cast<int>(LlamaCppTextGenerator::tokenizePrompt(text, vocab).size());
    };
    double seconds = 0;
    for (const ModelCall& call : calls)
        seconds +=
            bench::llamaBenchFloor(call.model.string(), threads, tokens(call.prompt), tokens(call.answer));
    return seconds;
}

// One round: the engines alone, then the session through the application, in `dir`.
struct Round {
    double transcription = 0;
    double labels = 0;
    double summary = 0;
    double app = 0;

    double engines() const { return transcription + labels + summary; }
};

void printRun(const AppRun& app) {
    std::printf("  application: transcription step %.2f - %.2f s (speech service",
                app.transcriptionStep.start, app.transcriptionStep.end);
    for (const Span& span : app.speech)
        std::printf(" %.2f - %.2f s", span.start, span.end);
    std::printf(", labelling service");
    for (const Span& span : app.labels)
        std::printf(" %.2f - %.2f s", span.start, span.end);
    std::printf("), model calls");
    for (const ModelCall& call : app.calls)
        std::printf(" %.2f - %.2f s", call.start, call.start + call.seconds);
    std::printf(", end %.2f s\n", app.total);
}

// The session's speech as the application's engines hear it: both tracks mixed by the application's
// own mixer at the recording's gains (which halves each side's level) and read back from its files.
// A window's decoding may fall back to a higher temperature on a difference that small, so the
// engines alone hear the same samples.
std::vector<float> mixedSpeech(const fs::path& staged, const fs::path& scratch) {
    fs::create_directories(scratch / "audio");
    std::vector<fs::path> mic;
    std::vector<fs::path> sys;
    for (int number = 0; number < kChunks; ++number) {
        char name[32];
        for (auto [prefix, list] : {std::pair{"mic", &mic}, std::pair{"sys", &sys}}) {
            std::snprintf(name, sizeof name, "%s_%04d.wav", prefix, number);
            fs::copy_file(staged / "audio" / name, scratch / "audio" / name);
            list->push_back(scratch / "audio" / name);
        }
    }
    std::vector<float> speech;
    for (const fs::path& chunk : AudioChunkMixer().buildMixedChunks(scratch, mic, sys, 1.0, 1.0)) {
        const auto samples = vocalith::AudioProcessor::loadAudioAsFloatArray(chunk.string());
        speech.insert(speech.end(), samples.begin(), samples.end());
    }
    return speech;
}

Round runRound(const fs::path& dir, const Models& models, platform::SettingsStore& settings) {
    const fs::path staged = dir / "staged" / kSessionName;
    writeSession(staged, models, settings);
    const std::vector<float> speech = mixedSpeech(staged, dir / "mixed");
    Round round;
    round.transcription = transcriptionAlone(speech, models);
    round.labels = speakerLabelsAlone(speech, models);
    platform::returnFreedMemory();
    const AppRun app = runThroughQueue(staged, dir, models, settings);
    const int threads =
        LlamaCppTextGenerator::threadCount(LlamaCppTextGenerator::Machine::current().processorCount);
    round.summary = summaryAlone(app.calls, threads);
    round.app = app.total;
    std::printf(
        "round: stop to summary %.2f s; alone: transcription %.2f s, speaker labels %.2f s, summary %.2f s "
        "(%zu model calls, llama-bench on %d threads); ratio %.3f, load average %s\n",
        round.app, round.transcription, round.labels, round.summary, app.calls.size(), threads,
        round.app / round.engines(), bench::loadAverage().c_str());
    printRun(app);
    std::fflush(stdout);
    return round;
}

int run() {
    const auto fetched = dependencyCache() / "models";
    for (const char* name : {"whisper-base", "speaker-encoder", "voice-activity"}) {
        if (!fs::exists(fetched / name / ".complete") || !vocalith::testing::speechIsFetched() ||
            !testing::realInstructModel()) {
            std::printf("weights or recordings not fetched (run scripts/fetch-models): skipped\n");
            return 0;
        }
    }
    testing::TempDir dir;
    const Models models = convertModels(dir.path());
    platform::SettingsStore settings(dir / "settings.json");
    HallucinationFilterStore::saveEntries({}, settings);
    std::printf("%d s of two tracks, %u processors, load average %s\n", kChunks * 10,
                LlamaCppTextGenerator::Machine::current().processorCount, bench::loadAverage().c_str());
    double app = 0;
    double engines = 0;
    for (int round = 0; round < kRounds; ++round) {
        const Round done = runRound(dir / ("round-" + std::to_string(round)), models, settings);
        app += done.app;
        engines += done.engines();
    }
    std::printf("stop to summary %.2f s, engines alone %.2f s, ratio %.3f (goal <= 1.3), load average %s\n",
                app / kRounds, engines / kRounds, app / engines, bench::loadAverage().c_str());
    return 0;
}

} // namespace
} // namespace velnote

int main(int, char** argv) {
    // As the application starts.
    velnote::platform::ml::startWithShortSpinningWorkers(argv);
    velnote::platform::tuneAllocator();
    return velnote::run();
}
