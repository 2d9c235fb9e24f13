#include "engine/speech/transcription/TranscribeTask.h"

#include "engine/speech/Constants.h"
#include "engine/speech/TextFormat.h"
#include "engine/speech/WhisperError.h"
#include "engine/speech/audio/AudioProcessor.h"
#include "engine/speech/decoding/TokenSampling.h"
#include "platform/concurrency/CancellationError.h"
#include "platform/concurrency/SystemClock.h"
#include "platform/logging/EngineLogging.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <future>
#include <limits>
#include <map>
#include <sstream>
#include <system_error>
#include <thread>

namespace vocalith {

using basalith::Float16;
using basalith::Logging;
using velnote::platform::throwIfCancelled;

namespace {

constexpr std::int64_t kSampleRate = 16000;

// Seconds × 16000 as whole samples, truncated; 0 for NaN, saturated at the integer range.
std::int64_t samplesOf(double seconds) {
    const double samples = seconds * static_cast<double>(kSampleRate);
    if (std::isnan(samples))
        return 0;
    if (samples >= 9.2e18)
        return std::numeric_limits<std::int64_t>::max() / 2;
    if (samples <= -9.2e18)
        return std::numeric_limits<std::int64_t>::min() / 2;
    return static_cast<std::int64_t>(samples);
}

// The most passes after the first, whatever a caller asks: the default five reach temperature 1.
// A window that fails every pass is decoded once per pass, and the passes decoded ahead are made
// ready all at once, so a count in the billions never ended and exhausted memory first.
constexpr int kMaxTemperatureFallbacks = 100;

bool heardText(const DecodingResult& result, std::int64_t specialTokenBegin) {
    return std::any_of(result.tokens.begin(), result.tokens.end(),
                       [&](std::int64_t token) { return token < specialTokenBegin; });
}

// A pass that failed its checks may still stand for its window when it heard text and is no loop.
// A loop ("Thank you." again and again reached 10.3 against 2.4) is far past the compression
// threshold; speech that says one sentence a few times passes it by little.
bool isUsable(const DecodingResult& result, std::int64_t specialTokenBegin, const DecodingOptions& options) {
    const bool loops = result.fallback && result.fallback->fallbackReason == "compressionRatioThreshold" &&
                       (!options.compressionRatioThreshold ||
                        result.compressionRatio > 2 * *options.compressionRatioThreshold);
    return !loops && heardText(result, specialTokenBegin);
}

// A pass kept while the decoder runs again: its alignment weights would otherwise share the buffer
// the next pass writes.
DecodingResult keptCopy(const DecodingResult& result) {
    DecodingResult kept = result;
    if (kept.cache && kept.cache->alignmentWeights)
        kept.cache->alignmentWeights = kept.cache->alignmentWeights->contiguousCopy();
    return kept;
}

double secondsOf(std::int64_t samples) {
    return static_cast<double>(samples) / static_cast<double>(kSampleRate);
}

// The temperature of attempt `index`, each product and sum rounded to half precision.
Float16 temperatureOf(std::int64_t index, const DecodingOptions& options) {
    const auto product = static_cast<Float16>(
        static_cast<float>(static_cast<Float16>(index)) *
        static_cast<float>(static_cast<Float16>(options.temperatureIncrementOnFallback)));
    return static_cast<Float16>(static_cast<float>(product) +
                                static_cast<float>(static_cast<Float16>(options.temperature)));
}

std::string trimmedSpacesAndTabs(const std::string& text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

std::string promptText(const std::vector<std::int64_t>& prompt, const WhisperTokenizer& tokenizer) {
    std::string text = "[";
    for (std::size_t i = 0; i < prompt.size(); ++i)
        text += (i == 0 ? "\"" : ", \"") + tokenizer.convertIdToToken(prompt[i]).value_or("") + "\"";
    return text + "]";
}

std::string clipsText(const std::vector<std::pair<std::int64_t, std::int64_t>>& clips) {
    std::ostringstream text;
    text << "[";
    for (std::size_t i = 0; i < clips.size(); ++i)
        text << (i == 0 ? "" : ", ") << "(" << clips[i].first << ", " << clips[i].second << ")";
    text << "]";
    return text.str();
}

// The clips as sample ranges inside the audio: an end before its start, or a range outside the
// samples, would make a window read past the array.
std::vector<std::pair<std::int64_t, std::int64_t>> clipsInside(const DecodingOptions& options,
                                                               std::int64_t sampleCount) {
    auto clips = options.prepareSeekClips(sampleCount);
    for (auto& [start, end] : clips) {
        start = std::clamp<std::int64_t>(start, 0, sampleCount);
        end = std::clamp<std::int64_t>(end, start, sampleCount);
    }
    return clips;
}

void foldDecoderTimings(TranscriptionTimings& timings, const TranscriptionTimings& pass) {
    timings.firstTokenTime = std::min(timings.firstTokenTime, pass.firstTokenTime);
    timings.decodingNonPrediction += pass.decodingNonPrediction;
    timings.decodingPredictions += pass.decodingPredictions;
    timings.decodingFiltering += pass.decodingFiltering;
    timings.decodingSampling += pass.decodingSampling;
    timings.decodingKvCaching += pass.decodingKvCaching;
    timings.totalDecodingLoops += pass.totalDecodingLoops;
    timings.totalKVUpdateRuns += pass.totalKVUpdateRuns;
}

// Every time of the segments and their words at most `end`.
void heldInside(std::vector<TranscriptionSegment>& segments, float end) {
    for (auto& segment : segments) {
        segment.start = std::min(segment.start, end);
        segment.end = std::min(segment.end, end);
        if (!segment.words)
            continue;
        for (auto& word : *segment.words) {
            word.start = std::min(word.start, end);
            word.end = std::min(word.end, end);
        }
    }
}

void logWords(const std::vector<TranscriptionSegment>& segments) {
    Logging::info("Word timestamps:");
    for (const auto& segment : segments) {
        for (const auto& word : segment.words.value_or(std::vector<WordTiming>{}))
            Logging::info(cFormat("[%.3g -> %.3g] prob: ", word.start, word.end) +
                          Logging::toLogText(word.probability) + ", word: " + word.word);
    }
}

void logSegments(const std::vector<TranscriptionSegment>& segments) {
    Logging::info("Segments for window:");
    for (const auto& segment : segments)
        Logging::info(cFormat("[%.2f --> %.2f] ", segment.start, segment.end) + segment.text);
}

} // namespace

// The state of one run: it starts afresh every time.
class TranscribeTask::Run {
  public:
    DecodingOptions options;
    std::int64_t maxTokenContext = Constants::maxTokenContext;
    std::shared_ptr<DecodingInputs> inputs;
    std::int64_t prefilledCacheSize = 0;
    std::optional<std::string> detectedLanguage;
    std::stop_token stop;

