#include "engine/foundation/HubError.h"
#include "engine/speech/Vocalith.h"
#include "engine/speech/WhisperError.h"
#include "platform/concurrency/CancellationError.h"
#include "platform/concurrency/ManualClock.h"
#include "platform/concurrency/StoppableSleep.h"
#include "platform/http/HttpError.h"
#include "platform/logging/Logger.h"
#include "speech/ondevice/VocalithEngine.h"
#include "speech/ondevice/WhisperTranscriptionService.h"
#include "support/ClockFollowsWaits.h"
#include "support/CraftedVariant.h"
#include "support/Results.h"
#include "support/TempDir.h"
#include "support/ToneFiles.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <future>
#include <gtest/gtest.h>
#include <limits>
#include <mutex>
#include <thread>
#include <tuple>

namespace velnote {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::result;
using Service = WhisperTranscriptionService;

TEST(WhisperSilence, TheBoundaryIsTranscribed) {
    const float at = Service::kSilenceThreshold;
    const float below = std::nextafter(at, 0.0f);
    EXPECT_TRUE(Service::isSilent({}));
    for (const std::size_t n : {1u, 2u, 4u}) {
        EXPECT_FALSE(Service::isSilent(std::vector<float>(n, at))) << n;
        EXPECT_FALSE(Service::isSilent(std::vector<float>(n, -at))) << n;
        EXPECT_TRUE(Service::isSilent(std::vector<float>(n, below))) << n;
    }
}

TEST(WhisperRetry, TransientFailuresAreRetried) {
    using Http = platform::HttpError;
    using Hub = basalith::HubError;
    const auto retried = [](auto error) {
        return Service::shouldRetryWhisperError(std::make_exception_ptr(error));
    };
    EXPECT_FALSE(retried(platform::CancellationError()));
    EXPECT_TRUE(retried(Http(Http::Code::timedOut, "")));
    EXPECT_TRUE(retried(Http(Http::Code::cannotConnectToHost, "")));
    EXPECT_FALSE(retried(Http(Http::Code::badURL, "timed out"))) << "the code decides, not the text";
    EXPECT_FALSE(retried(Http(Http::Code::secureConnectionFailed, "")));
    EXPECT_TRUE(retried(Hub(Hub::Kind::network, "connection refused")));
    EXPECT_FALSE(retried(Hub(Hub::Kind::httpStatus, "404 not found", 404)));
    // A model that could not be fetched is tried again as its fetch's failure would be.
    EXPECT_TRUE(retried(SpeechModelUnavailableError(
        "m", std::make_exception_ptr(Hub(Hub::Kind::network, "connection refused")))));
    EXPECT_FALSE(retried(SpeechModelUnavailableError(
        "m", std::make_exception_ptr(Hub(Hub::Kind::httpStatus, "404 not found", 404)))));
    EXPECT_TRUE(retried(VocalithInitTimeoutError()));
    EXPECT_TRUE(retried(std::runtime_error("The operation TIMED OUT")));
    EXPECT_TRUE(retried(std::runtime_error("Failed to run the ML Program")));
    EXPECT_TRUE(retried(std::runtime_error("Asynchronous prediction failed")));
    EXPECT_FALSE(retried(std::runtime_error("No space left on device")));
    EXPECT_FALSE(Service::shouldRetryWhisperError(std::make_exception_ptr(42)));
}

TEST(WhisperShift, ResultsMoveOnlyForAPositiveOffsetAndAreSanitizedAlways) {
    auto raw = result({{1, 2, " keep "}, {3, 4, "drop"}}, 0.5f);
    raw->modifySegments([](auto& s) {
        s[0].words = std::vector<vocalith::WordTiming>{{" keep ", {}, 1, 2, 1}};
    });
    const TextSanitizer sanitizer = [](std::string_view t) {
        return t == "drop" ? std::string() : "[" + std::string(t) + "]";
    };
    const auto moved = Service::shiftResults({raw}, 20, sanitizer);
    ASSERT_EQ(moved[0]->segments().size(), 1u);
    EXPECT_EQ(moved[0]->segments()[0].start, 21);
    EXPECT_EQ((*moved[0]->segments()[0].words)[0].end, 22);
    EXPECT_EQ((*moved[0]->segments()[0].words)[0].word, " keep ") << "words are not sanitized";
    EXPECT_EQ(moved[0]->segments()[0].text, "[ keep ]");
    EXPECT_EQ(moved[0]->text(), "[ keep drop]");
    EXPECT_EQ(moved[0]->seekTime(), 20.5f);
    EXPECT_EQ(raw->segments()[0].start, 1) << "the input stays";

    const auto still = Service::shiftResults({raw, result({{0, 1, "drop"}})}, 0, sanitizer);
    EXPECT_EQ(still[0]->segments()[0].start, 1);
    EXPECT_EQ(still[0]->seekTime(), 0.5f);
    EXPECT_TRUE(still[1]->segments().empty()) << "a result whose segments all go stays";
    EXPECT_EQ(Service::shiftResults({result({{0, 1, "x"}})}, -10, sanitizer)[0]->segments()[0].start, 0);
}

TEST(WhisperOptions, OneConstantSetPerTrackWithTheLanguage) {
    const auto detect = Service::decodingOptions(std::nullopt);
    EXPECT_TRUE(detect.detectLanguage);
    EXPECT_FALSE(detect.language);
    EXPECT_EQ(detect.temperatureFallbackCount, 3);
    EXPECT_EQ(detect.sampleLength, 224);
    EXPECT_TRUE(detect.skipSpecialTokens);
    EXPECT_EQ(detect.concurrentWorkerCount, 16);
    EXPECT_EQ(detect.chunkingStrategy, vocalith::ChunkingStrategy::vad);
    const auto german = Service::decodingOptions("de");
    EXPECT_FALSE(german.detectLanguage);
    EXPECT_EQ(german.language, "de");
}

// An engine whose answers the test scripts.
struct FakeEngine final : SpeechEngine {
    std::function<std::vector<vocalith::TranscriptionResultPtr>()> answer = [] {
        return std::vector{result({{1, 2, "hello"}}, 0.0f)};
    };
    // Hears each call's sample count before it answers, on the call's thread; may throw or wait.
    std::function<void(std::size_t)> onCall;
    std::atomic<int> calls = 0;
    std::vector<std::size_t> heard; // the sample count of each call; read once the track has ended
    std::mutex heardMutex;          // calls for different stretches may overlap
    std::vector<vocalith::TranscriptionResultPtr> transcribe(const std::vector<float>& samples,
                                                             const vocalith::DecodingOptions&,
                                                             std::stop_token) override {
        ++calls;
        {
            std::lock_guard lock(heardMutex);
            heard.push_back(samples.size());
        }
        if (onCall)
            onCall(samples.size());
        return answer();
    }
};

class WhisperServiceTest : public ::testing::Test {
  protected:
    static constexpr auto kCreationLimit = 120s;

