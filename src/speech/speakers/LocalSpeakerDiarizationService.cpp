#include "speech/speakers/LocalSpeakerDiarizationService.h"

#include "engine/diarization/config/DiarizationOptions.h"
#include "engine/diarization/networks/NetworkFiles.h"
#include "engine/diarization/pipeline/SpeakerNetworksOnDisk.h"
#include "engine/diarization/pipeline/SpectralDiarizer.h"
#include "engine/foundation/ModelDownloader.h"
#include "platform/concurrency/CancellationError.h"
#include "platform/process/AvailableMemory.h"
#include "platform/process/FreedMemory.h"
#include "platform/process/ResidentMemory.h"
#include "platform/text/CaseMapping.h"
#include "session/VelnoteLogger.h"
#include "session/l10n/L10n.h"
#include "speech/speakers/JoinedTrack.h"
#include "speech/speakers/SpeakerLines.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>

namespace velnote {
namespace {

constexpr std::int64_t kSamplesPerSecond = 16000;
constexpr std::uint64_t kSamplesPerHour = kSamplesPerSecond * 3600;
// What the engine holds beside the track while it diarizes: 265–300 MB at its peak for 1 to 4
// hours of four voices, growing by about 10 MB an hour (bench/diarization_bench's long
// recordings), with room for the allocator's spread, the networks and the rest of the application.
constexpr std::uint64_t kEngineBytes = 512ull << 20;
constexpr std::uint64_t kEngineBytesPerHour = 32ull << 20;

// A copy of the speaker networks in the user's local model hub cache comes before the
// application's own.
std::filesystem::path userCopy() {
    return basalith::ModelDownloader(diarith::defaultModelDownloadConfig()).localRepoLocation();
}

diarith::SpeakerNetworks ownNetworks() {
    return diarith::loadSpeakerNetworks(userCopy());
}

bool ownNetworksOnDisk() {
    return diarith::speakerNetworksOnDisk(userCopy()).has_value();
}

std::vector<TranscriptEntry> labelledEntries(const std::vector<vocalith::TranscriptionResultPtr>& results,
                                             const std::vector<diarith::SpeakerSegment>& trackTurns,
                                             const DiarizationRequest& request) {
    const std::string prefix = request.labelsIncludeSource ? platform::uppercased(request.source) + " " : "";
    const SpeakerTurns turns(trackTurns);
    std::vector<TranscriptEntry> entries;
    for (const auto& result : results) {
        for (const auto& segment : result->segments()) {
            if (segment.text.empty())
                continue;
            for (auto& line : speakerLines(segment, turns, request.textSanitizer)) {
                const std::string stamp = LocalSpeakerDiarizationService::timeStamp(line.start);
                entries.push_back(
                    {line.start, line.text, "[" + prefix + line.speaker + " " + stamp + "] " + line.text});
            }
        }
    }
    return entries;
}

} // namespace

// A call under way: the engine is not let go beneath it, and its idle time starts at the call's end.
class LocalSpeakerDiarizationService::Use {
  public:
    explicit Use(LocalSpeakerDiarizationService& service) : service_(service) {
        std::lock_guard lock(service_.mutex_);
        ++service_.callsUnderWay_;
    }
    ~Use() {
        {
            std::lock_guard lock(service_.mutex_);
            --service_.callsUnderWay_;
        }
        service_.idleRelease_.restart();
    }
    Use(const Use&) = delete;
    Use& operator=(const Use&) = delete;