    void resetInputs() const { inputs->reset(prefilledCacheSize, maxTokenContext); }

    void prefill(TextDecoding& decoder, const DecodingOptions& with) {
        DecodingInputs& prefilled = decoder.prefillDecoderInputs(*inputs, with, stop);
        if (&prefilled != inputs.get())
            *inputs = prefilled;
    }
};

TranscribeTask::TranscribeTask(
    TranscriptionTimings currentTimings, std::shared_ptr<velnote::platform::Progress> progress,
    std::shared_ptr<AudioProcessing> audioProcessor, std::shared_ptr<AudioEncoding> audioEncoder,
    std::shared_ptr<FeatureExtracting> featureExtractor, std::shared_ptr<SegmentSeeking> segmentSeeker,
    std::shared_ptr<TextDecoding> textDecoder, std::shared_ptr<const WhisperTokenizer> tokenizer,
    const velnote::platform::Clock* clock)
    : timings_(currentTimings),
      progress_(progress ? std::move(progress) : velnote::platform::Progress::make()),
      audioEncoder_(std::move(audioEncoder)), featureExtractor_(std::move(featureExtractor)),
      segmentSeeker_(std::move(segmentSeeker)), textDecoder_(std::move(textDecoder)),
      audioProcessor_(audioProcessor ? std::move(audioProcessor) : std::make_shared<AudioProcessor>()),
      tokenizer_(std::move(tokenizer)),
      clock_(clock != nullptr ? clock : &velnote::platform::SystemClock::shared()) {
    if (!audioEncoder_ || !featureExtractor_ || !segmentSeeker_ || !textDecoder_)
        throw WhisperError::modelsUnavailable();
    if (!tokenizer_)
        throw WhisperError::tokenizerUnavailable();
}

TranscribeTask::~TranscribeTask() = default;

double TranscribeTask::seconds() const {
    return std::chrono::duration<double>(clock_->now().time_since_epoch()).count();
}

double TranscribeTask::wallSeconds() const {
    return std::chrono::duration<double>(clock_->wallNow().time_since_epoch()).count();
}

TranscriptionResultPtr TranscribeTask::run(const std::vector<float>& audioArray,
                                           const std::optional<DecodingOptions>& decodeOptions,
                                           const ProgressCallback& callback, const std::stop_token& stop) {
    timings_.pipelineStart = std::min(timings_.pipelineStart, wallSeconds());
    Logging::debug("Starting pipeline at:", dateText(clock_->wallNow()));

    Run run;
    run.stop = stop;
    run.options = decodeOptions.value_or(DecodingOptions{});
    run.options.verbose = Logging::shared().logLevel() != Logging::LogLevel::none;
    if (decodeOptions)
        run.maxTokenContext = decodeOptions->sampleLength;
    const double clipStart =
        decodeOptions && !decodeOptions->clipTimestamps.empty() ? decodeOptions->clipTimestamps.front() : 0.0;
    const auto sampleCount = static_cast<std::int64_t>(audioArray.size());
    timings_.inputAudioSeconds = secondsOf(sampleCount) - clipStart;

    const SpecialTokens& special = tokenizer_->specialTokens();
    const double initStart = seconds();
    run.inputs = textDecoder_->prepareDecoderInputs({special.startOfTranscriptToken});
    const double initEnd = seconds();
    timings_.decodingInit = initEnd - initStart;
    Logging::debug("Decoder init time:", timings_.decodingInit);
    if (run.options.usePrefillPrompt)
        run.prefill(*textDecoder_, run.options);
    const auto cacheLength = run.inputs->cacheLength.toIntArray();
    run.prefilledCacheSize = cacheLength.empty() ? 0 : cacheLength.front();
    timings_.prefill = seconds() - initEnd;
    Logging::debug("Prefill time:", timings_.prefill);
    Logging::debug("Prefill prompt:", promptText(run.inputs->initialPrompt, *tokenizer_));

    const auto clips = clipsInside(run.options, sampleCount);
    Logging::debug("Decoding seek clips:", clipsText(clips));
    std::int64_t totalUnits = 0;
    for (const auto& [start, end] : clips)
        totalUnits += end - start;
    progress_->setTotalUnitCount(totalUnits);
    const double loopStart = seconds();

    std::vector<std::int64_t> allTokens;
    std::vector<TranscriptionSegment> allSegments;
    for (const auto& [clipStartSample, clipEnd] : clips) {
        const std::int64_t baseCount = progress_->completedUnitCount();
        const std::int64_t padding = std::max<std::int64_t>(0, samplesOf(run.options.windowClipTime));
        std::int64_t windowLength =
            featureExtractor_->windowSamples().value_or(Constants::defaultWindowSamples);
        if (windowLength <= 0)
            windowLength = Constants::defaultWindowSamples;

        std::int64_t seek = clipStartSample;
        // The padding keeps a window from starting on the last moments of a clip that an earlier
        // window already heard; a tail no window heard (a short clip, the rest after a full
        // window) is always transcribed, padded up like any last window.
        std::int64_t heardUntil = clipStartSample;
        while (seek < clipEnd && !(clipEnd - seek <= padding && heardUntil >= clipEnd)) {
            const std::int64_t segmentSize = std::min({clipEnd - seek, sampleCount - seek, windowLength});
            heardUntil = seek + segmentSize;
            Logging::debug(
                cFormat("Decoding Seek: %lld (%.2fs)", static_cast<long long>(seek), secondsOf(seek)));
            Logging::debug(cFormat("Decoding Window Size: %lld (%.2fs)", static_cast<long long>(segmentSize),
                                   secondsOf(seek + segmentSize) - secondsOf(seek)));

            const double audioStart = seconds();
            const std::vector<float> window(audioArray.begin() + seek,
                                            audioArray.begin() + seek + segmentSize);
            const auto padded = audioProcessor_->padOrTrim(window, 0, windowLength);
            if (!padded)
                throw WhisperError::transcriptionFailed("Audio samples are nil");
            windowPreprocess(*padded, seek, segmentSize);
            timings_.audioProcessing += seconds() - audioStart;
            timings_.totalAudioProcessingRuns += 1;
            throwIfCancelled(stop);

            const double melStart = seconds();
            const auto mel = featureExtractor_->logMelSpectrogram(*padded, stop);
            if (!mel)
                throw WhisperError::transcriptionFailed("Mel output is nil");
            timings_.logmels += seconds() - melStart;
            timings_.totalLogmelRuns += 1;
            throwIfCancelled(stop);

            const double encodeStart = seconds();
            const auto encoded = audioEncoder_->encodeFeatures(*mel, stop);
            if (!encoded)
                throw WhisperError::transcriptionFailed("Encoder output is nil");
            timings_.encoding += seconds() - encodeStart;
            timings_.totalEncodingRuns += 1;
            throwIfCancelled(stop);

            Logging::info(cFormat("Decoding %.2fs - %.2fs", secondsOf(seek), secondsOf(seek + segmentSize)));
            const ProgressCallback wrapper = progressWrapper(callback);
            const DecodingResult result = decodeWithFallback(*encoded, run, wrapper);
            if (result.fallback && result.fallback->needsFallback &&
                !heardText(result, special.specialTokenBegin)) {
                // No pass heard usable text: the window is passed over like a silent one.
                run.resetInputs();
                seek += segmentSize;
                continue;
            }

            const double windowingStart = seconds();
            auto [proposedSeek, segments] = segmentSeeker_->findSeekPointAndSegments(
                result, run.options, static_cast<std::int64_t>(allSegments.size()), seek, segmentSize,
                kSampleRate, special.timeTokenBegin, special.specialTokenBegin, *tokenizer_);
            std::int64_t newSeek = std::max(seek, proposedSeek);

            // A window the seeker judged silent stays silent: nothing to time.
            if (segments && run.options.wordTimestamps && result.cache && result.cache->alignmentWeights) {
                const double wordStart = seconds();
                segments = segmentSeeker_->addWordTimestamps(
                    std::move(*segments), *result.cache->alignmentWeights, *tokenizer_, seek, segmentSize,
                    Constants::defaultPrependPunctuations, Constants::defaultAppendPunctuations,
                    static_cast<float>(secondsOf(seek)), run.options, timings_);
                timings_.decodingWordTimestamps += seconds() - wordStart;
                timings_.totalTimestampAlignmentRuns += 1;
                if (segments) {
                    std::erase_if(*segments,
                                  [](const TranscriptionSegment& s) { return !(s.start < s.end); });
                    if (!segments->empty())
                        newSeek = std::max(newSeek, samplesOf(segments->back().end));
                    if (run.options.verbose)
                        logWords(*segments);
                }
            }
            if (run.options.maxWindowSeek)
                newSeek = std::min(newSeek, seek + *run.options.maxWindowSeek);
            // A window whose time tokens are all at zero (or a cap of zero) would be decoded again
            // and again with the same outcome: such a window counts as fully heard.
            if (newSeek <= seek)
                newSeek = seek + segmentSize;

            // Time tokens past the window's audio (into the padding of a short last window) would
            // place speech after the audio ends.
            newSeek = std::min(newSeek, seek + segmentSize);
            if (segments)
                heldInside(*segments, static_cast<float>(secondsOf(seek + segmentSize)));
            if (segments) {
                std::vector<TranscriptionSegment> kept =
                    windowPostProcess(seek, segmentSize, std::move(*segments));
                if (run.options.verbose)
                    logSegments(kept);
                if (segmentDiscoveryCallback_)
                    segmentDiscoveryCallback_(kept);
                for (auto& segment : kept) {
                    allTokens.insert(allTokens.end(), segment.tokens.begin(), segment.tokens.end());
                    allSegments.push_back(std::move(segment));
                }
                timings_.decodingWindowing += seconds() - windowingStart;
                timings_.totalDecodingWindows += 1;
                progress_->setCompletedUnitCount(baseCount + (std::min(clipEnd, newSeek) - clipStartSample));
            }
            // Also after a silent window: the next window must start from the prefilled cache, not
            // after this window's tokens.
            run.resetInputs();
            seek = newSeek;
        }
    }

    progress_->setCompletedUnitCount(progress_->totalUnitCount());
    timings_.decodingLoop = seconds() - loopStart;
    timings_.fullPipeline = wallSeconds() - timings_.pipelineStart;
    return finalizeTranscriptionResult(allTokens, std::move(allSegments), run.detectedLanguage, timings_);
}

// The passes of one window decoded ahead of need. A thread of their own waits for a free turn for
// each in the order of the temperatures and starts it on a thread and a copy of the inputs of its
// own, unless the pass has been claimed in turn meanwhile. Those not taken are stopped, and all
// have ended, once the window's pass is chosen.
class TranscribeTask::AheadPasses {
  public:
    AheadPasses(const TranscribeTask& task, const AudioEncoderOutputType& encoderOutput, const Run& run,
                std::int64_t first, std::int64_t last)
        : task_(task), encoderOutput_(encoderOutput), options_(run.options),
          inputs_(run.inputs->separateCopy()), forwardStop_(run.stop, [this] { stop_.request_stop(); }) {
        for (std::int64_t index = first; index <= last; ++index)
            passes_.emplace(index, std::make_unique<Pass>());
        starter_ = std::jthread([this] { startInOrder(); });
    }
    ~AheadPasses() {
        stop_.request_stop();
        starter_.join();
    }
    AheadPasses(const AheadPasses&) = delete;
    AheadPasses& operator=(const AheadPasses&) = delete;