    WhisperServiceTest() {
        fs::create_directories(audio_);
        // The silence lasts a second: long enough to part the chunks around it. The others hold the
        // fake engine's segment (1 s to 2 s).
        for (const auto& [name, seconds, level] : std::vector<std::tuple<std::string, double, double>>{
                 {"mic_0000.wav", 2.5, 0.3}, {"mic_0001.wav", 1.0, 0.0}, {"mic_0002.wav", 2.5, 0.3}})
            testing::ToneFiles::write(audio_ / name, 16000, 1, {{seconds, 440, level}});
    }

    // Chunks mic_<first>.wav ... of `seconds` each, all of one tone.
    std::vector<fs::path> toneChunks(int first, int count, double seconds) const {
        std::vector<fs::path> paths;
        for (int i = first; i < first + count; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "mic_%04d.wav", i);
            paths.push_back(audio_ / name);
            testing::ToneFiles::write(paths.back(), 16000, 1, {{seconds, 440, 0.3}});
        }
        return paths;
    }

    std::unique_ptr<Service> makeService(SpeechModelFetcher fetchModel = {},
                                         StretchBuilder::Limits limits = {}) {
        return std::make_unique<Service>(Service::Dependencies{
            .clock = clock_,
            .timers = timers_,
            .scheduler = scheduler_,
            .makeEngine = [this](const vocalith::VocalithConfig& config,
                                 std::stop_token stop) -> std::shared_ptr<SpeechEngine> {
                {
                    std::lock_guard lock(configsMutex_);
                    configs_.push_back(config);
                }
                if (onCreate)
                    onCreate(config, stop);
                return engine_;
            },
            .cache = std::make_shared<const SpeechResultCache>(dir_.path() / "cache"),
            .downloadBase = downloadBase_,
            // The engine is built right after the fetch, and its limit runs out only when the
            // test holds the creation back (hold()), never on a busy machine's slow thread.
            .fetchModel =
                [this, fetchModel = std::move(fetchModel)](const vocalith::VocalithConfig& config,
                                                           const basalith::ProgressCallback& progress,
                                                           std::stop_token stop) {
                    if (fetchModel)
                        fetchModel(config, progress, stop);
                    std::lock_guard lock(configsMutex_);
                    creationLimit_ = clock_.now() + kCreationLimit;
                },
            .onModelStatus =
                [this](const std::optional<std::string>& status) {
                    std::lock_guard lock(configsMutex_);
                    statuses_.push_back(status);
                },
            .onProgress =
                [this](const std::optional<std::string>& status) {
                    std::lock_guard lock(configsMutex_);
                    progress_.push_back(status);
                },
            .availableMemory = availableMemory_,
            .stretchLimits = limits});
    }

