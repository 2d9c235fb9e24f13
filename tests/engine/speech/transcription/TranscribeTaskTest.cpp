// The window loop and temperature fallback of the transcription task, over fake models: a decoder
// that answers scripted passes and records where each pass started, and stand-in feature extractor
// and encoder. Segments come from the engine's own seeker.

#include "engine/speech/transcription/TranscribeTask.h"

#include "engine/speech/WhisperError.h"
#include "engine/speech/decoding/TextUtilities.h"
#include "engine/speech/transcription/StreamTranscribeTask.h"
#include "platform/concurrency/CancellationError.h"
#include "platform/logging/support/LogLines.h"
#include "support/ScriptedTextDecoder.h"
#include "support/TestTokenizer.h"

#include <atomic>
#include <cmath>
#include <gtest/gtest.h>
#include <latch>
#include <limits>
#include <mutex>
#include <set>
#include <thread>

namespace vocalith {
namespace {

using basalith::Float16;
using basalith::MultiArray;
using basalith::MultiArrayDataType;
using basalith::testing::LogLines;
using testing::TestVocabulary;
using V = TestVocabulary;

constexpr std::int64_t kWindowSamples = 480000;

class FakeFeatureExtractor : public FeatureExtracting {
  public:
    std::optional<std::int64_t> window = kWindowSamples;
    bool answers = true;
    std::vector<std::int64_t> paddedLengths;

    std::optional<std::int64_t> melCount() const override { return 80; }
    std::optional<std::int64_t> windowSamples() const override { return window; }
    std::optional<FeatureExtractorOutputType> logMelSpectrogram(const AudioProcessorOutputType& audio,
                                                                const std::stop_token&) override {
        paddedLengths.push_back(audio.count());
        if (!answers)
            return std::nullopt;
        return MultiArray({1, 80, 1, 3}, MultiArrayDataType::float16);
    }
};

class FakeAudioEncoder : public AudioEncoding {
  public:
    int calls = 0;
    std::optional<std::int64_t> embedSize() const override { return 2; }
    std::optional<AudioEncoderOutputType> encodeFeatures(const FeatureExtractorOutputType&,
                                                         const std::stop_token&) override {
        ++calls;
        return testing::fakeEncoderOutput();
    }
};

// Answers passes[k] at its k-th pass (the last one once they run out), moving the cache position on
// by the pass's tokens as a real decoder would; records each pass's start position, temperature and
// language, and reports one progress record per pass.
class PassDecoder : public testing::ScriptedTextDecoder {
  public:
    PassDecoder() : ScriptedTextDecoder({V::endOfText}) { setTokenizer(testing::makeTestTokenizer()); }

    std::vector<DecodingResult> passes;
    std::vector<std::int32_t> startPositions;
    std::vector<float> temperatures;
    std::vector<std::optional<std::string>> languages;
    std::vector<bool> handedCallbacks; // per pass, whether the task handed a progress callback
    std::optional<std::string> detects;

    std::function<void(std::size_t)> beforePass;

    DecodingResult decodeText(const MultiArray&, DecodingInputs& inputs, TokenSampling& sampler,
                              const DecodingOptions& options, const ProgressCallback& callback,
                              const std::stop_token&) override {
        const std::size_t pass = startPositions.size();
        if (beforePass)
            beforePass(pass);
        auto* position = inputs.cacheLength.dataAs<std::int32_t>();
        startPositions.push_back(*position);
        temperatures.push_back(static_cast<float>(dynamic_cast<GreedyTokenSampler&>(sampler).temperature()));
        languages.push_back(options.language);
        handedCallbacks.push_back(static_cast<bool>(callback));
        DecodingResult result = passes.at(std::min(pass, passes.size() - 1));
        *position += static_cast<std::int32_t>(result.tokens.size());
        if (callback)
            callback(TranscriptionProgress{.text = result.text});
        return result;
    }

