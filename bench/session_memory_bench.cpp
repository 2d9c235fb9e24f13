// What the application holds once a session is over, by owner: one recorded session of five minutes
// through the application's own path (the session pipeline with the on-device speech engine on the
// real base model and speaker labelling on the real speaker networks, then the local summary on
// the small instruct model, its summary window opened and closed when there is a display; during
// the recording the activity log asks the on-device model, here the same instruct model, and each
// screenshot's text is read in English and Japanese), then the
// models' idle time run out on the services' clock and the idle threads' lifetime on the wall's. Printed
// fresh, after the session and after the idle unload: resident memory by mapping (each mapped file, the heap,
// anonymous memory) with the part of it that is dirty (the rest: clean pages of mapped files, which the
// kernel drops under memory pressure and reads again when touched), the allocator's arenas, the thread count,
// and the application as a system monitor shows it: the process with its child processes (the web engine's),
// their memory less the pages shared with files, resident and private dirty. Goals: after the idle unload,
// the application with its children at most 1.3 times its fresh figure as the monitor shows it and 1.5 times
// its fresh private dirty one.
//
// What the figure would be without a part: VELNOTE_SESSION_MEMORY_BENCH_WITHOUT_LOCAL_MODEL=1 answers the
// activity log and the summary with fixed texts, so the local model never lives in the process (as
// if it ran in a process of its own, ended with its idle unload);
// VELNOTE_SESSION_MEMORY_BENCH_WITHOUT_SUMMARY_WINDOW=1 leaves the summary window out on a display too.

#include "context/activity/inference/ActivityIntentInferenceService.h"
#include "context/activity/support/ActivityFakes.h"
#include "engine/diarization/pipeline/SpeakerNetworksOnDisk.h"
#include "engine/speech/Vocalith.h"
#include "engine/speech/audio/AudioProcessor.h"
#include "platform/concurrency/ManualClock.h"
#include "platform/concurrency/SerialExecutor.h"
#include "platform/concurrency/ThreadPool.h"
#include "platform/concurrency/TimerScheduler.h"
#include "platform/fs/Files.h"
#include "platform/image/GrayImage.h"
#include "platform/ml/convert/ModelConverter.h"
#include "platform/ml/convert/SpeakerNetworkConverter.h"
#include "platform/ml/networks/GgmlSupport.h"
#include "platform/ocr/TesseractRecognizer.h"
#include "platform/process/FreedMemory.h"
#include "platform/process/ResidentMemory.h"
#include "processing/modelslot/ModelExecutionScheduler.h"
#include "providers/ondevice/LlamaOnDeviceModel.h"
#include "session/folder/SessionMetadataStore.h"
#include "session/folder/SummaryVersionStore.h"
#include "session/settings/HallucinationFilterStore.h"
#include "session/support/FakeSecretStore.h"
#include "speech/SpeechBackends.h"
#include "speech/ondevice/VocalithEngine.h"
#include "speech/ondevice/WhisperTranscriptionService.h"
#include "speech/speakers/LocalSpeakerDiarizationService.h"
#include "state/AppState.h"
#include "summary/local/LlamaCppTextGenerator.h"
#include "summary/local/LlamaSummarizationPipeline.h"
#include "support/RealInstructModel.h"
#include "support/SpeechCorpus.h"
#include "support/TempDir.h"
#include "support/TestAudio.h"
#include "support/ThreadCount.h"
#include "ui/preview/SummaryPreviewWindowController.h"
#include "ui/preview/markdown/MarkdownPreviewWebView.h"
#include "ui/preview/support/NoResummarizeQueue.h"
#include "ui/shell/QtMainLoop.h"