    std::vector<fs::path> chunks(std::initializer_list<const char*> names) const {
        std::vector<fs::path> paths;
        for (const char* name : names)
            paths.push_back(audio_ / name);
        return paths;
    }

    // Runs one track, the clock following what the service waits for (but an engine's creation
    // limit, unless the test holds the creation back).
    TrackWhisperOutput run(Service& service, std::vector<fs::path> paths, const std::string& model = "tiny",
                           std::stop_token stop = {}) {
        const testing::ClockFollowsWaits waits(clock_, [this](platform::Clock::SteadyTime deadline) {
            std::lock_guard lock(configsMutex_);
            return deadline != creationLimit_ || heldLimit_ == creationLimit_;
        });
        return service.loadWhisperOutput({.source = "mic", .chunkPaths = paths}, model, std::nullopt,
                                         sanitizer_, stop);
    }

    // Holds an engine's creation until `released`: only then may its limit run out.
    void hold(const std::shared_future<void>& released) {
        {
            std::lock_guard lock(configsMutex_);
            heldLimit_ = creationLimit_; // creations of a track come one after another
        }
        released.wait();
    }

    std::vector<vocalith::VocalithConfig> configs() {
        std::lock_guard lock(configsMutex_);
        return configs_;
    }

    bool slotIsFree() {
        auto reservation = scheduler_.reserveSlot(ModelExecutionPriority::localSummary);
        if (reservation.wait_for(1s) != std::future_status::ready)
            return false;
        scheduler_.releaseSlot(reservation.get()).wait();
        return true;
    }

    testing::TempDir dir_;
    fs::path audio_ = dir_.path() / "S" / "audio";
    platform::ManualClock clock_;
    platform::TimerScheduler timers_{clock_};
    ModelExecutionScheduler scheduler_{clock_};
    std::shared_ptr<FakeEngine> engine_ = std::make_shared<FakeEngine>();
    std::mutex configsMutex_;
    std::vector<vocalith::VocalithConfig> configs_; // written by creation threads, read after
    platform::Clock::SteadyTime creationLimit_;     // of the latest creation
    platform::Clock::SteadyTime heldLimit_;         // of the latest creation the test holds back
    std::vector<std::optional<std::string>> statuses_;
    std::vector<std::optional<std::string>> progress_;
    std::function<void(const vocalith::VocalithConfig&, std::stop_token)> onCreate;
    std::optional<fs::path> downloadBase_;
    std::function<std::optional<std::uint64_t>()> availableMemory_;
    TextSanitizer sanitizer_ = [](std::string_view t) { return "<" + std::string(t) + ">"; };
    platform::LogCapture log_;
};

