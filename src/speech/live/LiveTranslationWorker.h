#pragma once

#include "platform/concurrency/Clock.h"
#include "platform/concurrency/Executor.h"
#include "platform/concurrency/SerialExecutor.h"
#include "platform/concurrency/Timer.h"
#include "platform/concurrency/TimerScheduler.h"
#include "speech/live/AppleTranslationService.h"
#include "state/TranscriptLinesMark.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace velnote {

class AppState;

// What the worker looks at: the final live transcript lines and the languages of the recording.
struct TranslationWorkerState {
    std::vector<std::string> sourceLines; // the lines from `sourceFrom` on
    std::string outputLanguage;
    std::optional<std::string> inputLanguage;
    // The lines before it are those there were at the mark asked for.
    std::size_t sourceFrom = 0;
    // Where the lines were read, to ask from next time; none when they are not followed (each read
    // then has all of them).
    std::optional<TranscriptLinesMark> linesMark;
};

// `state`'s transcript lines that may have changed since `since` (all of them without it) and the
// active session configuration's languages (the output language as the summary reads it;
// L10n::defaultLanguageCode() when no recording runs); an unset input language is none, automatic.
TranslationWorkerState translationWorkerState(const AppState& state,
                                              std::optional<TranscriptLinesMark> since = std::nullopt);

// The last final lines of the live transcript, at most as many as asked for, and how many it has.
struct RecentTranscriptLines {
    std::vector<std::string> lines;
    std::size_t total = 0;
};

// The last `count` of `state`'s buffered transcript lines; the others are not read.
RecentTranscriptLines recentTranscriptLines(const AppState& state, std::size_t count);

struct LiveTranslationWorkerDependencies {
    AppleTranslationService* translator = nullptr; // null: AppleTranslationService::shared()
    platform::Clock* clock = nullptr;              // null: the system clock
    platform::TimerScheduler* timers = nullptr;    // null: TimerScheduler::shared(); must use `clock`
    platform::Executor* main = nullptr;            // null: MainDispatcher::shared()
    // null: translationWorkerState(AppState::shared(), since)
    std::function<TranslationWorkerState(std::optional<TranscriptLinesMark> since)> snapshot;
    std::function<std::string()> pendingText;                               // null: AppState's interim text
    std::function<RecentTranscriptLines(std::size_t count)> recentLines;    // null: from `snapshot`
    std::function<std::optional<std::filesystem::path>()> activeSessionDir; // null: AppState's
    std::function<void()> onChange; // the view's state changed; may be null
};

// The live translation of the recording window: while it runs, every 2 s it looks at the live
// transcript lines, translates the lines that are new since its last translation, wherever they
// were inserted (all of them
// after a change of language) through AppleTranslationService at most once per 5 s, keeps the
// accumulated translation for display and appends each new translation to the session folder's
// "transcript.live.<code>.txt". A stop ends the loop's translation in flight (a line waiting for
// the model slot included) and then translates what is still pending.
//
// It is the recording window view's state and lives on the main thread: every member is called
// there, the loop's delays are timers on the main thread, and translations run on the service's
// executor and come back to the main thread. File appends run in attempt order on one serial
// writer of its own.
class LiveTranslationWorker {
  public:
    static constexpr std::chrono::seconds translationMinInterval{5};
    static constexpr std::chrono::seconds translationPollInterval{2};
    static constexpr std::size_t liveTranscriptDisplayMaxLines = 120;
    static constexpr std::size_t liveTranscriptDisplayMaxCharacters = 12000;

    explicit LiveTranslationWorker(LiveTranslationWorkerDependencies dependencies = {});
    ~LiveTranslationWorker();
    LiveTranslationWorker(const LiveTranslationWorker&) = delete;
    LiveTranslationWorker& operator=(const LiveTranslationWorker&) = delete;

    // The view's life cycle and its "liveTranscriptDisplayInOutputLanguage" switch.
    void viewAppeared();
    void viewDisappeared();
    void recordingStateChanged(bool isRecording);
    void setDisplayInOutputLanguage(bool on);
    bool displayInOutputLanguage() const { return displayInOutputLanguage_; }

    void startTranslationWorker();
    void stopTranslationWorker();
    bool isRunning() const { return loop_ != nullptr; }

    const std::string& translatedLiveTranscript() const { return translatedLiveTranscript_; }
    bool liveTranscriptTranslationPending() const { return liveTranscriptTranslationPending_; }
    const std::optional<std::string>& liveTranscriptTranslationError() const {
        return liveTranscriptTranslationError_;
    }
    // The recording's languages are a pair nothing here translates: the error says what would, the
    // source lines are shown instead of a translation, and the pair is not tried again until the
    // languages change or the worker starts again.
    bool translationUnavailable() const { return unavailablePair_.has_value(); }
    // The text of the live transcript section, in either language, cut to its last 120 lines and
    // 12,000 characters.
    std::string displayedLiveTranscriptWindow() const;