    DecodingResult detectLanguage(const MultiArray&, DecodingInputs&, TokenSampling&, const DecodingOptions&,
                                  Float16, const std::stop_token&) override {
        if (!detects)
            throw WhisperError::decodingFailed("no language");
        DecodingResult result;
        result.language = *detects;
        return result;
    }
};

std::vector<float> seconds(double length) {
    return std::vector<float>(static_cast<std::size_t>(length * 16000), 0.1f);
}

// A pass of text between two timestamps, [0, end] seconds, closed by a second timestamp at its end
// (so the next window starts there), with an optional fallback verdict.
DecodingResult spoken(double end, std::optional<std::string> fallbackReason = std::nullopt,
                      float temperature = 0) {
    DecodingResult result;
    result.tokens = {V::startOfTranscript, V::timestamp(0),   'h',         'i',
                     V::timestamp(end),    V::timestamp(end), V::endOfText};
    for (const auto token : result.tokens)
        result.tokenLogProbs.push_back({{token, -0.1f}});
    result.text = "hi";
    result.language = "en";
    result.temperature = temperature;
    if (fallbackReason)
        result.fallback = DecodingFallback{.needsFallback = true, .fallbackReason = *fallbackReason};
    return result;
}

// The last timestamp pair at zero: the seeker proposes the window's own start.
DecodingResult atZero() {
    DecodingResult result = spoken(0);
    result.tokens = {V::timestamp(0), 'a', V::timestamp(0), V::timestamp(0), V::endOfText};
    result.tokenLogProbs.assign(result.tokens.size(), {});
    return result;
}

DecodingResult silent() {
    DecodingResult result = spoken(1);
    result.noSpeechProb = 0.9f;
    result.avgLogProb = -2;
    return result;
}

class TranscribeTaskTest : public ::testing::Test {
  protected:
    std::unique_ptr<TranscribeTask> makeTask(TranscriptionTimings timings = {}) {
        return std::make_unique<TranscribeTask>(timings, nullptr, nullptr, encoder_, extractor_, seeker_,
                                                decoder_, decoder_->tokenizer());
    }
    TranscriptionResultPtr run(const std::vector<float>& audio,
                               const std::optional<DecodingOptions>& options = {}) {
        task_ = makeTask();
        return task_->run(audio, options);
    }

    std::shared_ptr<FakeFeatureExtractor> extractor_ = std::make_shared<FakeFeatureExtractor>();
    std::shared_ptr<FakeAudioEncoder> encoder_ = std::make_shared<FakeAudioEncoder>();
    std::shared_ptr<SegmentSeeking> seeker_ = std::make_shared<SegmentSeeker>();
    std::shared_ptr<PassDecoder> decoder_ = std::make_shared<PassDecoder>();
    std::unique_ptr<TranscribeTask> task_;
};

TEST_F(TranscribeTaskTest, TemperatureFallback) {
    struct Case {
        int fallbackCount;
        std::vector<bool> retries;       // verdict of each pass
        std::vector<float> temperatures; // in half precision
        double totalFallbacks;
    };
    const Case cases[] = {
        // No fallback allowed: a pass that asks for one is still the window's result.
        {0, {true}, {0}, 0},
        // Every pass asks: four passes, three of them followed by another, the last one kept (it
        // heard text and does not repeat itself).
        {3, {true, true, true, true}, {0, 0.199951171875f, 0.39990234375f, 0.599609375f}, 3},
        {5, {true, false}, {0, 0.199951171875f}, 1},
        // A negative count is read as none.
        {-2, {true}, {0}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fallbackCount);
        decoder_ = std::make_shared<PassDecoder>();
        for (std::size_t i = 0; i < c.retries.size(); ++i)
            decoder_->passes.push_back(
                spoken(9.5, c.retries[i] ? std::optional<std::string>("logProbThreshold") : std::nullopt,
                       static_cast<float>(i)));
        LogLines log(basalith::Logging::LogLevel::info);
        const auto result =
            run(seconds(10),
                DecodingOptions(DecodingOptions::Arguments{.temperatureFallbackCount = c.fallbackCount}));

        ASSERT_EQ(decoder_->temperatures.size(), c.temperatures.size());
        for (std::size_t i = 0; i < c.temperatures.size(); ++i)
            EXPECT_EQ(decoder_->temperatures[i], c.temperatures[i]);
        std::vector<std::string> fallbackLines;
        for (const auto& line : log.lines())
            if (line.starts_with("Fallback #"))
                fallbackLines.push_back(line);
        std::vector<std::string> expectedLines;
        for (std::size_t i = 0; i < c.retries.size(); ++i)
            if (c.retries[i])
                expectedLines.push_back("Fallback #" + std::to_string(i + 1) + " (logProbThreshold)");
        EXPECT_EQ(fallbackLines, expectedLines);
        EXPECT_EQ(result->timings().totalDecodingFallbacks, c.totalFallbacks);
        // The last pass is the window's result, and every pass started from the prefilled cache.
        ASSERT_EQ(result->segments().size(), 1u);
        EXPECT_EQ(result->segments()[0].temperature, static_cast<float>(c.retries.size() - 1));
        for (const auto position : decoder_->startPositions)
            EXPECT_EQ(position, decoder_->startPositions.front());
    }
}

// Answers each pass by its attempt (read from the sampler's temperature), from any number of threads
// at once; records the attempts decoded, the thread and the cache buffer of each, and its start.
class AttemptDecoder : public testing::ScriptedTextDecoder {
  public:
    explicit AttemptDecoder(std::vector<DecodingResult> passes)
        : ScriptedTextDecoder({V::endOfText}), passes_(std::move(passes)) {
        setTokenizer(testing::makeTestTokenizer());
    }