// Silent chunks are skipped; the stretches around them are heard together in one engine call (half
// a second apart), cached raw under the joined stretch, and moved to each chunk's place.
TEST_F(WhisperServiceTest, ChunksAreTranscribedCachedAndMovedToTheirPlace) {
    // 1 s into the first chunk, and 1 s into the third, which starts 3 s into the joined audio.
    engine_->answer = [] { return std::vector{result({{1, 2, "hello"}, {4, 5, "hello"}}, 0.0f)}; };
    auto service = makeService();
    const auto output = run(*service, chunks({"mic_0000.wav", "mic_0001.wav", "mic_0002.wav"}));
    ASSERT_EQ(output.results.size(), 1u);
    const auto& segments = output.results[0]->segments();
    ASSERT_EQ(segments.size(), 2u);
    EXPECT_EQ(segments[0].start, 1);
    EXPECT_EQ(segments[1].start, 21);
    EXPECT_EQ(segments[1].end, 22);
    EXPECT_EQ(segments[1].text, "<hello>");
    EXPECT_EQ(engine_->heard, std::vector<std::size_t>{88000});
    EXPECT_TRUE(slotIsFree());
    EXPECT_TRUE(log_.contains("whisper decode model=tiny language=auto detectLanguage=true"));
    const auto made = configs();
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(made[0].model, "tiny");
    EXPECT_EQ(made[0].load, true);
    EXPECT_TRUE(made[0].download);
    EXPECT_FALSE(made[0].verbose);

    const SpeechResultCache cache(dir_.path() / "cache");
    EXPECT_FALSE(cache.loadCachedJson(audio_ / "mic_0001.wav", "tiny", std::nullopt));
    const auto stored = cache.loadCachedResults<vocalith::TranscriptionResult>(
        SpeechResultCache::stretchKey(audio_ / "mic_0000.wav", audio_ / "mic_0002.wav"), "tiny",
        std::nullopt);
    ASSERT_TRUE(stored);
    EXPECT_EQ((*stored)[0].segments()[1].start, 4) << "stored before the shift";
    EXPECT_EQ((*stored)[0].segments()[1].text, "hello") << "and before the sanitizer";

    // Again: from the cache, with the sanitizer of this run.
    sanitizer_ = [](std::string_view t) { return t == "hello" ? std::string() : std::string(t); };
    const auto again = run(*service, chunks({"mic_0000.wav", "mic_0002.wav"}));
    EXPECT_EQ(engine_->calls, 1);
    ASSERT_EQ(again.results.size(), 1u);
    EXPECT_TRUE(again.results[0]->segments().empty());
    EXPECT_TRUE(log_.contains("chunk cache hit: mic_0000.through_mic_0002.wav"));
    EXPECT_EQ(configs().size(), 1u) << "the engine is kept for the same model";
}

// Consecutive chunks are heard as one piece of audio; its times go back onto each chunk's place, held
// inside the audio.
TEST_F(WhisperServiceTest, ConsecutiveChunksAreHeardTogether) {
    const auto paths = toneChunks(0, 3, 0.5);
    // 0.7 s of the joined audio lies 0.2 s into the second chunk; 1.9 s lies past the end.
    engine_->answer = [] { return std::vector{result({{0.2f, 0.7f, "across"}, {1.2f, 1.9f, "after"}})}; };
    auto service = makeService();
    const auto output = run(*service, paths);
    EXPECT_EQ(engine_->heard, std::vector<std::size_t>{24000});
    ASSERT_EQ(output.results.size(), 1u);
    const auto& segments = output.results[0]->segments();
    ASSERT_EQ(segments.size(), 2u);
    EXPECT_FLOAT_EQ(segments[0].start, 0.2f);
    EXPECT_FLOAT_EQ(segments[0].end, 10.2f);
    EXPECT_FLOAT_EQ(segments[1].start, 20.2f);
    EXPECT_FLOAT_EQ(segments[1].end, 20.5f) << "no segment ends after its audio";
    EXPECT_TRUE(SpeechResultCache(dir_.path() / "cache")
                    .loadCachedJson(SpeechResultCache::stretchKey(paths[0], paths[2]), "tiny", std::nullopt));

    // Two thousand tiny chunks would cost a model pass each: they are one stretch too.
    engine_->heard.clear();
    run(*service, toneChunks(100, 200, 0.1));
    EXPECT_EQ(engine_->heard, std::vector<std::size_t>{320000});
}

// Speech the first pass of a stretch left without a word is heard again on its own; the track and
// the cache get it in its place.
TEST_F(WhisperServiceTest, SpeechAPassSkippedIsHeardAgainAndCached) {
    const auto paths = toneChunks(0, 1, 8);
    const auto timed = [](float start, float end, const char* text) {
        auto segment = testing::engineSegment({start, end, text});
        segment.words = std::vector{vocalith::WordTiming{.word = text, .start = start, .end = end}};
        return std::make_shared<vocalith::TranscriptionResult>(text, std::vector{segment}, "en",
                                                               vocalith::TranscriptionTimings{});
    };
    engine_->answer = [&] {
        return std::vector{engine_->heard.back() == 128000 ? timed(6, 8, "late") : timed(1, 2, "early")};
    };
    const auto texts = [](const TrackWhisperOutput& output) {
        std::vector<std::pair<std::string, float>> lines;
        for (const auto& result : output.results)
            for (const auto& segment : result->segments())
                lines.emplace_back(segment.text, segment.start);
        return lines;
    };
    const std::vector<std::pair<std::string, float>> expected{{"<early>", 1.0f}, {"<late>", 6.0f}};
    EXPECT_EQ(texts(run(*makeService(), paths)), expected);
    EXPECT_EQ(engine_->heard, (std::vector<std::size_t>{128000, 96000}));
    EXPECT_EQ(texts(run(*makeService(), paths)), expected);
    EXPECT_EQ(engine_->calls, 2) << "the second run came from the cache";
}

