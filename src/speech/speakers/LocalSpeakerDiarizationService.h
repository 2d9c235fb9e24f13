#pragma once

#include "engine/diarization/Diarith.h"
#include "engine/diarization/config/DiarithConfig.h"
#include "engine/diarization/pipeline/SpeakerNetworks.h"
#include "engine/diarization/result/SpeakerSegment.h"
#include "platform/concurrency/IdleRelease.h"
#include "platform/concurrency/TimerScheduler.h"
#include "speech/local/SpeechServices.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace velnote {

// Labels the transcript of a diarized track with speakers: joins the track's chunk files into
// one 16 kHz array (JoinedTrack: long stretches without audio shortened), diarizes it with one
// long-lived engine over the speaker networks (voice activity and speaker encoder) and gives every
// transcript segment the speaker whose turn overlaps it most: "[MIC SPEAKER_00 00:01:15] text".
// A segment with timed words is split where they change speaker (speakerLines), so each line has
// one speaker and its own time.
//
// The networks are read from disk and never fetched here. Without them each call fails at once
// with SpeakerModelsUnavailableError, before any audio is read; networks put there later are used
// by the next call.
//
// Thread-safe: calls run on their callers' threads at the same time. The engine is made by the
// first call that finds the networks and kept for later calls until it has gone unused for
// kIdleReleaseDelay; two first calls that overlap each make one and the later one is kept.
class LocalSpeakerDiarizationService final : public SpeakerDiarizationServiceProtocol {
  public:
    struct Settings {
        // Loads the speaker networks, throwing diarith::DiarithError::modelUnavailable without
        // them; empty = the engine's own files.
        std::function<diarith::SpeakerNetworks()> loadNetworks{};
        // Whether they are on disk, from files only; empty = the engine's own files.
        std::function<bool()> networksOnDisk{};
        // The idle release; nullptr: TimerScheduler::shared().
        platform::TimerScheduler* timers = nullptr;
        // The memory the system can give now, in bytes (std::nullopt: unknown); empty =
        // platform::availableMemory.
        std::function<std::optional<std::uint64_t>()> availableMemory{};
    };

    // An engine unused this long is let go with its networks, so an idle application returns
    // their memory; the next call makes it again.
    static constexpr std::chrono::seconds kIdleReleaseDelay{300};

    LocalSpeakerDiarizationService();
    explicit LocalSpeakerDiarizationService(Settings settings);
    ~LocalSpeakerDiarizationService() override; // cancels the idle release
    LocalSpeakerDiarizationService(const LocalSpeakerDiarizationService&) = delete;
    LocalSpeakerDiarizationService& operator=(const LocalSpeakerDiarizationService&) = delete;

    // The process's service, created on first use.
    static std::shared_ptr<LocalSpeakerDiarizationService> shared();

    // The engine's configuration: the speaker-turn diarizer over the settings' networks, loaded
    // while the engine is built, nothing downloaded, logging silenced.
    static diarith::DiarithConfig engineConfig(const Settings& settings);

    // Whether the speaker networks are on disk where the engine reads them; looks at files only.
    // For the settings and the model management windows.
    static bool speakerModelsOnDisk(const Settings& settings);
    static bool speakerModelsOnDisk(); // the engine's own files

    // What diarizing a joined track of `samples` (16 kHz) takes at its peak: the track itself and
    // the engine's working memory, with room to spare.
    static std::uint64_t memoryNeeded(std::int64_t samples);

    // The fallback's entries when there is no chunk, no sample or no segment with text. Throws
    // SpeakerModelsUnavailableError while the engine is not made and the models are not on disk,
    // std::runtime_error (its text for the user) before any audio is read when the track would need
    // more than memoryNeeded() finds available,
    // the audio loader's error, the engine's creation error (kept for no later call: the next one
    // tries again), the diarization's error, and platform::CancellationError.
    std::vector<TranscriptEntry> diarizedEntries(const std::vector<vocalith::TranscriptionResultPtr>& results,
                                                 const DiarizationRequest& request,
                                                 const TranscriptEntriesFallback& fallback,
                                                 std::stop_token stop) override;

    // "SPEAKER_nn" (at least two digits) of the turn overlapping [start, end] most, the first on a
    // tie; "SPEAKER_??" when none overlaps or the best has no single speaker.
    static std::string bestSpeakerLabel(const vocalith::TranscriptionSegment& segment,
                                        const std::vector<diarith::SpeakerSegment>& turns);
    // "hh:mm:ss" of the whole seconds of `seconds`; negative and non-finite values as 0.
    static std::string timeStamp(float seconds);

    // Whether an engine is held now.
    bool holdsEngine();

  private:
    class Use;

    // The engine made earlier, or null.
    std::shared_ptr<diarith::Diarith> existingDiarith();
    std::shared_ptr<diarith::Diarith> getDiarith();
    void releaseIfIdle();
    void requireMemoryFor(std::int64_t samples) const;

    Settings settings_;
    std::mutex mutex_;
    std::shared_ptr<diarith::Diarith> diarith_; // under mutex_; made outside it
    int callsUnderWay_ = 0;                     // under mutex_
    platform::IdleRelease idleRelease_{kIdleReleaseDelay, [this] { releaseIfIdle(); }, settings_.timers};
};

} // namespace velnote