    struct Pass {
        std::size_t attempt;
        std::thread::id thread;
        const void* cache;
        std::int32_t start;
    };
    std::function<void(std::size_t)> beforePass, afterPass;

    DecodingResult decodeText(const MultiArray&, DecodingInputs& inputs, TokenSampling& sampler,
                              const DecodingOptions&, const ProgressCallback&,
                              const std::stop_token&) override {
        const float temperature =
            static_cast<float>(dynamic_cast<GreedyTokenSampler&>(sampler).temperature());
        const auto attempt = static_cast<std::size_t>(std::lround(temperature / 0.2f));
        {
            std::lock_guard lock(mutex_);
            passes.push_back({attempt, std::this_thread::get_id(), inputs.keyCache.dataAs<Float16>(),
                              inputs.cacheLength.dataAs<std::int32_t>()[0]});
        }
        if (beforePass)
            beforePass(attempt);
        DecodingResult result = passes_.at(std::min(attempt, passes_.size() - 1));
        inputs.cacheLength.dataAs<std::int32_t>()[0] += static_cast<std::int32_t>(result.tokens.size());
        if (afterPass)
            afterPass(attempt);
        return result;
    }

    DecodingResult detectLanguage(const MultiArray&, DecodingInputs&, TokenSampling&, const DecodingOptions&,
                                  Float16, const std::stop_token&) override {
        throw WhisperError::decodingFailed("no language");
    }

    std::vector<Pass> passes; // read once the run has ended