// A track that stops half-way (here: an engine failure) keeps the stretches it finished before the
// failing one; the next run transcribes only the rest. The stretches are told apart by length.
TEST_F(WhisperServiceTest, ARestartTranscribesOnlyTheStretchesNotYetCached) {
    std::vector<fs::path> paths;
    // Missing chunks part the stretches: 0-1 (1 s), 3-4 (0.8 s), 6-7 (1 s).
    for (const auto& [first, seconds] : std::vector<std::pair<int, double>>{{0, 0.5}, {3, 0.4}, {6, 0.5}})
        for (const auto& path : toneChunks(first, 2, seconds))
            paths.push_back(path);
    engine_->answer = [] { return std::vector{result({{0.1f, 0.2f, "x"}})}; };
    engine_->onCall = [](std::size_t samples) {
        if (samples == 12800)
            throw std::runtime_error("the device is gone");
    };
    const StretchBuilder::Limits limits{.maxSeconds = 1.2, .cutSearchSeconds = 1};
    EXPECT_THROW(run(*makeService({}, limits), paths), std::runtime_error);
    // The last stretch may have started beside the failing one; it is not kept.
    const auto& heard = engine_->heard;
    const auto heardBefore = heard.size();
    EXPECT_EQ(std::count(heard.begin(), heard.end(), 12800), 1);
    EXPECT_GE(std::count(heard.begin(), heard.end(), 16000), 1);

    engine_->onCall = {};
    const auto output = run(*makeService({}, limits), paths);
    std::vector again(engine_->heard.begin() + static_cast<std::ptrdiff_t>(heardBefore),
                      engine_->heard.end());
    std::sort(again.begin(), again.end());
    EXPECT_EQ(again, (std::vector<std::size_t>{12800, 16000})) << "0-1 came from the cache";
    std::vector<float> starts;
    for (const auto& result : output.results)
        starts.push_back(result->segments()[0].start);
    EXPECT_EQ(starts, (std::vector<float>{0.1f, 30.1f, 60.1f}));
    std::lock_guard lock(configsMutex_);
    EXPECT_EQ(progress_.back(), std::nullopt);
    EXPECT_NE(std::find(progress_.begin(), progress_.end(), "transcribing chunk 3 / 6"), progress_.end());
}

// A sparse track (a mostly listening microphone's chunks, every other one left out) is a stretch for
// each chunk: each stretch tells the place of the chunk it starts at.
TEST_F(WhisperServiceTest, EachStretchOfASparseTrackTellsItsPlace) {
    std::vector<fs::path> paths;
    for (const int number : {0, 2, 4, 6})
        paths.push_back(toneChunks(number, 1, 0.5).front());
    engine_->answer = [] { return std::vector{result({{0.1f, 0.2f, "x"}})}; };
    run(*makeService({}, {.maxSeconds = 0.6, .cutSearchSeconds = 0.5}), paths);
    EXPECT_EQ(engine_->heard.size(), 4u);
    std::lock_guard lock(configsMutex_);
    EXPECT_EQ(progress_, (std::vector<std::optional<std::string>>{
                             "transcribing chunk 1 / 4", "transcribing chunk 2 / 4",
                             "transcribing chunk 3 / 4", "transcribing chunk 4 / 4", std::nullopt}));
}

// The next stretch's call starts while the one ahead still runs, so its windows fill the engine
// beside the last windows ahead instead of after them; the results still come in track order.
TEST_F(WhisperServiceTest, TheNextStretchStartsBeforeTheOneAheadEnds) {
    std::mutex mutex;
    std::condition_variable started;
    int calls = 0;
    bool overlapped = false;
    engine_->onCall = [&](std::size_t) {
        std::unique_lock lock(mutex);
        const bool first = ++calls == 1;
        started.notify_all();
        if (first)
            overlapped = started.wait_for(lock, 30s, [&] { return calls >= 2; });
    };
    engine_->answer = [] { return std::vector{result({{0.1f, 0.2f, "x"}})}; };
    const StretchBuilder::Limits limits{.maxSeconds = 1, .cutSearchSeconds = 1};
    const auto output = run(*makeService({}, limits), toneChunks(0, 4, 0.5));
    EXPECT_TRUE(overlapped);
    std::vector<float> starts;
    for (const auto& result : output.results)
        starts.push_back(result->segments()[0].start);
    EXPECT_EQ(starts, (std::vector<float>{0.1f, 20.1f}));
}