    // True when attempt `index` is decoded ahead: take() then gives it. False when it is the
    // caller's to decode, which it then stays.
    bool isAhead(std::int64_t index) {
        const auto found = passes_.find(index);
        if (found == passes_.end())
            return false;
        State expected = State::waiting;
        return !found->second->state.compare_exchange_strong(expected, State::inTurn);
    }

    // Waits for the attempt's pass; its failure is thrown here, where decoding it in turn would have.
    DecodingResult take(std::int64_t index) { return passes_.at(index)->result.get(); }

  private:
    enum class State { waiting, ahead, inTurn };
    struct Pass {
        std::atomic<State> state = State::waiting;
        std::promise<DecodingResult> promise;
        std::future<DecodingResult> result = promise.get_future();
    };

    void startInOrder() {
        std::vector<std::jthread> running;
        for (auto& [index, pass] : passes_) {
            if (pass->state != State::waiting)
                continue;
            if (!task_.aheadTurns_.take(stop_.get_token()))
                break;
            State expected = State::waiting;
            if (!pass->state.compare_exchange_strong(expected, State::ahead)) {
                task_.aheadTurns_.give();
                continue;
            }
            const auto decode = [this, index, &pass = *pass] { decodeAhead(index, pass); };
            try {
                running.emplace_back(decode);
            } catch (const std::system_error&) {
                decode(); // no thread to be had: decoded here, the later ones after it
            }
        }
    }