  private:
    std::mutex mutex_;
    std::vector<DecodingResult> passes_;
};

// Turns for passes ahead, as many as `limit` at once; counts those held.
struct CountedTurns {
    int limit;
    std::atomic<int> held = 0;
    TranscribeTask::AheadTurns turns() {
        return {.take = [this](const std::stop_token&) { return held < limit && ++held > 0; },
                .give = [this] { --held; }};
    }
};

// What a run gives that the transcript is made of, and the fallbacks it counted and logged.
struct Outcome {
    std::string text;
    std::vector<std::tuple<float, float, float, std::string>> segments; // start, end, temperature, text
    double fallbacks;
    std::vector<std::string> fallbackLines;
    bool operator==(const Outcome&) const = default;
};

// Where processors are free, a window's next temperatures are decoded ahead beside the pass decoded
// in turn, each from inputs of its own; the window keeps the first acceptable pass in the order of
// the temperatures, whichever ends first, so the transcript is the one passes in turn give.
TEST_F(TranscribeTaskTest, PassesDecodedAheadGiveTheTranscriptOfPassesInTurn) {
    const auto failed = [](float temperature, float avgLogProb = -1) {
        DecodingResult result = spoken(9.5, "logProbThreshold", temperature);
        result.avgLogProb = avgLogProb;
        return result;
    };
    const auto loop = [](float temperature) {
        DecodingResult result = spoken(27, "compressionRatioThreshold", temperature);
        result.compressionRatio = 10.3f;
        return result;
    };
    struct Case {
        std::string name;
        std::vector<DecodingResult> passes; // by attempt
        bool laterEndsFirst;                // attempt 2 (failed) ends only after attempt 4 (good) has
    };
    const Case cases[] = {
        {"the fourth temperature is the first good one",
         {failed(0), failed(1), failed(2), spoken(9.5, std::nullopt, 3), spoken(9.5, std::nullopt, 4),
          spoken(9.5, std::nullopt, 5)},
         true},
        {"every temperature fails: the likeliest with text stands",
         {failed(0, -0.9f), failed(1, -0.3f), failed(2, -0.5f), loop(3), failed(4, -0.2f), loop(5)},
         false},
        {"a loop at every temperature gives no text",
         {loop(0), loop(1), loop(2), loop(3), loop(4), loop(5)},
         false},
    };
    const DecodingOptions options(DecodingOptions::Arguments{.temperatureFallbackCount = 5});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto transcribe = [&](CountedTurns* ahead) {
            auto decoder = std::make_shared<AttemptDecoder>(c.passes);
            // Ahead, the caller's second pass waits until the four after it have begun beside it.
            std::latch aheadBegun(4), fourthEnded(1);
            if (ahead) {
                decoder->beforePass = [&, caller = std::this_thread::get_id()](std::size_t attempt) {
                    if (std::this_thread::get_id() == caller) {
                        if (attempt == 1)
                            aheadBegun.wait();
                        return;
                    }
                    aheadBegun.count_down();
                    if (attempt == 2 && c.laterEndsFirst)
                        fourthEnded.wait();
                };
                decoder->afterPass = [&](std::size_t attempt) {
                    if (attempt == 4)
                        fourthEnded.count_down();
                };
            }
            TranscribeTask task({}, nullptr, nullptr, encoder_, extractor_, seeker_, decoder,
                                decoder->tokenizer());
            if (ahead)
                task.setAheadTurns(ahead->turns());
            LogLines log(basalith::Logging::LogLevel::info);
            const auto result = task.run(seconds(10), options);
            Outcome outcome{result->text(), {}, result->timings().totalDecodingFallbacks, {}};
            for (const auto& segment : result->segments())
                outcome.segments.emplace_back(segment.start, segment.end, segment.temperature, segment.text);
            for (const auto& line : log.lines())
                if (line.starts_with("Fallback #") || line.starts_with("Keeping"))
                    outcome.fallbackLines.push_back(line);
            return std::pair(outcome, decoder->passes);
        };
        const auto [inTurn, passesInTurn] = transcribe(nullptr);
        CountedTurns turns{.limit = 8};
        const auto [withAhead, passesAhead] = transcribe(&turns);
        EXPECT_EQ(withAhead, inTurn);
        EXPECT_FALSE(inTurn.fallbackLines.empty());
        EXPECT_EQ(turns.held, 0) << "every turn is given back";

        // In turn, every pass on the caller's thread; ahead, the third temperature on is decoded on
        // threads of their own, on caches other than the run's, all from the same start.
        for (const auto& pass : passesInTurn)
            EXPECT_EQ(pass.thread, std::this_thread::get_id());
        ASSERT_EQ(passesAhead.size(), 6u) << "one window, its six temperatures";
        for (const auto& pass : passesAhead) {
            EXPECT_EQ(pass.thread == std::this_thread::get_id(), pass.attempt < 2) << pass.attempt;
            EXPECT_EQ(pass.cache == passesAhead.front().cache, pass.attempt < 2) << pass.attempt;
            EXPECT_EQ(pass.start, passesAhead.front().start);
        }
    }
}

// With no turn to be had, or a progress callback to report to, every pass is decoded in turn.
TEST_F(TranscribeTaskTest, WithoutAFreeTurnOrWithACallbackPassesAreDecodedInTurn) {
    std::vector<DecodingResult> passes;
    for (int i = 0; i < 4; ++i)
        passes.push_back(spoken(9.5, "logProbThreshold", static_cast<float>(i)));
    const DecodingOptions options(DecodingOptions::Arguments{.temperatureFallbackCount = 3});
    for (const bool withCallback : {false, true}) {
        SCOPED_TRACE(withCallback);
        auto decoder = std::make_shared<AttemptDecoder>(passes);
        TranscribeTask task({}, nullptr, nullptr, encoder_, extractor_, seeker_, decoder,
                            decoder->tokenizer());
        CountedTurns turns{.limit = withCallback ? 8 : 0};
        task.setAheadTurns(turns.turns());
        task.run(seconds(10), options,
                 withCallback
                     ? ProgressCallback([](const TranscriptionProgress&) { return std::optional<bool>(); })
                     : ProgressCallback{});
        ASSERT_EQ(decoder->passes.size(), 4u);
        for (std::size_t i = 0; i < decoder->passes.size(); ++i) {
            EXPECT_EQ(decoder->passes[i].attempt, i);
            EXPECT_EQ(decoder->passes[i].thread, std::this_thread::get_id());
        }
    }
}

// A caller may ask for any number of passes: a window that failed at every temperature was decoded
// two billion times, and with passes decoded ahead room was first made for all of them at once.
TEST_F(TranscribeTaskTest, AHugeFallbackCountIsBounded) {
    const DecodingOptions options(
        DecodingOptions::Arguments{.temperatureFallbackCount = std::numeric_limits<int>::max()});
    for (const int aheadLimit : {0, 2}) {
        SCOPED_TRACE(aheadLimit);
        auto decoder = std::make_shared<AttemptDecoder>(std::vector{spoken(9.5, "logProbThreshold")});
        decoder->beforePass = [](std::size_t attempt) {
            if (attempt > 1000)
                throw std::runtime_error("unbounded passes");
        };
        TranscribeTask task({}, nullptr, nullptr, encoder_, extractor_, seeker_, decoder,
                            decoder->tokenizer());
        CountedTurns turns{.limit = aheadLimit};
        if (aheadLimit > 0)
            task.setAheadTurns(turns.turns());
        const auto result = task.run(seconds(10), options);
        std::set<std::size_t> attempts;
        for (const auto& pass : decoder->passes)
            attempts.insert(pass.attempt);
        EXPECT_EQ(decoder->passes.size(), 101u);
        EXPECT_EQ(attempts.size(), 101u);
        EXPECT_EQ(result->timings().totalDecodingFallbacks, 100);
    }
}

// Records the first alignment weight each word timing is given.
class WeightRecordingSeeker : public SegmentSeeker {
  public:
    mutable std::vector<float> firstWeights;
    std::optional<std::vector<TranscriptionSegment>>
    addWordTimestamps(std::vector<TranscriptionSegment> segments, const MultiArray& weights,
                      const WhisperTokenizer&, std::int64_t, std::int64_t, std::string_view, std::string_view,
                      float, const DecodingOptions&, const TranscriptionTimings&) const override {
        firstWeights.push_back(weights.toFloatArray().front());
        return segments;
    }
};

TEST_F(TranscribeTaskTest, ALastPassThatHeardNothingGivesWayToTheLikeliestEarlierPass) {
    DecodingResult nothing = spoken(0, "firstTokenLogProbThreshold", 3);
    nothing.tokens = {V::startOfTranscript, V::timestamp(0), V::endOfText};
    nothing.tokenLogProbs.assign(nothing.tokens.size(), {});
    struct Case {
        std::vector<float> avgLogProbs; // of the passes that heard "hi"; then a pass that heard nothing
        float keptTemperature;
    };
    const Case cases[] = {
        {{-0.4f, -0.2f, -0.3f}, 1}, // the likeliest of the passes with text
        {{}, 0},                    // no pass heard anything: the last pass stands
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.avgLogProbs.size());
        decoder_ = std::make_shared<PassDecoder>();
        auto recorder = std::make_shared<WeightRecordingSeeker>();
        seeker_ = recorder;
        // Every pass fills the one alignment buffer the decoder keeps, as the real decoder does.
        MultiArray shared({8, 3}, MultiArrayDataType::float16);
        for (std::size_t i = 0; i < c.avgLogProbs.size(); ++i) {
            decoder_->passes.push_back(spoken(9.5, "logProbThreshold", static_cast<float>(i)));
            decoder_->passes.back().avgLogProb = c.avgLogProbs[i];
        }
        decoder_->passes.push_back(nothing);
        decoder_->passes.back().temperature = static_cast<float>(c.avgLogProbs.size());
        for (auto& pass : decoder_->passes)
            pass.cache = DecodingCache{.alignmentWeights = shared};
        decoder_->beforePass = [&](std::size_t pass) {
            std::fill_n(shared.dataAs<Float16>(), 24, Float16(static_cast<float>(pass)));
        };

        const auto result = run(
            seconds(10),
            DecodingOptions(DecodingOptions::Arguments{
                .temperatureFallbackCount = static_cast<int>(c.avgLogProbs.size()), .wordTimestamps = true}));
        EXPECT_EQ(decoder_->temperatures.size(), c.avgLogProbs.size() + 1);
        if (c.avgLogProbs.empty()) {
            EXPECT_EQ(result->text(), "");
            continue;
        }
        EXPECT_EQ(result->text(), "hi");
        ASSERT_EQ(result->segments().size(), 1u);
        EXPECT_EQ(result->segments()[0].temperature, c.keptTemperature);
        // Word timing reads the kept pass's own weights, not those of the passes after it.
        EXPECT_EQ(recorder->firstWeights, std::vector<float>{c.keptTemperature});
    }
}