// A result the cache cannot store (a score that is not a number) still reaches the transcript.
TEST_F(WhisperServiceTest, AResultTheCacheCannotEncodeKeepsTheTrack) {
    engine_->answer = [] {
        auto segment = testing::engineSegment({1, 2, "hello"});
        segment.avgLogprob = std::numeric_limits<float>::quiet_NaN();
        return std::vector{std::make_shared<vocalith::TranscriptionResult>(
            "hello", std::vector{segment}, "en", vocalith::TranscriptionTimings{}, 0.0f)};
    };
    auto service = makeService();
    const auto output = run(*service, chunks({"mic_0000.wav"}));
    ASSERT_EQ(output.results.size(), 1u);
    EXPECT_EQ(output.results[0]->segments()[0].text, "<hello>");
    EXPECT_TRUE(log_.contains("WhisperTranscriptionService: failed to encode cache for mic_0000.wav: "));
    EXPECT_FALSE(SpeechResultCache(dir_.path() / "cache")
                     .loadCachedJson(audio_ / "mic_0000.wav", "tiny", std::nullopt));
    EXPECT_TRUE(slotIsFree());
}

TEST_F(WhisperServiceTest, TransientEngineFailuresAreRetriedOthersAreNot) {
    auto service = makeService();
    int failures = 2;
    engine_->answer = [&] {
        if (failures-- > 0)
            throw std::runtime_error("Request TIMED OUT");
        return std::vector{result({{1, 2, "x"}})};
    };
    EXPECT_EQ(run(*service, chunks({"mic_0000.wav"})).results.size(), 1u);
    EXPECT_EQ(engine_->calls, 3);
    EXPECT_TRUE(log_.contains("whisper retry attempt=2 error=Request TIMED OUT"));

    engine_->answer = []() -> std::vector<vocalith::TranscriptionResultPtr> {
        throw platform::HttpError(platform::HttpError::Code::badURL, "timed out");
    };
    EXPECT_THROW(run(*service, chunks({"mic_0002.wav"})), platform::HttpError);
    EXPECT_EQ(engine_->calls, 4);
    EXPECT_TRUE(slotIsFree());
}

TEST_F(WhisperServiceTest, AFailingNewModelKeepsTheLoadedOne) {
    auto service = makeService();
    run(*service, chunks({"mic_0000.wav"}), "A");
    onCreate = [](const vocalith::VocalithConfig& config, std::stop_token) {
        if (config.model == "B")
            throw std::runtime_error("model B is damaged");
    };
    EXPECT_THROW(run(*service, chunks({"mic_0000.wav"}), "B"), std::runtime_error);
    EXPECT_EQ(service->loadedModel(), "A");
    onCreate = nullptr;
    run(*service, chunks({"mic_0000.wav"}), "B");
    EXPECT_EQ(service->loadedModel(), "B");
}

// A creation that hangs costs three limits and the two waits, then frees the slot at once; what
// it makes later is thrown away.
TEST_F(WhisperServiceTest, AHungCreationTimesOutAndFreesTheSlot) {
    auto service = makeService();
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    onCreate = [this, released](const vocalith::VocalithConfig&, std::stop_token) { hold(released); };
    const auto started = clock_.now();
    try {
        run(*service, chunks({"mic_0000.wav"}));
        FAIL() << "no time-out";
    } catch (const VocalithInitTimeoutError& error) {
        EXPECT_STREQ(error.what(), "Vocalith initialization timed out (GPU/Metal not ready)");
    }
    EXPECT_GE(clock_.now() - started, 3 * kCreationLimit + 3s);
    EXPECT_TRUE(slotIsFree());
    release.set_value();
    EXPECT_EQ(service->loadedModel(), std::nullopt);
    EXPECT_EQ(configs().size(), 3u);
}

