#include "speech/live/LiveTranslationWorker.h"

#include "platform/concurrency/MainDispatcher.h"
#include "platform/concurrency/SystemClock.h"
#include "platform/fs/Files.h"
#include "platform/text/CaseMapping.h"
#include "platform/text/Characters.h"
#include "platform/text/Split.h"
#include "platform/text/Whitespace.h"
#include "session/VelnoteLogger.h"
#include "session/l10n/L10n.h"
#include "speech/live/AppleTranslationError.h"
#include "state/AppState.h"
#include "summary/text/SummaryFormatter.h"

#include <algorithm>
#include <span>

namespace velnote {
namespace {

constexpr std::size_t kAccumulatedLimit = 10000;

// The last `count` characters of `text`, whole.
std::string lastCharacters(std::string_view text, std::size_t count) {
    const auto characters = platform::splitCharacters(text);
    if (characters.size() <= count) {
        return std::string(text);
    }
    return std::string(
        text.substr(static_cast<std::size_t>(characters[characters.size() - count].data() - text.data())));
}

// The lines of `lines` that `translated` does not hold, in their order; none when `translated` is
// not among them in its order (the transcript was replaced).
std::optional<std::vector<std::string>> untranslatedLines(std::span<const std::string> lines,
                                                          std::span<const std::string> translated) {
    std::vector<std::string> fresh;
    auto next = translated.begin();
    for (const std::string& line : lines) {
        if (next != translated.end() && *next == line) {
            ++next;
        } else {
            fresh.push_back(line);
        }
    }
    if (next != translated.end()) {
        return std::nullopt;
    }
    return fresh;
}

// The lines a read of `state` has, after the first `from` of `lines` that it did not read again.
std::vector<std::string> wholeLines(const std::vector<std::string>& lines,
                                    const TranslationWorkerState& state) {
    std::vector<std::string> whole(
        lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(std::min(state.sourceFrom, lines.size())));
    whole.insert(whole.end(), state.sourceLines.begin(), state.sourceLines.end());
    return whole;
}

// `lines` (those at the mark `state` was read after) made the lines `state` was read from, in place.
void followLines(std::vector<std::string>& lines, const TranslationWorkerState& state) {
    lines.resize(std::min(state.sourceFrom, lines.size()));
    lines.insert(lines.end(), state.sourceLines.begin(), state.sourceLines.end());
}

RecentTranscriptLines lastLines(const std::vector<std::string>& lines, std::size_t count) {
    const auto from = lines.end() - static_cast<std::ptrdiff_t>(std::min(count, lines.size()));
    return {.lines = std::vector<std::string>(from, lines.end()), .total = lines.size()};
}

} // namespace

TranslationWorkerState translationWorkerState(const AppState& state,
                                              std::optional<TranscriptLinesMark> since) {
    const std::vector<std::string>& lines = state.transcriptLinesBuffer().latest;
    const std::size_t from = since ? state.transcriptLinesChangedFrom(*since) : 0;
    TranslationWorkerState snapshot{.sourceLines = std::vector<std::string>(
                                        lines.begin() + static_cast<std::ptrdiff_t>(from), lines.end()),
                                    .outputLanguage = L10n::defaultLanguageCode(),
                                    .inputLanguage = std::nullopt,
                                    .sourceFrom = from,
                                    .linesMark = state.transcriptLinesMark()};
    if (const auto& config = state.activeSessionConfig()) {
        // The summary's language, as the summary reads it: an empty or odd code was taken for a
        // language of its own, and Japanese was translated into "JA" on the local model.
        snapshot.outputLanguage = SummaryFormatter::normalizedOutputLanguage(config->outputLanguage);
        const auto& chosen = config->transcription.language;
        // Unset is automatic, as "auto" is: the live transcript is then detected, and so is the
        // translation's source.
        if (chosen && !platform::isBlank(*chosen)) {
            snapshot.inputLanguage = chosen;
        }
    }
    return snapshot;
}

RecentTranscriptLines recentTranscriptLines(const AppState& state, std::size_t count) {
    return lastLines(state.transcriptLinesBuffer().latest, count);
}

LiveTranslationWorker::LiveTranslationWorker(LiveTranslationWorkerDependencies dependencies)
    : translator_(dependencies.translator ? *dependencies.translator : AppleTranslationService::shared()),
      clock_(dependencies.clock ? *dependencies.clock : platform::SystemClock::shared()),
      timers_(dependencies.timers ? *dependencies.timers : platform::TimerScheduler::shared()),
      main_(dependencies.main ? *dependencies.main : platform::MainDispatcher::shared()),
      snapshot_(dependencies.snapshot
                    ? std::move(dependencies.snapshot)
                    : [](std::optional<TranscriptLinesMark>
                             since) { return translationWorkerState(AppState::shared(), since); }),
      pendingText_(dependencies.pendingText
                       ? std::move(dependencies.pendingText)
                       : [] { return AppState::shared().transcriptPendingTextBuffer().latest; }),
      recentLines_(
          dependencies.recentLines
              ? std::move(dependencies.recentLines)
              : [this](std::size_t count) { return lastLines(snapshot_(std::nullopt).sourceLines, count); }),
      activeSessionDir_(dependencies.activeSessionDir ? std::move(dependencies.activeSessionDir)
                                                      : [] { return AppState::shared().activeSessionDir(); }),
      onChange_(std::move(dependencies.onChange)) {}

LiveTranslationWorker::~LiveTranslationWorker() {
    if (loop_) {
        loop_->stop.request_stop();
        loop_->timer.cancel();
    }
    self_.reset();
}

// --- The view's life cycle ---

void LiveTranslationWorker::viewAppeared() {
    if (displayInOutputLanguage_) {
        startTranslationWorker();
    }
}

void LiveTranslationWorker::viewDisappeared() {
    stopTranslationWorker();
}

void LiveTranslationWorker::recordingStateChanged(bool isRecording) {
    if (!isRecording) {
        stopTranslationWorker();
        return;
    }
    // A new recording starts from nothing: the last recording's lines and translation are not its.
    translatedLiveTranscript_.clear();
    resetTranslationContext();
    changed();
    if (displayInOutputLanguage_) {
        startTranslationWorker();
    }
}

void LiveTranslationWorker::setDisplayInOutputLanguage(bool on) {
    displayInOutputLanguage_ = on;
    if (on) {
        startTranslationWorker();
    } else {
        stopTranslationWorker();
        translatedLiveTranscript_.clear();
    }
    changed();
}

// --- Start and stop ---

void LiveTranslationWorker::startTranslationWorker() {
    if (loop_) {
        return;
    }
    liveTranscriptTranslationPending_ = false;
    liveTranscriptTranslationError_.reset();
    unavailablePair_.reset(); // a local model may have come meanwhile
    loop_ = std::make_shared<Loop>();
    loop_->context = std::make_shared<Context>(persistedContext());
    schedulePoll(loop_);
    changed();
}

void LiveTranslationWorker::stopTranslationWorker() {
    // Only a running loop has lines waiting: a panel hidden while nothing was translated (the
    // display in the output language off) must not translate the whole transcript.
    const bool wasRunning = loop_ != nullptr;
    if (loop_) {
        loop_->cancelled = true;
        loop_->stop.request_stop();
        loop_->timer.cancel();
        loop_.reset();
    }
    liveTranscriptTranslationPending_ = false;
    liveTranscriptTranslationError_.reset();
    changed();
    if (!wasRunning) {
        return;
    }
    ++flushesInFlight_;
    std::weak_ptr<LiveTranslationWorker*> self = self_;
    main_.post(
        [self, atStop = languagesSeen_.value_or(snapshot_(std::nullopt)), folder = activeSessionDir_()] {
            if (const auto alive = self.lock()) {
                (*alive)->flushPendingTranslationBeforeStop(atStop, folder);
            }
        });
}

// --- The loop ---

LiveTranslationWorker::Context LiveTranslationWorker::persistedContext() const {
    return Context{.translatedLines = translationContextTranslatedLines_,
                   .mark = translationContextMark_,
                   .lastTranslated = translationContextLastTranslated_,
                   .lastOutput = translationContextLastOutput_,
                   .lastInput = translationContextLastInput_,
                   .lastCompletedAt = std::nullopt};
}

void LiveTranslationWorker::schedulePoll(const std::shared_ptr<Loop>& loop) {
    std::weak_ptr<Loop> weakLoop = loop;
    loop->timer = timers_.once(translationPollInterval, main_, [this, weakLoop] {
        if (const auto current = weakLoop.lock()) {
            poll(current);
        }
    });
}

void LiveTranslationWorker::poll(const std::shared_ptr<Loop>& loop) {
    if (loop->cancelled) {
        return;
    }
    if (flushesInFlight_ > 0) {
        schedulePoll(loop);
        return;
    }
    // Only the lines that may have changed since those the loop has translated.
    const std::optional<TranscriptLinesMark> since = loop->context->mark;
    TranslationWorkerState state = snapshot_(since);
    languagesSeen_ = TranslationWorkerState{.sourceLines = {},
                                            .outputLanguage = state.outputLanguage,
                                            .inputLanguage = state.inputLanguage,
                                            .sourceFrom = 0,
                                            .linesMark = std::nullopt};
    if ((state.inputLanguage && *state.inputLanguage == state.outputLanguage) || stillUnavailable(state)) {
        schedulePoll(loop);
        return;
    }
    std::weak_ptr<Loop> weakLoop = loop;
    auto attempt = [this, weakLoop, since, state = std::move(state)] {
        const auto current = weakLoop.lock();
        if (!current || current->cancelled) {
            return;
        }
        // A context cleared meanwhile (a new recording) does not hold the lines `state` goes on from.
        processTranslationIteration(
            current->context->mark == since ? state : snapshot_(current->context->mark), current->context,
            [weakLoop] {
                const auto alive = weakLoop.lock();
                return !alive || alive->cancelled;
            },
            current->stop.get_token(),
            [this, weakLoop] {
                if (const auto alive = weakLoop.lock(); alive && !alive->cancelled) {
                    schedulePoll(alive);
                }
            },
            activeSessionDir_());
    };
    const auto& lastCompletedAt = loop->context->lastCompletedAt;
    const auto sinceLast =
        lastCompletedAt ? clock_.now() - *lastCompletedAt : platform::Clock::Duration::max();
    if (sinceLast < translationMinInterval) {
        loop->timer = timers_.once(translationMinInterval - sinceLast, main_, std::move(attempt));
        return;
    }
    attempt();
}

void LiveTranslationWorker::processTranslationIteration(TranslationWorkerState state,
                                                        std::shared_ptr<Context> context,
                                                        std::function<bool()> cancelled, std::stop_token stop,
                                                        Done done,
                                                        std::optional<std::filesystem::path> folder) {
    // The lines before `state`'s are the context's own: only the rest can hold new ones.
    const std::vector<std::string>& translated = context->translatedLines;
    std::optional<std::vector<std::string>> fresh;
    if (state.outputLanguage == context->lastOutput && state.inputLanguage == context->lastInput &&
        !translated.empty()) {
        fresh = untranslatedLines(
            state.sourceLines, std::span(translated).subspan(std::min(state.sourceFrom, translated.size())));
    }
    const bool delta = fresh.has_value();
    const std::string text =
        platform::trimWhitespace(platform::joined(delta ? *fresh : wholeLines(translated, state), "\n"));
    const bool merged = delta && !text.empty();
    if (platform::isBlank(text)) {
        context->lastCompletedAt = clock_.now();
        done();
        return;
    }
    liveTranscriptTranslationPending_ = true;
    changed();
    const auto startedAt = clock_.now();
    VelnoteLogger::processing().debug("live translation start: textLen={}, {}->{}",
                                      platform::characterCount(text), state.inputLanguage.value_or("auto"),
                                      state.outputLanguage);
    std::weak_ptr<LiveTranslationWorker*> self = self_;
    translator_.translate(
        text, state.outputLanguage, state.inputLanguage,
        [this, self, state, base = context->mark, context, cancelled, done, merged, startedAt,
         folder = std::move(folder)](std::string translated, std::exception_ptr error) {
            main_.post([=, this, translated = std::move(translated)] {
                if (!self.lock() || cancelled()) {
                    return; // a stopped loop's answer changes nothing; the flush takes its lines
                }
                if (error) {
                    try {
                        std::rethrow_exception(error);
                    } catch (const AppleTranslationError& failure) {
                        if (failure.kind() == AppleTranslationError::Kind::unsupportedLanguagePair) {
                            pairUnavailable(state, *context, failure.what());
                        } else {
                            translationFailed(*context, failure.what());
                        }
                    } catch (const std::exception& failure) {
                        translationFailed(*context, failure.what());
                    }
                } else {
                    VelnoteLogger::processing().debug(
                        "live translation done: {:.2f}s, len={}",
                        std::chrono::duration<double>(clock_.now() - startedAt).count(),
                        platform::characterCount(translated));
                    translationSucceeded(state, base, *context, translated, merged, folder);
                }
                done();
            });
        },
        std::move(stop));
}

void LiveTranslationWorker::translationSucceeded(const TranslationWorkerState& state,
                                                 const std::optional<TranscriptLinesMark>& base,
                                                 Context& context, const std::string& translated, bool merged,
                                                 const std::optional<std::filesystem::path>& folder) {
    std::string accumulated = merged ? context.lastTranslated + "\n" + translated : translated;
    if (accumulated.size() > kAccumulatedLimit) {
        accumulated = lastCharacters(accumulated, kAccumulatedLimit);
    }
    // The translated lines become those `state` was read from; a context cleared meanwhile (a new
    // recording) keeps none of them.
    const bool followed = context.mark == base;
    if (followed) {
        followLines(context.translatedLines, state);
        context.mark = state.linesMark;
    } else {
        context.translatedLines.clear();
        context.mark.reset();
    }
    context.lastTranslated = accumulated;
    context.lastOutput = state.outputLanguage;
    context.lastInput = state.inputLanguage;
    context.lastCompletedAt = clock_.now();
    translatedLiveTranscript_ = accumulated;
    liveTranscriptTranslationPending_ = false;
    liveTranscriptTranslationError_.reset();
    appendTranslatedLiveTranscriptToFile(translated, merged, state.outputLanguage, folder);
    if (followed && translationContextMark_ == base) { // the same lines as the context's were
        followLines(translationContextTranslatedLines_, state);
    } else {
        translationContextTranslatedLines_ = context.translatedLines;
    }
    translationContextMark_ = context.mark;
    translationContextLastTranslated_ = context.lastTranslated;
    translationContextLastOutput_ = context.lastOutput;
    translationContextLastInput_ = context.lastInput;
    changed();
}

void LiveTranslationWorker::translationFailed(Context& context, const std::string& description) {
    VelnoteLogger::processing().error("live translation failed: {}", description);
    context.lastCompletedAt = clock_.now(); // the same lines are tried again next time
    liveTranscriptTranslationPending_ = false;
    liveTranscriptTranslationError_ = description;
    changed();
}

void LiveTranslationWorker::pairUnavailable(const TranslationWorkerState& state, Context& context,
                                            const std::string& description) {
    translationFailed(context, description);
    unavailablePair_ = LanguagePair{.input = state.inputLanguage, .output = state.outputLanguage};
    changed();
}

bool LiveTranslationWorker::stillUnavailable(const TranslationWorkerState& state) {
    if (!unavailablePair_) {
        return false;
    }
    if (unavailablePair_->input == state.inputLanguage && unavailablePair_->output == state.outputLanguage) {
        return true;
    }
    unavailablePair_.reset();
    liveTranscriptTranslationError_.reset();
    changed();
    return false;
}

void LiveTranslationWorker::flushPendingTranslationBeforeStop(
    const TranslationWorkerState& atStop, const std::optional<std::filesystem::path>& folder) {
    auto context = std::make_shared<Context>(persistedContext());
    TranslationWorkerState state = snapshot_(context->mark);
    state.inputLanguage = atStop.inputLanguage;
    state.outputLanguage = atStop.outputLanguage;
    if ((state.inputLanguage && *state.inputLanguage == state.outputLanguage) || stillUnavailable(state)) {
        flushDone();
        return;
    }
    processTranslationIteration(
        std::move(state), std::move(context), [] { return false; }, {},
        [this] {
            translator_.invalidateSessions();
            flushDone();
        },
        folder);
}

void LiveTranslationWorker::flushDone() {
    --flushesInFlight_;
    if (loop_) {
        const auto lastCompletedAt = loop_->context->lastCompletedAt;
        *loop_->context = persistedContext();
        loop_->context->lastCompletedAt = lastCompletedAt;
    }
}

void LiveTranslationWorker::resetTranslationContext() {
    languagesSeen_.reset();
    translationContextTranslatedLines_.clear();
    translationContextMark_.reset();
    translationContextLastTranslated_.clear();
    translationContextLastOutput_.clear();
    translationContextLastInput_.reset();
    if (loop_) {
        *loop_->context = Context{};
    }
}

void LiveTranslationWorker::changed() {
    if (onChange_) {
        onChange_();
    }
}

// --- The file ---

void LiveTranslationWorker::appendTranslatedLiveTranscriptToFile(
    const std::string& deltaText, bool isMerged, const std::string& outputLanguageCode,
    const std::optional<std::filesystem::path>& folder) {
    const std::string code = normalizedLanguageCodeForFile(outputLanguageCode);
    if (!folder || code.empty() || deltaText.empty()) {
        return;
    }
    // One serial writer in attempt order: an append never overtakes an earlier one, and the file
    // only grows.
    fileWriter_.post([file = *folder / ("transcript.live." + code + ".txt"),
                      text = isMerged ? "\n" + deltaText : deltaText] {
        try {
            platform::appendToFile(file, text);
        } catch (const std::exception& error) {
            VelnoteLogger::processing().error("translated live transcript file write failed: {}",
                                              error.what());
        }
    });
}

std::future<void> LiveTranslationWorker::fileWritesDone() {
    return fileWriter_.submit([] {});
}

// --- Display ---

std::string LiveTranslationWorker::displayedLiveTranscriptWindow() const {
    if (displayInOutputLanguage_ && !unavailablePair_) {
        return tailDisplayText(translatedLiveTranscript_, liveTranscriptDisplayMaxLines,
                               liveTranscriptDisplayMaxCharacters);
    }
    const RecentTranscriptLines recent = recentLines_(liveTranscriptDisplayMaxLines);
    std::string text = platform::joined(recent.lines, "\n");
    if (const std::string pending = pendingText_(); !pending.empty()) {
        text += text.empty() ? pending : "\n" + pending;
    }
    text = trimTailResult(text, liveTranscriptDisplayMaxCharacters);
    return recent.total > recent.lines.size() ? "...\n" + text : text;
}

std::string LiveTranslationWorker::normalizedLanguageCodeForFile(std::string_view code) {
    return platform::replacingNonAlphanumerics(platform::lowercased(code), "-_", "");
}

std::string LiveTranslationWorker::tailDisplayText(std::string_view text, std::size_t maxLines,
                                                   std::size_t maxCharacters) {
    if (text.empty()) {
        return "";
    }
    const auto pieces = platform::splitOn(text, "\n");
    const std::size_t from = pieces.size() > maxLines ? pieces.size() - maxLines : 0;
    const std::string cut = trimTailResult(
        platform::joined(
            std::vector<std::string>(pieces.begin() + static_cast<std::ptrdiff_t>(from), pieces.end()), "\n"),
        maxCharacters);
    if (from > 0 || platform::characterCount(cut) < platform::characterCount(text)) {
        return "...\n" + cut;
    }
    return cut;
}

std::string LiveTranslationWorker::trimTailResult(std::string_view text, std::size_t maxCharacters) {
    if (platform::characterCount(text) <= maxCharacters) {
        return std::string(text);
    }
    std::string tail = lastCharacters(text, maxCharacters);
    if (const auto lineBreak = tail.find('\n'); lineBreak != std::string::npos) {
        tail.erase(0, lineBreak + 1);
    }
    return tail;
}

} // namespace velnote