// A pass that repeats itself past the compression limit goes on to the next temperature and is never
// the window's text, not even at the last temperature; no segment ends after the audio does.
TEST_F(TranscribeTaskTest, ALoopingPassIsRefusedAtEveryTemperature) {
    // Heard as stamped up to 27 s in a 10 s window, as a real loop was.
    const auto loop = [](float temperature) {
        DecodingResult result = spoken(27, "compressionRatioThreshold", temperature);
        result.compressionRatio = 10.3f;
        return result;
    };
    // Speech that says one sentence a few times passes the fallback threshold by little: at the
    // last temperature it is the window's text, not a loop.
    const auto repeats = [](float temperature) {
        DecodingResult result = spoken(9.5, "compressionRatioThreshold", temperature);
        result.compressionRatio = 2.9f;
        return result;
    };
    DecodingResult unsure = spoken(9.5, "logProbThreshold", 1);
    unsure.avgLogProb = -1.2f;
    struct Case {
        std::string name;
        std::vector<DecodingResult> passes;
        std::vector<float> keptTemperatures; // of the segments, one per window
    };
    const Case cases[] = {
        {"a clean pass after the loop", {loop(0), spoken(9.5, std::nullopt, 1)}, {1}},
        {"an unsure pass before the last loop", {loop(0), unsure, loop(2), loop(3)}, {1}},
        {"loops at every temperature", {loop(0), loop(1), loop(2), loop(3)}, {}},
        {"a repeated sentence at every temperature", {repeats(0), repeats(1), repeats(2), repeats(3)}, {3}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        decoder_ = std::make_shared<PassDecoder>();
        decoder_->passes = c.passes;
        const auto result =
            run(seconds(10), DecodingOptions(DecodingOptions::Arguments{.temperatureFallbackCount = 3}));
        std::vector<float> kept;
        for (const auto& segment : result->segments()) {
            kept.push_back(segment.temperature);
            EXPECT_LE(segment.end, 10.0f) << "no segment ends after its audio";
        }
        EXPECT_EQ(kept, c.keptTemperatures);
        EXPECT_EQ(encoder_->calls, 1) << "the window is heard once and passed over";
        encoder_->calls = 0;
    }
}

// Time tokens past the end of a short last window are held at the end of its audio.
TEST_F(TranscribeTaskTest, NoSegmentEndsAfterItsAudio) {
    decoder_->passes = {spoken(27)};
    const auto result = run(seconds(40));
    ASSERT_EQ(result->segments().size(), 2u);
    EXPECT_EQ(result->segments()[0].end, 27.0f);
    EXPECT_EQ(result->segments()[1].start, 27.0f);
    EXPECT_EQ(result->segments()[1].end, 40.0f) << "the second window has 13 s of audio";
}

TEST_F(TranscribeTaskTest, FallbacksAddUpOverWindowsAndRuns) {
    decoder_->passes = {spoken(2, "logProbThreshold")};
    const DecodingOptions options(DecodingOptions::Arguments{.temperatureFallbackCount = 3});
    const auto task = makeTask();
    // 3.5 s: a window at 0 s and one at 2 s (where the first window's last timestamp says to go
    // on), each with three passes decoded again; the task's timings carry over to its next run.
    EXPECT_EQ(task->run(seconds(3.5), options)->timings().totalDecodingFallbacks, 6);
    const auto second = task->run(seconds(3.5), options);
    EXPECT_EQ(second->timings().totalDecodingFallbacks, 12);
    EXPECT_EQ(second->timings().totalDecodingWindows, 4);
}

TEST_F(TranscribeTaskTest, OneShortWindowIsPaddedToTheModelWindow) {
    decoder_->passes = {spoken(9.5)};
    const auto result = run(seconds(10));
    EXPECT_EQ(extractor_->paddedLengths, std::vector<std::int64_t>{kWindowSamples});
    ASSERT_EQ(result->segments().size(), 1u);
    EXPECT_EQ(result->segments()[0].start, 0);
    EXPECT_EQ(result->segments()[0].end, 9.5f);
    EXPECT_EQ(result->text(), "hi");
    EXPECT_EQ(result->language(), "en");
    EXPECT_EQ(task_->progress()->totalUnitCount(), 160000);
    EXPECT_TRUE(task_->progress()->isFinished());
    const auto timings = result->timings();
    EXPECT_EQ(timings.totalEncodingRuns, 1);
    EXPECT_EQ(timings.totalDecodingWindows, 1);
    EXPECT_DOUBLE_EQ(timings.inputAudioSeconds, 10);
}

TEST_F(TranscribeTaskTest, WindowsFollowTheSeekPoints) {
    struct Case {
        std::string name;
        std::vector<DecodingResult> passes;
        std::optional<int> maxWindowSeek;
        std::vector<std::int64_t> seeks; // of the segments found
    };
    const Case cases[] = {
        {"each window goes on at its last timestamp", {spoken(20)}, std::nullopt, {0, 320000}},
        {"the advance is capped", {spoken(20)}, 160000, {0, 160000, 320000, 480000}},
        // A silent window adds nothing and moves on by its whole size.
        {"a silent window", {silent(), spoken(20)}, std::nullopt, {480000}},
        // Time tokens all at zero would leave the seek where it is: the window counts as heard.
        {"no advance", {atZero()}, std::nullopt, {0, 480000}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        decoder_ = std::make_shared<PassDecoder>();
        decoder_->passes = c.passes;
        const auto result =
            run(seconds(40), DecodingOptions(DecodingOptions::Arguments{.maxWindowSeek = c.maxWindowSeek}));
        std::vector<std::int64_t> seeks;
        for (const auto& segment : result->segments())
            seeks.push_back(segment.seek);
        EXPECT_EQ(seeks, c.seeks);
        // Every window, silent ones too, starts decoding from the prefilled cache.
        for (const auto position : decoder_->startPositions)
            EXPECT_EQ(position, decoder_->startPositions.front());
    }
}

// The window padding (1 s) only keeps a window from starting on the last moments of a clip that an
// earlier window heard; audio no window heard is transcribed however short.
TEST_F(TranscribeTaskTest, OnlyATailAlreadyHeardIsLeftWithinThePadding) {
    struct Case {
        std::string name;
        double audioSeconds;
        std::vector<float> clip;
        double spokenUntil;
        std::vector<std::int64_t> seeks; // of the segments found
    };
    const Case cases[] = {
        {"a clip shorter than the padding", 10, {0, 0.5f}, 0.4, {0}},
        {"audio shorter than the padding", 0.5, {}, 0.4, {0}},
        {"a tail the first window heard", 30, {}, 29.5, {0}},
        {"a tail partly past the first window", 30.5, {}, 29.8, {0, 476800}},
        {"a tail after a whole window", 30.5, {}, 30, {0, 480000}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        extractor_ = std::make_shared<FakeFeatureExtractor>();
        decoder_ = std::make_shared<PassDecoder>();
        decoder_->passes = {spoken(c.spokenUntil)};
        const auto result = run(seconds(c.audioSeconds),
                                DecodingOptions(DecodingOptions::Arguments{.clipTimestamps = c.clip}));
        std::vector<std::int64_t> seeks;
        for (const auto& segment : result->segments())
            seeks.push_back(segment.seek);
        EXPECT_EQ(seeks, c.seeks);
        EXPECT_EQ(extractor_->paddedLengths, std::vector<std::int64_t>(c.seeks.size(), kWindowSamples));
        EXPECT_EQ(result->text(), c.seeks.size() == 1 ? "hi" : "hihi");
        EXPECT_TRUE(task_->progress()->isFinished());
    }
}

TEST_F(TranscribeTaskTest, ClipsOutsideTheAudioAreNotRead) {
    decoder_->passes = {spoken(9.5)};
    const auto result =
        run(seconds(10), DecodingOptions(DecodingOptions::Arguments{.clipTimestamps = {-5, 20, 30, 40}}));
    // Only [0, 10 s) exists; the second clip lies beyond the samples.
    EXPECT_EQ(extractor_->paddedLengths, std::vector<std::int64_t>{kWindowSamples});
    EXPECT_EQ(task_->progress()->totalUnitCount(), 160000);
    EXPECT_EQ(result->segments().size(), 1u);
}

TEST_F(TranscribeTaskTest, FailuresAndCancellation) {
    decoder_->passes = {spoken(1)};
    extractor_->answers = false;
    try {
        run(seconds(5));
        FAIL() << "no error";
    } catch (const WhisperError& error) {
        EXPECT_EQ(error.errorCase(), WhisperError::Case::transcriptionFailed);
        EXPECT_EQ(error.message(), "Mel output is nil");
    }

    extractor_->answers = true;
    std::stop_source stop;
    stop.request_stop();
    task_ = makeTask();
    EXPECT_THROW(task_->run(seconds(5), std::nullopt, {}, stop.get_token()),
                 velnote::platform::CancellationError);
    EXPECT_EQ(extractor_->paddedLengths.size(), 1u); // the failing run above; the cancelled one stops first
    EXPECT_EQ(encoder_->calls, 0);
}

TEST_F(TranscribeTaskTest, ProgressReportsCarryTheWindowNumber) {
    decoder_->passes = {spoken(25)};
    std::mutex mutex;
    std::vector<std::int64_t> windowIds;
    task_ = makeTask();
    task_->run(seconds(40), std::nullopt, [&](const TranscriptionProgress& progress) -> std::optional<bool> {
        std::lock_guard lock(mutex);
        windowIds.push_back(progress.windowId);
        return std::nullopt;
    });
    EXPECT_EQ(windowIds, (std::vector<std::int64_t>{0, 1}));
}

// The decoder builds a progress record only for a callback it is handed.
TEST_F(TranscribeTaskTest, WithoutACallbackTheDecoderIsHandedNone) {
    decoder_->passes = {spoken(25, "compressionRatio"), spoken(25)};
    run(seconds(40));
    EXPECT_EQ(decoder_->handedCallbacks, (std::vector<bool>{false, false, false}));
    decoder_->handedCallbacks.clear();
    task_ = makeTask();
    task_->run(seconds(10), std::nullopt, [](const TranscriptionProgress&) { return std::optional<bool>{}; });
    EXPECT_EQ(decoder_->handedCallbacks, (std::vector<bool>{true}));
}

TEST_F(TranscribeTaskTest, DetectedLanguageIsUsedAndAFailedDetectionIsIgnored) {
    decoder_->setIsModelMultilingual(true);
    decoder_->passes = {spoken(2)};
    decoder_->passes[0].language = "";
    decoder_->detects = "ja";
    const DecodingOptions detect(DecodingOptions::Arguments{.detectLanguage = true});
    EXPECT_EQ(run(seconds(5), detect)->language(), "ja");
    EXPECT_EQ(decoder_->languages.back(), "ja");

    decoder_->detects.reset();
    EXPECT_EQ(run(seconds(5), detect)->language(), "en");
    EXPECT_EQ(decoder_->languages.back(), std::nullopt);
}

TEST_F(TranscribeTaskTest, TheStreamTranscriberRunsOneTaskAgainAndAgain) {
    decoder_->passes = {spoken(9.5)};
    StreamTranscribeTask stream(makeTask());
    int reports = 0;
    const auto count = [&](const TranscriptionProgress&) -> std::optional<bool> {
        ++reports;
        return std::nullopt;
    };
    stream.run(seconds(10), {}, count);
    const auto second = stream.run(seconds(10), {}, count);
    EXPECT_EQ(second->timings().totalDecodingWindows, 2);
    EXPECT_EQ(second->segments().size(), 1u);
    EXPECT_EQ(reports, 2);
    const std::vector<std::int64_t> tokens{1, 2, 3, 1, 2, 3};
    EXPECT_EQ(stream.compressionRatio(tokens), TextUtilities::compressionRatio(tokens));
}

// A seeker whose word timings leave the first segment with no length.
class CollapsingSeeker : public SegmentSeeker {
  public:
    std::optional<std::vector<TranscriptionSegment>>
    addWordTimestamps(std::vector<TranscriptionSegment> segments, const MultiArray&, const WhisperTokenizer&,
                      std::int64_t, std::int64_t, std::string_view, std::string_view, float,
                      const DecodingOptions&, const TranscriptionTimings&) const override {
        segments.front().end = segments.front().start;
        return segments;
    }
};

TEST_F(TranscribeTaskTest, SegmentsWithoutLengthAfterWordTimingAreDropped) {
    seeker_ = std::make_shared<CollapsingSeeker>();
    DecodingResult pass = spoken(2);
    pass.tokens = {V::timestamp(0), 'a',         V::timestamp(1), V::timestamp(1), 'b',
                   V::timestamp(2), V::endOfText};
    pass.tokenLogProbs.assign(pass.tokens.size(), {});
    pass.cache = DecodingCache{.alignmentWeights = MultiArray({8, 3}, MultiArrayDataType::float16)};
    decoder_->passes = {pass};
    const auto result =
        run(seconds(2.5), DecodingOptions(DecodingOptions::Arguments{.wordTimestamps = true}));
    ASSERT_EQ(result->segments().size(), 1u);
    EXPECT_EQ(result->segments()[0].start, 1);
    EXPECT_EQ(result->timings().totalTimestampAlignmentRuns, 1);
}

TEST_F(TranscribeTaskTest, ASilentWindowIsNotWordTimed) {
    DecodingResult pass = silent();
    pass.cache = DecodingCache{.alignmentWeights = MultiArray({8, 3}, MultiArrayDataType::float16)};
    decoder_->passes = {pass};
    task_ = makeTask();
    int discoveries = 0;
    task_->setSegmentDiscoveryCallback([&](const auto&) { ++discoveries; });
    const auto result =
        task_->run(seconds(5), DecodingOptions(DecodingOptions::Arguments{.wordTimestamps = true}));
    EXPECT_TRUE(result->segments().empty());
    EXPECT_EQ(discoveries, 0);
    EXPECT_EQ(result->timings().totalTimestampAlignmentRuns, 0);
    EXPECT_EQ(result->timings().totalDecodingWindows, 0);
}

} // namespace
} // namespace vocalith