    // Ready once every append queued so far has been written.
    std::future<void> fileWritesDone();

    // "zh-TW" gives "zh-tw"; only letters, digits, "-" and "_" stay.
    static std::string normalizedLanguageCodeForFile(std::string_view code);
    static std::string tailDisplayText(std::string_view text, std::size_t maxLines,
                                       std::size_t maxCharacters);
    static std::string trimTailResult(std::string_view text, std::size_t maxCharacters);

  private:
    struct Context {
        // The source lines translated so far, in their order: the transcriber inserts a late line
        // among them, so what is new is what they do not hold, not what lies past their count.
        std::vector<std::string> translatedLines;
        std::optional<TranscriptLinesMark> mark; // where `translatedLines` were read
        std::string lastTranslated;
        std::string lastOutput;
        std::optional<std::string> lastInput;
        std::optional<platform::Clock::SteadyTime> lastCompletedAt; // not persisted
    };
    struct Loop {
        std::shared_ptr<Context> context;
        platform::Timer timer;
        bool cancelled = false;
        std::stop_source stop; // requested with `cancelled`: ends the loop's translation in flight
    };
    using Done = std::function<void()>;

    Context persistedContext() const;
    void schedulePoll(const std::shared_ptr<Loop>& loop);
    void poll(const std::shared_ptr<Loop>& loop);
    // `folder`: the session folder the translation is appended in, as the attempt began.
    void processTranslationIteration(TranslationWorkerState state, std::shared_ptr<Context> context,
                                     std::function<bool()> cancelled, std::stop_token stop, Done done,
                                     std::optional<std::filesystem::path> folder);
    // `base`: the mark of the context's lines `state` was read after.
    void translationSucceeded(const TranslationWorkerState& state,
                              const std::optional<TranscriptLinesMark>& base, Context& context,
                              const std::string& translated, bool merged,
                              const std::optional<std::filesystem::path>& folder);
    void translationFailed(Context& context, const std::string& description);
    // The pair the attempt of `state` used has no translator here.
    void pairUnavailable(const TranslationWorkerState& state, Context& context,
                         const std::string& description);
    // Forgets an unavailable pair the languages of `state` no longer are; true when it still is theirs.
    bool stillUnavailable(const TranslationWorkerState& state);
    // `atStop`, `folder`: the languages and the session folder as the worker stopped (the
    // recording may be gone, or the next one started, by the time the flush answers).
    void flushPendingTranslationBeforeStop(const TranslationWorkerState& atStop,
                                           const std::optional<std::filesystem::path>& folder);
    // A flush answered: a loop running now goes on from what it translated.
    void flushDone();
    void appendTranslatedLiveTranscriptToFile(const std::string& deltaText, bool isMerged,
                                              const std::string& outputLanguageCode,
                                              const std::optional<std::filesystem::path>& folder);
    void resetTranslationContext();
    void changed();

    AppleTranslationService& translator_;
    platform::Clock& clock_;
    platform::TimerScheduler& timers_;
    platform::Executor& main_;
    std::function<TranslationWorkerState(std::optional<TranscriptLinesMark> since)> snapshot_;
    std::function<std::string()> pendingText_;
    std::function<RecentTranscriptLines(std::size_t count)> recentLines_;
    std::function<std::optional<std::filesystem::path>()> activeSessionDir_;
    std::function<void()> onChange_;

    // Only on the main thread:
    bool displayInOutputLanguage_ = false;
    std::string translatedLiveTranscript_;
    bool liveTranscriptTranslationPending_ = false;
    std::optional<std::string> liveTranscriptTranslationError_;
    struct LanguagePair {
        std::optional<std::string> input;
        std::string output;
    };
    std::optional<LanguagePair> unavailablePair_;
    std::shared_ptr<Loop> loop_; // the running loop; none when idle
    // Stop flushes not yet answered: a loop started meanwhile waits for them, or it would
    // translate their lines again.
    int flushesInFlight_ = 0;
    // The languages the loop last saw: the recording's configuration may be gone by the time the
    // worker is stopped and flushes.
    std::optional<TranslationWorkerState> languagesSeen_;
    std::vector<std::string> translationContextTranslatedLines_;
    std::optional<TranscriptLinesMark> translationContextMark_;
    std::string translationContextLastTranslated_;
    std::string translationContextLastOutput_;
    std::optional<std::string> translationContextLastInput_;
    // Answers that come back after the worker has gone find this expired.
    std::shared_ptr<LiveTranslationWorker*> self_ = std::make_shared<LiveTranslationWorker*>(this);

    platform::SerialExecutor fileWriter_; // last: drains its appends before the members above go
};

} // namespace velnote