  private:
    LocalSpeakerDiarizationService& service_;
};

LocalSpeakerDiarizationService::LocalSpeakerDiarizationService()
    : LocalSpeakerDiarizationService(Settings{}) {}

LocalSpeakerDiarizationService::LocalSpeakerDiarizationService(Settings settings)
    : settings_(std::move(settings)) {}

LocalSpeakerDiarizationService::~LocalSpeakerDiarizationService() = default;

std::shared_ptr<LocalSpeakerDiarizationService> LocalSpeakerDiarizationService::shared() {
    // The scheduler is made first, so that it is destroyed after the service that cancels its timer.
    static const auto service = std::make_shared<LocalSpeakerDiarizationService>(
        Settings{.timers = &platform::TimerScheduler::shared()});
    return service;
}

diarith::DiarithConfig LocalSpeakerDiarizationService::engineConfig(const Settings& settings) {
    auto load = settings.loadNetworks ? settings.loadNetworks : ownNetworks;
    return diarith::DiarithConfig(std::nullopt, /*download=*/false, /*verbose=*/false,
                                  basalith::Logging::LogLevel::info, /*load=*/true,
                                  std::make_shared<diarith::SpectralDiarizer>(std::move(load)));
}

bool LocalSpeakerDiarizationService::speakerModelsOnDisk(const Settings& settings) {
    return settings.networksOnDisk ? settings.networksOnDisk() : ownNetworksOnDisk();
}

bool LocalSpeakerDiarizationService::speakerModelsOnDisk() {
    return speakerModelsOnDisk(Settings{});
}

std::vector<TranscriptEntry> LocalSpeakerDiarizationService::diarizedEntries(
    const std::vector<vocalith::TranscriptionResultPtr>& results, const DiarizationRequest& request,
    const TranscriptEntriesFallback& fallback, std::stop_token stop) {
    if (request.chunkPaths.empty())
        return fallback();
    const Use use(*this);
    // Checked before the recording is read: without models the audio would be joined for nothing.
    if (!existingDiarith() && !speakerModelsOnDisk(settings_))
        throw SpeakerModelsUnavailableError(
            L10n::localized("L10n.Transcribe.speakerModelsUnavailable",
                            "話者モデルがこのコンピュータにありません。各行にはチャンネルと話者ラベルが付きま"
                            "すが、同じチャンネルの声は区別されません"));
    requireMemoryFor(JoinedTrack::plannedLength(request.chunkPaths));
    const auto track = JoinedTrack::read(request.chunkPaths, stop);
    if (track.samples().empty())
        return fallback();
    const auto engine = getDiarith();
    platform::throwIfCancelled(stop);
    const diarith::PyannoteDiarizationOptions options(request.numberOfSpeakers, std::nullopt, std::nullopt,
                                                      std::nullopt, true, {});
    const auto diarization = engine->diarize(track.samples(), &options, {}, stop);
    auto entries = labelledEntries(results, track.trackTurns(diarization.segments()), request);
    if (entries.empty())
        return fallback();
    return entries;
}

std::uint64_t LocalSpeakerDiarizationService::memoryNeeded(std::int64_t samples) {
    const auto count = static_cast<std::uint64_t>(std::max<std::int64_t>(samples, 0));
    return count * sizeof(float) + kEngineBytes + kEngineBytesPerHour * count / kSamplesPerHour;
}

// A process the system kills for want of memory leaves this step to be started again at the next
// launch, and killed again: a recording too long for the memory free now gets no speaker labels,
// and its transcript is finished without them.
void LocalSpeakerDiarizationService::requireMemoryFor(std::int64_t samples) const {
    const auto available =
        settings_.availableMemory ? settings_.availableMemory() : platform::availableMemory();
    const std::uint64_t needed = memoryNeeded(samples);
    if (!available || needed <= *available)
        return;
    const auto megabytes = [](std::uint64_t bytes) { return static_cast<std::int64_t>(bytes >> 20); };
    VelnoteLogger::transcribe().notice(
        "speaker labels skipped: {} s of audio need about {} MB, {} MB available",
        samples / kSamplesPerSecond, megabytes(needed), megabytes(*available));
    throw std::runtime_error(
        L10n::localized("L10n.Transcribe.speakerLabelsNeedMoreMemory",
                        "録音が長く、このコンピュータの空きメモリでは話者を区別できません（必要 %ld MB、空き "
                        "%ld MB）。各行にはチャンネルが付きますが、同じチャンネルの声は区別されません",
                        {megabytes(needed), megabytes(*available)}));
}

bool LocalSpeakerDiarizationService::holdsEngine() {
    return existingDiarith() != nullptr;
}

// A call under way re-arms the release when it ends, so only an engine left alone is let go.
void LocalSpeakerDiarizationService::releaseIfIdle() {
    std::shared_ptr<diarith::Diarith> engine;
    {
        std::lock_guard lock(mutex_);
        if (callsUnderWay_ > 0 || !diarith_)
            return;
        engine = std::move(diarith_);
    }
    engine.reset();
    platform::returnFreedMemory();
    VelnoteLogger::transcribe().info("speaker networks let go after {}s idle; resident: {}",
                                     kIdleReleaseDelay.count(), platform::residentMemory().largest(5));
}

std::shared_ptr<diarith::Diarith> LocalSpeakerDiarizationService::existingDiarith() {
    std::lock_guard lock(mutex_);
    return diarith_;
}

std::shared_ptr<diarith::Diarith> LocalSpeakerDiarizationService::getDiarith() {
    if (auto engine = existingDiarith())
        return engine;
    auto engine = std::make_shared<diarith::Diarith>(engineConfig(settings_));
    std::lock_guard lock(mutex_);
    diarith_ = engine;
    return engine;
}

std::string
LocalSpeakerDiarizationService::bestSpeakerLabel(const vocalith::TranscriptionSegment& segment,
                                                 const std::vector<diarith::SpeakerSegment>& turns) {
    return speakerLabel(segment.start, segment.end, SpeakerTurns(turns));
}

std::string LocalSpeakerDiarizationService::timeStamp(float seconds) {
    const double whole = std::floor(static_cast<double>(seconds));
    const long long s =
        std::isfinite(whole) && whole > 0 && whole < 9.2e18 ? static_cast<long long>(whole) : 0;
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%02lld:%02lld:%02lld", s / 3600, (s % 3600) / 60, s % 60);
    return buffer;
}

} // namespace velnote