// A first model download takes far longer than the creation limit: it runs before the limit
// starts, reporting its progress, and the engine is made once the model is there.
TEST_F(WhisperServiceTest, AModelIsObtainedBeforeTheCreationLimitStarts) {
    auto service = makeService([this](const vocalith::VocalithConfig& config,
                                      const basalith::ProgressCallback& progress, std::stop_token) {
        EXPECT_EQ(config.model, "tiny");
        EXPECT_TRUE(configs().empty()) << "the model comes before the engine";
        basalith::DownloadProgress state{.completedFiles = 0,
                                         .totalFiles = 2,
                                         .currentFile = "config.json",
                                         .currentFileBytes = 2'000'000,
                                         .currentFileTotalBytes = 2'000'000};
        progress(state);
        state.completedFiles = 1;
        state.currentFile = "model.safetensors";
        state.currentFileBytes = 140'000'000;
        state.currentFileTotalBytes = 290'403'936;
        progress(state);
        platform::sleepUntil(clock_, clock_.now() + 600s, {});
        state.stage = basalith::DownloadProgress::Stage::converting;
        state.completedTensors = 12;
        state.totalTensors = 400;
        progress(state);
    });
    EXPECT_EQ(run(*service, chunks({"mic_0000.wav"})).results.size(), 1u);
    EXPECT_EQ(configs().size(), 1u);
    std::lock_guard lock(configsMutex_);
    EXPECT_EQ(statuses_,
              (std::vector<std::optional<std::string>>{
                  "Downloading speech model: 2 MB of 154 MB", "Downloading speech model: 142 MB of 154 MB",
                  "Preparing speech model: 12 of 400 tensors", std::nullopt}))
        << "the whole download counts, each file once, against the model's published size";
    EXPECT_EQ(service->modelStatus(), std::nullopt);
}