    void decodeAhead(std::int64_t index, Pass& pass) {
        const struct Give {
            const std::function<void()>& give;
            ~Give() { give(); }
        } give{task_.aheadTurns_.give};
        try {
            DecodingInputs own = inputs_.separateCopy();
            pass.promise.set_value(task_.decodePass(encoderOutput_, own, index, options_, stop_.get_token()));
        } catch (...) {
            pass.promise.set_exception(std::current_exception());
        }
    }

    const TranscribeTask& task_;
    const AudioEncoderOutputType& encoderOutput_;
    const DecodingOptions options_;
    const DecodingInputs inputs_; // as every pass starts from them
    std::stop_source stop_;
    std::stop_callback<std::function<void()>> forwardStop_;
    std::map<std::int64_t, std::unique_ptr<Pass>> passes_; // fixed once made
    std::jthread starter_;
};

DecodingResult TranscribeTask::decodePass(const AudioEncoderOutputType& encoderOutput, DecodingInputs& inputs,
                                          std::int64_t index, const DecodingOptions& options,
                                          const std::stop_token& stop) const {
    GreedyTokenSampler sampler(temperatureOf(index, options), tokenizer_->specialTokens().endToken, options);
    return textDecoder_->decodeText(encoderOutput, inputs, sampler, options, {}, stop);
}

DecodingResult TranscribeTask::decodeWithFallback(const AudioEncoderOutputType& encoderOutput, Run& run,
                                                  const ProgressCallback& callback) {
    const DecodingOptions& options = run.options;
    const SpecialTokens& special = tokenizer_->specialTokens();
    // A negative count means no fallback: one attempt.
    const std::int64_t fallbackCount =
        std::clamp(options.temperatureFallbackCount, 0, kMaxTemperatureFallbacks);
    if (Logging::shared().logLevel() == Logging::LogLevel::debug) {
        std::string list;
        for (std::int64_t i = 0; i <= fallbackCount; ++i)
            list += (i == 0 ? "" : ", ") + Logging::toLogText(static_cast<float>(temperatureOf(i, options)));
        Logging::debug("Decoding with temperatures [" + list + "]");
    }
    const bool detectsLanguage =
        textDecoder_->isModelMultilingual() && !options.language && options.detectLanguage;
    // Every pass that asks for no language of its own and reports no progress starts from the same
    // inputs, so it may be decoded before its turn. A pass that detects its language starts from
    // the prompt the pass before it left.
    const bool mayDecodeAhead = aheadTurns_.take && aheadTurns_.give && !callback && !detectsLanguage;
    std::optional<AheadPasses> ahead;

    std::optional<DecodingResult> windowResult;
    std::optional<DecodingResult> bestHeard; // of the usable passes decoded again, the likeliest
    for (std::int64_t i = 0; i <= fallbackCount; ++i) {
        const Float16 temperature = temperatureOf(i, options);
        Logging::info("Decoding Temperature:", static_cast<float>(temperature));
        const double attemptStart = seconds();
        DecodingResult result =
            ahead && ahead->isAhead(i) ? ahead->take(i) : decodeInTurn(encoderOutput, run, i, callback);
        if (!run.detectedLanguage && !result.language.empty())
            run.detectedLanguage = result.language;
        if (result.timings)
            foldDecoderTimings(timings_, *result.timings);

        const bool needsFallback = result.fallback && result.fallback->needsFallback;
        if (needsFallback) {
            timings_.decodingFallback += seconds() - attemptStart;
            // Counts the passes decoded again at a higher temperature, over every window and run.
            if (i < fallbackCount)
                timings_.totalDecodingFallbacks += 1;
            run.resetInputs();
            // The next attempt is decoded here; those after it, ahead as turns come free.
            if (mayDecodeAhead && !ahead && i + 2 <= fallbackCount)
                ahead.emplace(*this, encoderOutput, run, i + 2, fallbackCount);
            Logging::info("Fallback #" + std::to_string(i + 1) + " (" + result.fallback->fallbackReason +
                          ")");
            if (i < fallbackCount && isUsable(result, special.specialTokenBegin, options) &&
                (!bestHeard || result.avgLogProb > bestHeard->avgLogProb))
                bestHeard = keptCopy(result);
        }
        windowResult = std::move(result);
        if (!needsFallback)
            break;
    }
    if (!windowResult)
        throw WhisperError::decodingFailed("Decoding failed");
    if (!windowResult->fallback || !windowResult->fallback->needsFallback ||
        isUsable(*windowResult, special.specialTokenBegin, options))
        return std::move(*windowResult);
    // Every temperature failed and the last pass heard nothing or repeats itself: an earlier pass
    // that heard text without looping stands for the window, else the window gives no text. A loop
    // ("Thank you." again and again) is never written into the transcript.
    if (bestHeard) {
        Logging::info("Keeping the pass at temperature", bestHeard->temperature,
                      "as the last pass is unusable");
        return std::move(*bestHeard);
    }
    Logging::info("No pass of this window is usable; it gives no text");
    DecodingResult refused = std::move(*windowResult);
    refused.tokens.clear();
    refused.tokenLogProbs.clear();
    refused.text.clear();
    return refused;
}

// One attempt on the run's own inputs, detecting the language first where the options ask.
DecodingResult TranscribeTask::decodeInTurn(const AudioEncoderOutputType& encoderOutput, Run& run,
                                            std::int64_t index, const ProgressCallback& callback) {
    const DecodingOptions& options = run.options;
    const Float16 temperature = temperatureOf(index, options);
    GreedyTokenSampler sampler(temperature, tokenizer_->specialTokens().endToken, options);
    DecodingOptions attemptOptions = options;

    if (textDecoder_->isModelMultilingual() && !options.language && options.detectLanguage) {
        std::optional<DecodingResult> detection;
        try {
            detection = textDecoder_->detectLanguage(encoderOutput, *run.inputs, sampler, options,
                                                     temperature, run.stop);
        } catch (const velnote::platform::CancellationError&) {
            throw;
        } catch (const std::exception& error) {
            Logging::debug("Language detection failed:", error.what());
        }
        const bool found = detection && !detection->language.empty();
        attemptOptions.language = found ? std::optional(detection->language) : std::nullopt;
        run.detectedLanguage = attemptOptions.language;
        if (options.usePrefillPrompt) {
            run.prefill(*textDecoder_, attemptOptions);
            Logging::debug("Prefill prompt updated to:", promptText(run.inputs->initialPrompt, *tokenizer_));
        }
        if (detection && detection->timings) {
            timings_.decodingPredictions += detection->timings->decodingPredictions;
            timings_.decodingSampling += detection->timings->decodingSampling;
        }
    }

    return textDecoder_->decodeText(encoderOutput, *run.inputs, sampler, attemptOptions, callback, run.stop);
}

// No caller callback, no wrapper: the decoder then builds no progress record. It would build one
// every step (the text so far, its compression ratio) and post it to the shared pool, whose
// workers all wake for it, only for the wrapper to drop it; that was about a fifth of a batch
// transcription's decoding time, and the application passes no callback.
ProgressCallback TranscribeTask::progressWrapper(const ProgressCallback& callback) const {
    if (!callback)
        return {};
    return [callback, windowId = static_cast<std::int64_t>(timings_.totalDecodingWindows)](
               const TranscriptionProgress& progress) -> std::optional<bool> {
        TranscriptionProgress numbered = progress;
        numbered.windowId = windowId;
        return callback(numbered);
    };
}

void TranscribeTask::windowPreprocess(const AudioProcessorOutputType& /*audio*/, std::int64_t /*seek*/,
                                      std::int64_t /*segmentSize*/) {}

std::vector<TranscriptionSegment>
TranscribeTask::windowPostProcess(std::int64_t /*seek*/, std::int64_t /*segmentSize*/,
                                  std::vector<TranscriptionSegment> originalSegments) {
    return originalSegments;
}

TranscriptionResultPtr TranscribeTask::finalizeTranscriptionResult(const std::vector<std::int64_t>& tokens,
                                                                   std::vector<TranscriptionSegment> segments,
                                                                   const std::optional<std::string>& language,
                                                                   const TranscriptionTimings& timings) {
    std::vector<std::int64_t> textTokens;
    for (const auto token : tokens) {
        if (token < tokenizer_->specialTokens().specialTokenBegin)
            textTokens.push_back(token);
    }
    return std::make_shared<TranscriptionResult>(trimmedSpacesAndTabs(tokenizer_->decode(textTokens)),
                                                 std::move(segments), language.value_or("en"), timings);
}

} // namespace vocalith
