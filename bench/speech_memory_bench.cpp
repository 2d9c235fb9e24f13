// What the speech engine adds to the process's peak memory, for the real tiny.en and base models
// converted from the checkpoints scripts/fetch-models keeps: the load (every model of the variant
// folder read into memory), then five minutes of recorded speech (the telephone prompts, joined)
// transcribed as the on-device service asks (VAD chunking, word times, up to 16 windows at once),
// with 1, 4 and 16 windows at once. Each case runs in a child process of its own so its peak
// holds nothing of another; the peak is the kernel's high-water mark of resident memory
// (VmHWM), reset between the stages through /proc/self/clear_refs. Reports the variant folder's
// size, the load's and the transcription's additions, all in MiB.
//
// These figures are what the memory check before a speech model's load stands on
// (vocalith::memoryToRun): the load adds about the folder's size, and every window at once adds
// working memory in proportion to it.
//
// Needs scripts/fetch-models (the weights and the recordings); without them the benchmark says
// so and skips.

#include "engine/speech/Vocalith.h"
#include "engine/speech/audio/AudioProcessor.h"
#include "platform/ml/convert/ModelConverter.h"
#include "speech/ondevice/WhisperTranscriptionService.h"
#include "support/SpeechCorpus.h"
#include "support/TempDir.h"

#include <benchmark/benchmark.h>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace vocalith;

constexpr double kAudioSeconds = 300;

std::int64_t statusKiB(const std::string& field) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind(field + ":", 0) == 0)
            return std::stoll(line.substr(field.size() + 1));
    return -1;
}

void resetPeak() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

std::int64_t folderBytes(const std::filesystem::path& folder) {
    std::int64_t total = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
        if (entry.is_regular_file())
            total += static_cast<std::int64_t>(entry.file_size());
    return total;
}

std::vector<float> speech() {
    std::vector<float> joined;
    for (const auto& prompt : testing::promptRecordings()) {
        const auto samples = AudioProcessor::loadAudioAsFloatArray(prompt.path.string());
        joined.insert(joined.end(), samples.begin(), samples.end());
        joined.insert(joined.end(), 4000, 0.0f);
        if (static_cast<double>(joined.size()) >= kAudioSeconds * Vocalith::sampleRate)
            break;
    }
    return joined;
}

struct Peaks {
    std::int64_t loadKiB = 0;
    std::int64_t transcriptionKiB = 0;
};

// In the child: the load's and the transcription's additions to the resident memory's peak.
Peaks measure(const std::filesystem::path& variant, int windows) {
    const auto audio = speech();
    auto options = velnote::WhisperTranscriptionService::decodingOptions("en");
    options.concurrentWorkerCount = windows;
    resetPeak();
    const std::int64_t before = statusKiB("VmRSS");
    const auto engine = Vocalith::create(VocalithConfig{.modelFolder = variant.string(), .verbose = false});
    const std::int64_t loaded = statusKiB("VmHWM");
    const std::int64_t afterLoad = statusKiB("VmRSS");
    resetPeak();
    engine->transcribe(audio, options, {}, {}, {});
    return {loaded - before, statusKiB("VmHWM") - afterLoad};
}

Peaks inChild(const std::filesystem::path& variant, int windows) {
    int fds[2];
    if (::pipe(fds) != 0)
        return {};
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(fds[0]);
        const Peaks peaks = measure(variant, windows);
        [[maybe_unused]] const auto written = ::write(fds[1], &peaks, sizeof peaks);
        ::_exit(0);
    }
    ::close(fds[1]);
    Peaks peaks;
    if (::read(fds[0], &peaks, sizeof peaks) != sizeof peaks)
        peaks = {};
    ::close(fds[0]);
    ::waitpid(child, nullptr, 0);
    return peaks;
}

void BM_SpeechModelMemory(benchmark::State& state, const char* checkpoint) {
    const auto weights = testing::dependencyCache() / "models" / checkpoint;
    if (!std::filesystem::exists(weights / ".complete") || !testing::speechIsFetched()) {
        state.SkipWithError("the weights or the recordings are missing: run scripts/fetch-models");
        return;
    }
    const velnote::testing::TempDir folder;
    const auto variant = folder.path() / "openai_whisper-variant";
    velnote::platform::ml::convertModel(weights, variant);
    const int windows = static_cast<int>(state.range(0));
    Peaks peaks;
    for (auto _ : state)
        peaks = inChild(variant, windows);
    constexpr double kMiB = 1 << 20;
    state.counters["folder_mib"] = static_cast<double>(folderBytes(variant)) / kMiB;
    state.counters["load_mib"] = static_cast<double>(peaks.loadKiB) / 1024;
    state.counters["transcription_mib"] = static_cast<double>(peaks.transcriptionKiB) / 1024;
}

BENCHMARK_CAPTURE(BM_SpeechModelMemory, tiny_en, "whisper-tiny.en")
    ->Arg(1)
    ->Arg(4)
    ->Arg(16)
    ->Iterations(1)
    ->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_SpeechModelMemory, base, "whisper-base")
    ->Arg(1)
    ->Arg(4)
    ->Arg(16)
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

} // namespace

BENCHMARK_MAIN();