// A model that is neither on disk nor to be fetched fails the track with a text the user can act
// on, naming the model; the fetch's own error, with the hub's address, goes to the log. Only an
// unreachable hub reads as a missing connection, and of these only it is tried again.
TEST_F(WhisperServiceTest, AModelThatCannotBeFetchedIsNamedWithoutTheHubsAddress) {
    using Hub = basalith::HubError;
    const auto failing = [](auto error) -> SpeechModelFetcher {
        return [error](const vocalith::VocalithConfig&, const basalith::ProgressCallback&, std::stop_token) {
            throw error;
        };
    };
    const SpeechModelFetcher unreachable = [this](const vocalith::VocalithConfig& config,
                                                  const basalith::ProgressCallback& progress,
                                                  std::stop_token stop) {
        auto offline = config;
        offline.modelEndpoint = "http://127.0.0.1:1"; // nothing listens on port 1
        offline.downloadBase = dir_.path() / "hub";   // no model in it
        vocalithModelFetcher()(offline, progress, stop);
    };
    const std::string diskFull = "Not enough free disk space for openai_whisper-medium: it needs 3059 MB, "
                                 "and 12 MB are free";
    const struct {
        const char* name;
        SpeechModelFetcher fetch;
        std::string message;
        std::string logged;
        int attempts;
    } cases[] = {
        {"no hub to reach", unreachable,
         "The speech model \"medium\" is not on this computer and could not be downloaded: there is no "
         "connection to the model hub. Connect to the internet and retry, or download the model in Model "
         "Management.",
         "http://127.0.0.1:1/api/models/openai/whisper-medium", 3},
        {"a server error", failing(Hub(Hub::Kind::httpStatus, "HTTP 503 for https://hub.test/x", 503)),
         "Failed to download medium: HTTP 503", "HTTP 503 for https://hub.test/x", 1},
        {"a full disk", failing(vocalith::WhisperError::modelsUnavailable(diskFull)),
         "Failed to download medium: " + diskFull, diskFull, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::atomic<int> attempts = 0;
        auto service = makeService([&](const vocalith::VocalithConfig& config,
                                       const basalith::ProgressCallback& progress, std::stop_token stop) {
            ++attempts;
            c.fetch(config, progress, stop);
        });
        try {
            run(*service, chunks({"mic_0000.wav"}), "medium");
            ADD_FAILURE() << "nothing thrown";
        } catch (const SpeechModelUnavailableError& error) {
            EXPECT_EQ(error.what(), c.message);
        }
        EXPECT_EQ(attempts, c.attempts);
        const auto records = log_.records();
        EXPECT_TRUE(std::any_of(records.begin(), records.end(), [&](const platform::LogRecord& record) {
            return record.message.starts_with("speech model medium could not be obtained: ") &&
                   record.message.find(c.logged) != std::string::npos;
        })) << c.logged;
        EXPECT_TRUE(configs().empty()) << "no engine is made without its model";
        EXPECT_TRUE(slotIsFree());
    }
}

// A model whose folder and working memory need more than the system can give is refused before
// any engine is made, with both figures; the refusal holds nothing, so a later track with memory
// freed loads it.
TEST_F(WhisperServiceTest, AModelTooLargeForTheFreeMemoryIsRefusedUntilItFits) {
    downloadBase_ = dir_.path() / "hub";
    vocalith::testing::CraftedVariant().write(*downloadBase_ / "models" /
                                              vocalith::Vocalith::kDefaultModelRepo / "openai_whisper-tiny");
    std::atomic<std::uint64_t> available = 100 << 20;
    availableMemory_ = [&available] { return std::optional<std::uint64_t>(available); };
    auto service = makeService();
    const auto input = toneChunks(0, 1, 2.0);
    try {
        run(*service, input);
        ADD_FAILURE() << "nothing thrown";
    } catch (const SpeechModelNeedsMoreMemoryError& error) {
        const std::string text = error.what();
        EXPECT_TRUE(text.starts_with("The speech model \"tiny\" needs about ")) << text;
        EXPECT_NE(text.find(" MB of memory, and 100 MB are free. "), std::string::npos) << text;
    }
    EXPECT_TRUE(configs().empty());
    EXPECT_TRUE(slotIsFree());

    available = std::uint64_t{64} << 30;
    EXPECT_FALSE(run(*service, input).results.empty());
    EXPECT_EQ(configs().size(), 1u);
}

// The engine goes once it has gone unused for 300 s, also when chunks used it after its hand-out.
TEST_F(WhisperServiceTest, TheEngineIsDroppedAfterThreeHundredSecondsUnused) {
    auto service = makeService();
    engine_->answer = [this] {
        clock_.advance(100s);
        return std::vector{result({{1, 2, "x"}})};
    };
    auto done = std::async(std::launch::async, [&] {
        return service->loadWhisperOutput({.source = "mic", .chunkPaths = chunks({"mic_0000.wav"})}, "tiny",
                                          std::nullopt, sanitizer_, {});
    });
    done.get(); // handed out at t, last used at t + 100 s
    clock_.advance(200s);
    EXPECT_EQ(service->loadedModel(), "tiny") << "only 200 s unused";
    clock_.advance(99s);
    EXPECT_EQ(service->loadedModel(), "tiny");
    clock_.advance(1s);
    EXPECT_EQ(service->loadedModel(), std::nullopt);
    EXPECT_TRUE(log_.contains("Vocalith model unloaded after 300s idle"));
}

// A stretch that takes longer than the delay keeps its engine: the next track finds it loaded.
TEST_F(WhisperServiceTest, AnEngineInUseIsNotDropped) {
    auto service = makeService();
    engine_->answer = [this] {
        clock_.advance(400s);
        return std::vector{result({{1, 2, "x"}})};
    };
    auto done = std::async(std::launch::async, [&] {
        return service->loadWhisperOutput({.source = "mic", .chunkPaths = chunks({"mic_0000.wav"})}, "tiny",
                                          std::nullopt, sanitizer_, {});
    });
    done.get();
    EXPECT_EQ(service->loadedModel(), "tiny");
    EXPECT_FALSE(log_.contains("Vocalith model unloaded"));
    clock_.advance(299s);
    EXPECT_EQ(service->loadedModel(), "tiny");
    clock_.advance(1s);
    EXPECT_EQ(service->loadedModel(), std::nullopt) << "300 s after its last use";
}

TEST_F(WhisperServiceTest, CancellationAndUnreadableChunksEndTheTrackAndFreeTheSlot) {
    auto service = makeService();
    std::stop_source stop;
    stop.request_stop();
    EXPECT_THROW(run(*service, chunks({"mic_0000.wav"}), "tiny", stop.get_token()),
                 platform::CancellationError);
    EXPECT_TRUE(slotIsFree());

    run(*service, chunks({"mic_0000.wav"})); // now cached
    fs::remove(audio_ / "mic_0000.wav");
    EXPECT_ANY_THROW(run(*service, chunks({"mic_0000.wav"})));
    EXPECT_TRUE(slotIsFree());
    EXPECT_TRUE(run(*service, {}).results.empty());
}

} // namespace
} // namespace velnote
