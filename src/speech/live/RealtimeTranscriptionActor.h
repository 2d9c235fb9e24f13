#pragma once

#include "platform/audio/StreamResampler.h"
#include "platform/concurrency/Clock.h"
#include "platform/concurrency/SerialExecutor.h"
#include "platform/concurrency/Timer.h"
#include "platform/concurrency/TimerScheduler.h"
#include "platform/speech/SpeechAuthorizer.h"
#include "platform/speech/SpeechRecognizer.h"
#include "speech/live/LiveAudioTimeline.h"
#include "speech/live/LiveSummaryTranscriptSink.h"
#include "speech/live/LiveTranscriptionService.h"
#include "speech/live/NewestBufferQueue.h"
#include "speech/live/TranscriptLiveFile.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <utility>
#include <vector>

namespace velnote {

struct RealtimeTranscriptionDependencies {
    std::shared_ptr<platform::SpeechRecognizer> recognizer;
    std::shared_ptr<platform::SpeechAuthorizer> authorizer;
    platform::Clock* clock = nullptr;           // null: the system clock
    platform::TimerScheduler* timers = nullptr; // null: TimerScheduler::shared(); must use `clock`
    // The user's current locale identifier ("en-US"), asked at every channel set-up; null: from
    // LC_ALL, LC_MESSAGES or LANG, "en-US" for the C locale.
    std::function<std::string()> currentLocale;
    // The name of the speech model that live text beyond US English needs, as the model window
    // lists it; null: the user settings' "whisperModel".
    std::function<std::string()> speechModel;
    // How long a stop waits for the analyses to report the audio they still hold; after it the
    // stop completes with the texts reported so far.
    std::chrono::milliseconds stopDrainLimit = std::chrono::seconds(10);
};

// The live transcription of a running recording (see the folder's README): two channels,
// microphone and system audio, each with its own speech analysis, whose texts become the committed
// lines and the interim preview of the live transcript, published to AppState, handed to the live
// summary and written to "transcript.live.txt".
//
// An actor: every operation runs on its own serial executor ("velnote.realtime"); the buffer
// entries are the exception, callable from any thread, and put the buffer in the channel's queue
// of the newest 32 waiting buffers under that channel's own lock.
class RealtimeTranscriptionActor final : public LiveTranscriptionService {
  public:
    enum class Channel { mic, sys };

    explicit RealtimeTranscriptionActor(RealtimeTranscriptionDependencies dependencies);
    ~RealtimeTranscriptionActor() override;
    RealtimeTranscriptionActor(const RealtimeTranscriptionActor&) = delete;
    RealtimeTranscriptionActor& operator=(const RealtimeTranscriptionActor&) = delete;

    // The application's: LiveSpeechRecognizer::makeDefault(), always authorized. Created on
    // first use and never destroyed (jobs of the captures may reach it until the process ends).
    static RealtimeTranscriptionActor& shared();
    // The same instance, for the holders of a LiveTranscriptionService (the recording controller).
    static std::shared_ptr<RealtimeTranscriptionActor> sharedService();

    // Ready once the microphone's first set-up has finished or failed (at once when speech
    // recognition is not authorized). A stop requested meanwhile ends a wait for permission.
    std::future<void> startSession(const std::filesystem::path& sessionDir,
                                   std::optional<std::string> language) override;
    // Ends both channels' analyses, commits their last final texts and the interim texts, and
    // rewrites "transcript.live.txt" whole; ready when the file is written.
    std::future<void> stopSession() override;
    // Sets both channels up again in `language` (none: automatic); interim texts are dropped.
    std::future<void> updateInputLanguage(std::optional<std::string> language);
    // Where the live summary takes its input from now on; null for none.
    std::future<void> setLiveSummarySink(std::shared_ptr<LiveSummaryTranscriptSink> sink);
    // The committed lines of the current (or last) session.
    std::future<std::vector<std::string>> lines();
    // Whether the recogniser has a model for a session in `language` (none: automatic); asks
    // nothing of the user and starts nothing. Any thread.
    bool hasModelFor(const std::optional<std::string>& language) const;

    void yieldMicBuffer(std::span<const float> samples, const platform::AudioFormat& format) override;
    void yieldSysBuffer(std::span<const float> samples, const platform::AudioFormat& format) override;

  private:
    struct RawBuffer {
        std::vector<float> samples;
        platform::AudioFormat format;
    };
    using RawStream = NewestBufferQueue<RawBuffer>;
    struct RawChannel {
        std::mutex mutex;
        std::shared_ptr<RawStream> stream; // under mutex; none while no session runs
    };
    struct ChannelState {
        std::unique_ptr<platform::SpeechAnalysis> analysis;
        std::unique_ptr<platform::StreamResampler> converter; // none when input comes in the analyzer format
        std::optional<platform::AudioFormat> analyzerFormat;
        std::optional<platform::AudioFormat> setUpFormat;
        std::uint64_t generation = 0; // results of other analyses are stale
        platform::Clock::SteadyTime startedAt{};
        std::optional<std::filesystem::path> sessionDir;
        LiveAudioTimeline heard{16000}; // when the audio fed to the analysis was captured
        std::string pendingText;
        std::optional<platform::Clock::SteadyTime> pendingSpokenAt; // when the recogniser says
        bool isSetup = false;
        bool isSettingUp = false;
        bool isEnding = false; // finished at stop; its last results still count
        std::optional<platform::AudioFormat> lastInputFormat;
        platform::Timer recovery;
    };