#include <QApplication>
#include <QPointer>
#include <QThreadPool>
#include <QWebEngineView>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <malloc.h>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace velnote {
namespace {

namespace fs = std::filesystem;
using vocalith::testing::dependencyCache;

constexpr int kChunks = 30; // ten seconds each

struct Arenas {
    int count = 0;
    std::uint64_t systemBytes = 0; // what the arenas took from the system
};

// The arenas malloc_info lists: one <heap> each, with its "current" system size. Read with plain
// searches: a regular expression over the list recurses once per character and would leave this
// measurement's own stack in the next figure.
Arenas allocatorArenas() {
    char* text = nullptr;
    std::size_t size = 0;
    FILE* out = open_memstream(&text, &size);
    malloc_info(0, out);
    std::fclose(out);
    const std::string xml(text, size);
    std::free(text);
    Arenas arenas;
    constexpr std::string_view current = "<system type=\"current\" size=\"";
    for (auto heap = xml.find("<heap nr="); heap != std::string::npos;
         heap = xml.find("<heap nr=", heap + 1)) {
        const auto system = xml.find(current, heap);
        if (system == std::string::npos)
            break;
        ++arenas.count;
        arenas.systemBytes += std::strtoull(xml.c_str() + system + current.size(), nullptr, 10);
    }
    return arenas;
}

double megabytes(std::uint64_t bytes) {
    return static_cast<double>(bytes) / (1 << 20);
}

// The value of a "Name:  value" line of /proc/<pid>/status.
std::string statusField(const fs::path& status, std::string_view name) {
    std::ifstream in(status);
    for (std::string line; std::getline(in, line);)
        if (line.starts_with(name) && line.size() > name.size() && line[name.size()] == ':')
            return line.substr(line.find_first_not_of(" \t", name.size() + 1));
    return {};
}

// The kilobytes of a "Name:  value kB" line of /proc/<pid>/smaps_rollup, in bytes.
std::uint64_t rollupBytes(const fs::path& rollup, std::string_view name) {
    return std::strtoull(statusField(rollup, name).c_str(), nullptr, 10) * 1024;
}

// The application as a system monitor shows it: this process and every process it started, and
// theirs (the web engine's zygotes and renderers), each with its memory as the monitor counts it
// (resident less the pages it shares with files and shared memory, which the kernel can drop and
// read again), its whole resident memory, and its private dirty memory (what only it holds and
// the kernel cannot drop without writing it out).
struct FamilyMemory {
    int children = 0;
    std::uint64_t monitorBytes = 0;
    std::uint64_t residentBytes = 0;
    std::uint64_t privateDirtyBytes = 0;
    std::uint64_t childResidentBytes = 0;
};

FamilyMemory familyMemory() {
    std::map<long, long> parents;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc", error)) {
        const std::string pid = entry.path().filename().string();
        if (pid.find_first_not_of("0123456789") == std::string::npos)
            parents[std::stol(pid)] = std::atol(statusField(entry.path() / "status", "PPid").c_str());
    }
    std::set<long> family{static_cast<long>(getpid())};
    for (bool grew = true; grew;) {
        grew = false;
        for (const auto& [pid, parent] : parents)
            if (family.contains(parent) && family.insert(pid).second)
                grew = true;
    }
    FamilyMemory memory;
    for (const long pid : family) {
        const fs::path proc = fs::path("/proc") / std::to_string(pid);
        const fs::path rollup = proc / "smaps_rollup";
        const std::uint64_t resident = rollupBytes(rollup, "Rss");
        memory.monitorBytes += rollupBytes(proc / "status", "RssAnon");
        memory.residentBytes += resident;
        memory.privateDirtyBytes += rollupBytes(rollup, "Private_Dirty");
        if (pid != getpid()) {
            ++memory.children;
            memory.childResidentBytes += resident;
        }
    }
    return memory;
}

// This process's threads by name ("QThread" ×3, ...), as a system monitor lists them.
std::string threadNames() {
    std::map<std::string, int> names;
    std::error_code error;
    for (const auto& task : fs::directory_iterator("/proc/self/task", error)) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        ++names[name];
    }
    std::string list;
    for (const auto& [name, count] : names)
        list += (list.empty() ? "" : ", ") + name + (count > 1 ? " x" + std::to_string(count) : "");
    return list;
}

struct Moment {
    platform::ResidentMemory process;
    FamilyMemory family;
};

Moment report(const char* moment) {
    const auto memory = platform::residentMemory();
    const auto info = mallinfo2();
    const Arenas arenas = allocatorArenas();
    std::printf(
        "\n== %s: resident %.1f MB (dirty %.1f MB, clean pages of mapped files %.1f MB), %d threads\n",
        moment, megabytes(memory.totalBytes), megabytes(memory.dirtyBytes),
        megabytes(memory.totalBytes - memory.dirtyBytes), testing::threadCount());
    std::printf("   allocator: %d arenas holding %.1f MB from the system; in use %.1f MB, free %.1f MB, "
                "large blocks %.1f MB\n",
                arenas.count, megabytes(arenas.systemBytes), megabytes(info.uordblks),
                megabytes(info.fordblks), megabytes(info.hblkhd));
    std::printf("   by mapping: %s\n", memory.largest(12).c_str());
    std::printf("   threads: %s\n", threadNames().c_str());
    const FamilyMemory family = familyMemory();
    std::printf(
        "   with its %d child processes (the web engine's, resident %.1f MB): as a system monitor shows "
        "it %.1f MB, resident %.1f MB, private dirty %.1f MB\n",
        family.children, megabytes(family.childResidentBytes), megabytes(family.monitorBytes),
        megabytes(family.residentBytes), megabytes(family.privateDirtyBytes));
    std::fflush(stdout);
    return {memory, family};
}