    void yieldBuffer(Channel channel, std::span<const float> samples, const platform::AudioFormat& format);
    void drain(Channel channel, const std::shared_ptr<RawStream>& stream);
    void start(const std::filesystem::path& sessionDir, std::optional<std::string> language);
    void openRawStreams();
    void closeRawStreams();
    void appendBuffer(Channel channel, RawBuffer buffer);
    bool micStateChanged(const ChannelState& mic);
    void feedBuffer(Channel channel, RawBuffer buffer);
    void setupChannel(Channel channel, platform::AudioFormat inputFormat);
    std::optional<platform::AudioFormat>
    resolveAnalyzerFormat(Channel channel, platform::AudioFormat inputFormat, const std::string& locale);
    void handleResult(Channel channel, std::uint64_t generation, platform::SpeechRecognitionResult result);
    void handleFailure(Channel channel, std::uint64_t generation, platform::SpeechAnalysisFailure failure,
                       const std::string& description);
    void handleEnd(Channel channel, std::uint64_t generation);
    void recoverChannel(Channel channel, std::uint64_t generation);
    void resetChannel(Channel channel);
    void beginStop();
    void finishStop();

    // The text side: lines, interim texts and their publication.
    void commit(const std::string& text, platform::Clock::SteadyTime startedAt,
                const std::optional<std::filesystem::path>& dir,
                std::optional<platform::Clock::SteadyTime> spokenAt);
    void handleInterimResult(const std::string& text, Channel channel,
                             std::optional<platform::Clock::SteadyTime> spokenAt);
    // The moment a line is stamped with: when its speech was heard, as far as the recogniser
    // tells, else now; never before `startedAt` nor after now.
    platform::Clock::SteadyTime lineTime(std::optional<platform::Clock::SteadyTime> spokenAt,
                                         platform::Clock::SteadyTime startedAt) const;
    void updatePreview();
    // `at`: where the newest line went among the lines.
    void flushToUI(const std::optional<std::filesystem::path>& dir, std::size_t at);
    // The lines changed since the last publication, then the interim text, to AppState.
    void publish(std::string pendingText, bool pending);
    // Puts `line` among the lines in spoken order; gives its place.
    std::size_t insertSpoken(std::string line);
    void commitPendingTexts();

    ChannelState& state(Channel channel) { return channel == Channel::mic ? mic_ : sys_; }
    RawChannel& raw(Channel channel) { return channel == Channel::mic ? micRaw_ : sysRaw_; }
    std::string currentLocale() const;
    // The locale a channel is set up in for a normalised input language (none: automatic).
    std::string localeFor(const std::optional<std::string>& effective) const;

    std::shared_ptr<platform::SpeechRecognizer> recognizer_;
    std::shared_ptr<platform::SpeechAuthorizer> authorizer_;
    platform::Clock& clock_;
    platform::TimerScheduler& timers_;
    std::function<std::string()> currentLocale_;
    std::function<std::string()> speechModel_;
    std::chrono::milliseconds stopDrainLimit_;

    RawChannel micRaw_;
    RawChannel sysRaw_;

    std::mutex authorizationMutex_;
    std::stop_source authorizationStop_; // under authorizationMutex_: a stop ends a wait for permission

    // Only on executor_:
    std::optional<std::filesystem::path> sessionDir_;
    std::optional<std::string> language_; // as last requested, not normalised
    std::optional<platform::Clock::SteadyTime> recordingStartedAt_;
    // Locales whose missing model this recording has reported: every buffer tries again, once
    // told is enough.
    std::set<std::string> unavailableReported_;
    std::optional<std::pair<bool, bool>> loggedMicState_; // isSetup, isSettingUp at the last mic line
    // A model refused for want of memory is shown until an analysis (set up again after the
    // recovery wait, when memory was freed meanwhile) reports a result.
    bool memoryRefusalShown_ = false;
    std::vector<std::string> lines_;
    struct LineEdit {
        std::size_t position;
        std::string line;
    };
    std::vector<LineEdit> unpublished_;  // lines_ changes not yet handed to AppState, in order
    std::size_t publishedLineCount_ = 0; // lines_.size() as AppState last got it
    std::optional<platform::Clock::SteadyTime> lastPreviewUIUpdateAt_; // none: the distant past
    bool isActive_ = false;
    ChannelState mic_;
    ChannelState sys_;
    std::uint64_t nextGeneration_ = 1;
    std::shared_ptr<LiveSummaryTranscriptSink> liveSummary_;
    std::vector<std::promise<void>> stopWaiters_; // a stop under way: waiting for the analyses to end
    platform::Timer stopDeadline_;
    // Set on the main thread when AppState's lines were not those of the last publication.
    std::shared_ptr<std::atomic<bool>> linesOutOfStep_ = std::make_shared<std::atomic<bool>>(false);

    TranscriptLiveFile transcriptFile_; // drains its queued writes after executor_ has drained
    platform::SerialExecutor executor_; // last: drains before the members above go
};

} // namespace velnote