// One ten-second chunk of the book's reader or the prompt voice, turn about, silence after it.
void writeChunk(const fs::path& file, int number) {
    const auto book = vocalith::testing::librivoxRecordings();
    const auto prompts = vocalith::testing::promptRecordings();
    const auto& recording = number % 2 == 0
                                ? book[static_cast<std::size_t>(number / 2) % book.size()].path
                                : prompts[static_cast<std::size_t>(number / 2) % prompts.size()].path;
    auto samples = vocalith::AudioProcessor::loadAudioAsFloatArray(recording.string());
    samples.resize(160000, 0.0f);
    vocalith::testing::TestAudio::writeMono(file, 16000, samples);
}

// The models converted as the application finds them, in a child process, so the conversion's
// own memory is not counted as the application's.
bool convertModels(const fs::path& dir) {
    const pid_t child = fork();
    if (child == 0) {
        const auto models = dependencyCache() / "models";
        platform::ml::convertModel(models / "whisper-base", dir / "hub/models" /
                                                                vocalith::Vocalith::kDefaultModelRepo /
                                                                "openai_whisper-base");
        const fs::path networks = dir / "speaker-copy/speaker-networks";
        fs::create_directories(networks);
        platform::ml::convertSpeakerEncoder(models / "speaker-encoder/pretrained.safetensors",
                                            networks / "SpeakerEncoder.gguf");
        platform::ml::convertSpeechActivity(models / "voice-activity/silero_vad_16k.safetensors",
                                            networks / "SpeechActivity.gguf");
        _exit(0);
    }
    int status = 0;
    return waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Runs the main thread's events for `span`, or until `done` says so. Objects let go with
// deleteLater go as they do in the application's event loop (outside one, Qt keeps them).
void processEvents(
    std::chrono::milliseconds span, const std::function<bool()>& done = [] { return false; }) {
    const auto end = std::chrono::steady_clock::now() + span;
    while (!done() && std::chrono::steady_clock::now() < end) {
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// The session's summary window opened, its page rendered, then closed, as a user looks at it once.
void openAndCloseSummaryWindow(const fs::path& sessionDir, platform::SettingsStore& settings) {
    AppState appState{AppState::Dependencies{.settings = &settings}};
    SummaryPreviewWindowController::setStateDependencies(
        {.appState = &appState,
         .defaults = UserDefaults(settings),
         .queue = std::make_shared<testing::NoResummarizeQueue>()});
    SessionStatusSnapshot snapshot;
    snapshot.id = sessionDir;
    snapshot.dirName = sessionDir.filename().string();
    const SummaryVersion version = SummaryVersionStore::allVersions(sessionDir).front();
    SummaryPreviewWindowController::show(snapshot, version);
    // The page view is made once the summary file is read.
    auto* window = SummaryPreviewWindowController::openWindow(version.url);
    processEvents(std::chrono::minutes(1),
                  [window] { return window->findChild<QWebEngineView*>() != nullptr; });
    bool rendered = false;
    if (auto* page = window->findChild<QWebEngineView*>())
        QObject::connect(page, &QWebEngineView::loadFinished, [&rendered] { rendered = true; });
    processEvents(std::chrono::minutes(1), [&rendered] { return rendered; });
    processEvents(std::chrono::seconds(1));
    std::printf("summary window %s, resident %.1f MB\n", rendered ? "rendered" : "not rendered in a minute",
                megabytes(platform::residentMemory().totalBytes));
    const QPointer<QWidget> closed(window);
    SummaryPreviewWindowController::closeWindow(version.url);
    // The memory the web engine freed goes back a while after its last page.
    processEvents(MarkdownPreviewWebView::kMemoryReleaseDelay + std::chrono::seconds(2));
    std::printf("summary window %s\n", closed ? "still there after its close" : "closed and deleted");
    report("the summary window closed");
    SummaryPreviewWindowController::setStateDependencies({});
}

// A summary's overview as the small instruct model writes one, for a run without the local model.
constexpr std::string_view kFixedOverview =
    "The reader went on with the book's chapter while the prompt voice repeated the call forwarding "
    "options. The budget table for the spring campaign and the date of the next review were "
    "discussed.\n\n- The spring campaign keeps its budget.\n- The review moves to next Tuesday.";

bool switchedOn(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && std::string_view(value) == "1";
}

int run(int argc, char** argv) {
    const bool withoutLocalModel = switchedOn("VELNOTE_SESSION_MEMORY_BENCH_WITHOUT_LOCAL_MODEL");
    const auto models = dependencyCache() / "models";
    const auto instruct = testing::realInstructModel();
    for (const char* name : {"whisper-base", "speaker-encoder", "voice-activity"}) {
        if (!fs::exists(models / name / ".complete") || !vocalith::testing::speechIsFetched() || !instruct) {
            std::printf("weights or recordings not fetched (run scripts/fetch-models): skipped\n");
            return 0;
        }
    }
    testing::TempDir dir;
    if (!convertModels(dir.path())) {
        std::printf("the models could not be converted\n");
        return 1;
    }
    const fs::path sessionDir = dir / "2025-01-31T09-15-00Z";
    fs::create_directories(sessionDir / "audio");
    for (int number = 0; number < kChunks; ++number) {
        char name[32];
        std::snprintf(name, sizeof name, "mic_%04d.wav", number);
        writeChunk(sessionDir / "audio" / name, number);
    }
    platform::SettingsStore settings(dir / "settings.json");
    HallucinationFilterStore::saveEntries({}, settings);
    // The application's fresh start has its toolkit running; the summary window needs a display.
    std::optional<QApplication> application;
    if (std::getenv("DISPLAY") != nullptr) {
        application.emplace(argc, argv);
        bindMainDispatcherToQt(*application);
    }
    platform::ManualClock clock;
    platform::TimerScheduler timers(clock);
    ModelExecutionScheduler scheduler(clock);
    const Moment fresh = report("fresh");

    auto labelling =
        std::make_shared<LocalSpeakerDiarizationService>(LocalSpeakerDiarizationService::Settings{
            .loadNetworks = [copy = dir / "speaker-copy"] { return diarith::loadSpeakerNetworks(copy); },
            .networksOnDisk = [] { return true; },
            .timers = &timers});
    // Nothing listens on port 1: the converted model is used as it stands.
    auto transcription =
        std::make_shared<WhisperTranscriptionService>(WhisperTranscriptionService::Dependencies{
            .clock = clock,
            .timers = timers,
            .scheduler = scheduler,
            .makeEngine = vocalithEngineFactory(),
            .cache = std::make_shared<const SpeechResultCache>(dir / "cache"),
            .modelEndpoint = "http://127.0.0.1:1",
            .downloadBase = dir / "hub",
            .fetchModel = vocalithModelFetcher()});
    LlamaCppTextGenerator generator({.timers = &timers});
    // While a meeting is recorded, the activity log asks the on-device model what the user does.
    std::shared_ptr<OnDeviceLanguageModel> onDeviceModel = std::make_shared<testing::ScriptedModel>();
    if (!withoutLocalModel)
        onDeviceModel = std::make_shared<LlamaOnDeviceModel>(
            LlamaOnDeviceModel::Options{.modelPath = *instruct, .timers = &timers});
    const ActivityIntentInferenceService intents(onDeviceModel, scheduler);
    const auto intent = intents.infer({.appName = "Editor",
                                       .bundleID = "org.example.editor",
                                       .descriptions = {"a budget table for the spring campaign"}},
                                      {});
    std::printf("the activity log's intent: %s\n", intent ? intent->intent.c_str() : "none");
    platform::TesseractRecognizer screenText(platform::TesseractRecognizer::tessdataDirectory(), &timers);
    std::string ocrError;
    screenText.recognize(platform::GrayImage{640, 360, std::vector<std::uint8_t>(640 * 360, 255)},
                         {.languages = {"ja-JP", "en-US"}, .customWords = {}}, {}, ocrError);
    // As in the application: the pipeline lives on, and the session runs as a job of the shared
    // pool, whose thread waits for the pipeline's transcription, then summarises.
    SessionTranscriptionPipeline pipeline(speechBackends(transcription, labelling),
                                          KeychainHelper(std::make_shared<testing::FakeSecretStore>()),
                                          settings);
    const auto start = std::chrono::steady_clock::now();
    std::packaged_task<void()> session([&] {
        const TranscriptionRequest request{
            .sessionDir = sessionDir, .model = "base", .language = "en", .diarizationEnabled = true};
        const auto output = pipeline.runPipeline(sessionDir, request, SessionConfig{}).get();
        const std::string transcript = platform::readFile(output.transcriptPath);
        const LlamaSummarizationPipeline::Environment environment{
            .generate =
                [&](const std::string& prompt, const fs::path& modelPath, std::int64_t maxTokens,
                    std::stop_token stop) {
                    if (withoutLocalModel)
                        return std::string(kFixedOverview);
                    return generator.generateAsync(prompt, modelPath, maxTokens, stop);
                },
            .scheduler = &scheduler,
            .models = testing::offlineModelStore(dir / "models")};
        const std::string summary = LlamaSummarizationPipeline::buildGenerativeSummary(
            testing::meetingContext(sessionDir, transcript), true, instruct->string(), {}, environment);
        std::printf("transcript: %zu bytes, summary: %zu bytes\n", transcript.size(), summary.size());
        SessionMetadataStore::write(SessionMetadata{}, sessionDir);
        platform::writeFileAtomically(sessionDir / "summary.md", summary);
    });
    auto done = session.get_future();
    platform::ThreadPool::shared().post([&session] { session(); });
    done.get();
    std::printf("the session took %.1f s\n",
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    if (application && !switchedOn("VELNOTE_SESSION_MEMORY_BENCH_WITHOUT_SUMMARY_WINDOW"))
        openAndCloseSummaryWindow(sessionDir, settings);
    else
        std::printf("the summary window is left out\n");
    if (withoutLocalModel)
        std::printf("the local model is left out: the activity log and the summary have fixed answers\n");
    const Moment afterSession = report("after the session");

    clock.advance(
        std::max({WhisperTranscriptionService::kModelUnloadDelay,
                  LocalSpeakerDiarizationService::kIdleReleaseDelay, LlamaCppTextGenerator::kIdleUnloadDelay,
                  LlamaOnDeviceModel::kIdleUnloadDelay, platform::TesseractRecognizer::kIdleReleaseDelay}) +
        std::chrono::seconds(1));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while ((transcription->loadedModel() || labelling->holdsEngine() || generator.loadedModelPath() ||
            platform::isMapped(*instruct) || screenText.idleEngines() > 0) &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Idle threads end on the clock of the wall: the shared pool's, the actors' and Qt's pooled ones, long
    // before the application's models reach their five idle minutes.
    // What those threads give back as they end is returned a little later.
    const auto threadLifetime = std::max<std::chrono::milliseconds>(
        {platform::ThreadPool::kIdleLifetime, platform::SerialExecutor::kIdleLifetime,
         platform::kLateFreedMemoryReturn,
         std::chrono::milliseconds(QThreadPool::globalInstance()->expiryTimeout())});
    if (application)
        processEvents(threadLifetime + std::chrono::seconds(2));
    else
        std::this_thread::sleep_for(threadLifetime + std::chrono::seconds(2));
    const Moment unloaded = report("after the idle unload");
    const auto ratio = [](std::uint64_t bytes, std::uint64_t freshBytes) {
        return static_cast<double>(bytes) / static_cast<double>(freshBytes);
    };
    std::printf("\nthe process alone: after the session %.2f times fresh, after the idle unload %.2f times "
                "(dirty %.2f times)\n",
                ratio(afterSession.process.totalBytes, fresh.process.totalBytes),
                ratio(unloaded.process.totalBytes, fresh.process.totalBytes),
                ratio(unloaded.process.dirtyBytes, fresh.process.dirtyBytes));
    const double monitor = ratio(unloaded.family.monitorBytes, fresh.family.monitorBytes);
    const double dirty = ratio(unloaded.family.privateDirtyBytes, fresh.family.privateDirtyBytes);
    std::printf("with its child processes after the idle unload: resident %.2f times fresh; as a system "
                "monitor shows it %.2f times fresh, %.1f MB above it (goal: 1.3 times) %s; private dirty "
                "%.2f times fresh, %.1f MB above it (goal: 1.5 times) %s\n",
                ratio(unloaded.family.residentBytes, fresh.family.residentBytes), monitor,
                megabytes(unloaded.family.monitorBytes) - megabytes(fresh.family.monitorBytes),
                monitor <= 1.3 ? "met" : "MISSED", dirty,
                megabytes(unloaded.family.privateDirtyBytes) - megabytes(fresh.family.privateDirtyBytes),
                dirty <= 1.5 ? "met" : "MISSED");
    return 0;
}

} // namespace
} // namespace velnote

int main(int argc, char** argv) {
    velnote::platform::ml::startWithShortSpinningWorkers(argv);
    velnote::platform::tuneAllocator();
    return velnote::run(argc, argv);
}
