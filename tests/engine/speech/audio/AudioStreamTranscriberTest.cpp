#include "engine/speech/audio/AudioStreamTranscriber.h"

#include "engine/speech/WhisperError.h"
#include "platform/concurrency/ManualClock.h"
#include "platform/logging/support/LogLines.h"
#include "support/FakeStreamTranscription.h"

#include <algorithm>
#include <atomic>
#include <gtest/gtest.h>
#include <thread>

namespace vocalith {
namespace {

using basalith::testing::LogLines;
using testing::endsOf;
using testing::FakeAudioProcessing;
using testing::FakeTranscriptionTask;
using testing::positions;
using testing::segmentsEndingAt;
using testing::waitFor;
using State = AudioStreamTranscriber::State;

class AudioStreamTranscriberTest : public ::testing::Test {
  protected:
    void make(bool useVAD = false, std::shared_ptr<AudioProcessing> audio = nullptr,
              velnote::platform::Clock* pace = nullptr) {
        transcriber = std::make_unique<AudioStreamTranscriber>(
            task, audio ? audio : processor, DecodingOptions(), 2, 0.3f, 20, useVAD,
            [this](const State&, const State& now) {
                std::lock_guard lock(mutex);
                states.push_back(now);
            },
            pace);
    }

    // Runs the start on a thread of its own, as an application would, and waits for the capture.
    void start() {
        const int before = processor->starts();
        finished = false;
        loop = std::jthread([this] {
            try {
                transcriber->startStreamTranscription();
            } catch (...) {
                startError = std::current_exception();
            }
            finished = true;
        });
        ASSERT_TRUE(waitFor([&] { return processor->starts() > before || finished; }));
    }

    void stop() {
        transcriber->stopStreamTranscription();
        loop.join();
    }

    // One check of a loop paced by `clock`: once the loop waits for it, the clock moves on, and the
    // check (with any pass it starts) is over when the loop waits again.
    void check() {
        ASSERT_TRUE(waitFor([this] { return loopWaits(); }));
        clock.advanceToNextWait();
        ASSERT_TRUE(waitFor([this] { return loopWaits(); }));
    }
    bool loopWaits() const {
        const auto next = clock.nextWait();
        return next && *next > clock.now();
    }

    bool sawState(const std::function<bool(const State&)>& test) {
        std::lock_guard lock(mutex);
        return std::any_of(states.begin(), states.end(), test);
    }

    std::shared_ptr<FakeAudioProcessing> processor = std::make_shared<FakeAudioProcessing>();
    std::shared_ptr<FakeTranscriptionTask> task = std::make_shared<FakeTranscriptionTask>();
    std::unique_ptr<AudioStreamTranscriber> transcriber;
    velnote::platform::ManualClock clock;
    std::mutex mutex;
    std::vector<State> states;
    std::exception_ptr startError;
    std::atomic<bool> finished{false};
    std::jthread loop;
};

// Each pass transcribes everything from the end of the confirmed text; all but the newest two
// segments are confirmed, and only once.
TEST_F(AudioStreamTranscriberTest, ConfirmsAllButTheNewestSegments) {
    task->script = {
        segmentsEndingAt({1, 2, 3, 4, 5}), // 1-3 confirmed, 4-5 open
        segmentsEndingAt({4, 5, 6, 7}),    // 4-5 confirmed, 6-7 open
        segmentsEndingAt({4, 5, 6}),       // 4 ends before the confirmed end: nothing confirmed
        segmentsEndingAt({6}),             // no more than two: all open
    };
    const std::vector<std::vector<float>> open{{4, 5}, {6, 7}, {5, 6}, {6}};
    make();
    start();
    for (std::size_t pass = 0; pass < open.size(); ++pass) {
        processor->add(1.2, 0.5f);
        ASSERT_TRUE(waitFor([&] { return endsOf(transcriber->state().unconfirmedSegments) == open[pass]; }))
            << "pass " << pass + 1;
    }
    stop();
    const State state = transcriber->state();
    EXPECT_FALSE(state.isRecording);
    EXPECT_EQ(endsOf(state.confirmedSegments), (std::vector<float>{1, 2, 3, 4, 5}));
    EXPECT_EQ(state.lastConfirmedSegmentEndSeconds, 5.0f);
    EXPECT_EQ(task->clipStarts(), (std::vector<float>{0, 3, 5, 5}));
    EXPECT_EQ(task->sampleCounts(), (std::vector<std::size_t>{19200, 38400, 57600, 76800}));
    EXPECT_EQ(state.lastBufferSize, 76800);
    EXPECT_EQ(processor->stops(), 1);
    EXPECT_FALSE(state.bufferEnergy.empty());
}

// Ten checks a second each copied all the audio recorded so far; now a check copies only what came
// since the one before, and every pass still gets all of it.
TEST_F(AudioStreamTranscriberTest, EachCheckCopiesOnlyTheAudioAddedSinceTheLastOne) {
    task->script = {segmentsEndingAt({1, 2, 3}), segmentsEndingAt({2, 3, 4}), segmentsEndingAt({3, 4, 5})};
    make(/*useVAD=*/false, nullptr, &clock);
    start();
    for (int step = 0; step < 12; ++step) {
        processor->add(0.3, 0.5f);
        check();
    }
    stop();
    EXPECT_EQ(task->sampleCounts(), (std::vector<std::size_t>{19200, 38400, 57600}));
    const auto audios = task->audios();
    for (std::size_t pass = 0; pass < audios.size(); ++pass)
        EXPECT_EQ(audios[pass], positions(0, audios[pass].size())) << "pass " << pass + 1;
    EXPECT_EQ(processor->copiedSamples(), 57600u);
    const State state = transcriber->state();
    EXPECT_EQ(endsOf(state.confirmedSegments), (std::vector<float>{1, 2, 3}));
    EXPECT_EQ(endsOf(state.unconfirmedSegments), (std::vector<float>{4, 5}));
    EXPECT_EQ(task->clipStarts(), (std::vector<float>{0, 1, 2}));
    EXPECT_EQ(state.lastBufferSize, 57600);
}

// The processor's own store, fed by the test instead of a capture.
class HandFedProcessor : public AudioProcessor {
  public:
    void feed(double seconds) {
        for (int buffer = 0; buffer < static_cast<int>(std::lround(seconds * 10)); ++buffer) {
            processBuffer(positions(fed_, 1600));
            fed_ += 1600;
        }
    }
    void startRecordingLive(std::optional<DeviceID>, AudioBufferCallback callback) override {
        setAudioBufferCallback(std::move(callback));
    }
    void stopRecording() override { setAudioBufferCallback({}); }

  private:
    std::size_t fed_ = 0;
};

// A pass transcribes the store as it stands, also when it was purged since the last check: by part
// of what the loop holds, or past all of it.
TEST_F(AudioStreamTranscriberTest, APurgedStoreIsTranscribedAsItStands) {
    auto fed = std::make_shared<HandFedProcessor>();
    make(/*useVAD=*/false, fed, &clock);
    loop = std::jthread([this] { transcriber->startStreamTranscription(); });
    ASSERT_TRUE(waitFor([this] { return loopWaits(); }));
    fed->feed(1.2);
    check();
    fed->purgeAudioSamples(8000);
    fed->feed(2.5);
    check();
    fed->feed(1.0);
    fed->purgeAudioSamples(1600);
    fed->feed(4.0);
    check();
    const auto audios = task->audios();
    stop();
    ASSERT_EQ(audios.size(), 3u);
    EXPECT_EQ(audios[0], positions(0, 19200));
    EXPECT_EQ(audios[1], positions(11200, 48000));
    EXPECT_EQ(audios[2], positions(73600, 65600));
    EXPECT_EQ(audios[2], fed->audioSamples());
}

TEST_F(AudioStreamTranscriberTest, WaitsForASecondOfNewAudioWithVoiceInIt) {
    make(/*useVAD=*/true);
    start();
    processor->add(0.8, 0.1f); // not above a second: no pass
    ASSERT_TRUE(waitFor([&] { return transcriber->state().currentText == "Waiting for speech..."; }));
    LogLines log;
    processor->add(0.7, 0.1f); // 1.5 s, all of it quiet
    // Once the loop says so, it has looked at the quiet 1.5 s and let them pass.
    ASSERT_TRUE(waitFor([&] {
        const auto lines = log.lines();
        return std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
            return line.find("No voice detected, skipping transcribe") != std::string::npos;
        });
    }));
    EXPECT_EQ(task->calls(), 0u);
    EXPECT_EQ(transcriber->state().lastBufferSize, 0);
    // 3.5 s: of the newest 35 energies the first 25 are examined, and the last 10 of those are loud.
    processor->add(2.0, 0.9f);
    ASSERT_TRUE(waitFor([&] { return task->calls() == 1; }));
    EXPECT_EQ(task->sampleCounts().front(), 56000u); // the skipped audio is transcribed too
    stop();
}

// The loop reads the audio, then decides on a pass: a stop that comes in between (here from the
// audio processor itself, once a second of audio is there) starts none.
TEST_F(AudioStreamTranscriberTest, AStopWhileTheAudioIsReadStartsNoPass) {
    processor->onRead = [this](std::size_t count) {
        if (count > 16000)
            transcriber->stopStreamTranscription();
    };
    make();
    start();
    processor->add(1.2, 0.5f);
    ASSERT_TRUE(waitFor([&] { return finished.load(); }));
    loop.join();
    EXPECT_EQ(task->calls(), 0u);
    EXPECT_FALSE(transcriber->state().isRecording);
}

// A second start while recording returns at once and changes nothing.
TEST_F(AudioStreamTranscriberTest, SecondStartReturnsAtOnce) {
    make();
    start();
    transcriber->startStreamTranscription();
    EXPECT_EQ(processor->starts(), 1);
    EXPECT_TRUE(transcriber->state().isRecording);
    stop();
}

// A failing pass once left the capture running with isRecording set, so every later start
// returned at once: now the capture stops and a later start records again.
TEST_F(AudioStreamTranscriberTest, AFailedPassStopsTheCaptureAndALaterStartWorks) {
    task->failAt = {1};
    task->script = {segmentsEndingAt({1, 2, 3})};
    make();
    start();
    LogLines log(basalith::Logging::LogLevel::error);
    processor->add(1.2, 0.5f);
    ASSERT_TRUE(waitFor([&] { return finished.load(); }));
    loop.join();
    EXPECT_EQ(startError, nullptr);
    EXPECT_TRUE(log.contains("Error: The decoder failed"));
    EXPECT_FALSE(transcriber->state().isRecording);
    EXPECT_EQ(processor->stops(), 1);

    start();
    EXPECT_EQ(processor->starts(), 2);
    EXPECT_TRUE(transcriber->state().isRecording);
    processor->add(1.2, 0.5f);
    ASSERT_TRUE(waitFor([&] {
        return endsOf(transcriber->state().unconfirmedSegments) == std::vector<float>{2, 3};
    }));
    EXPECT_EQ(task->clipStarts().back(), 0.0f); // a fresh state: from the start of the new audio
    stop();
}

// A start right after a stop, while the stopped run's pass still decodes: that pass heard the old
// audio and its loop belongs to the old run. Its segments once landed in the new run's state, and
// its loop went on beside the new one, without pausing between looks.
TEST_F(AudioStreamTranscriberTest, ARestartWhileAPassRunsLeavesThatPassOut) {
    std::atomic<bool> inPass{false};
    std::atomic<bool> release{false};
    task->onPass = [&](std::size_t pass) {
        if (pass == 1) {
            inPass = true;
            waitFor([&] { return release.load(); });
        }
    };
    task->script = {segmentsEndingAt({1, 2, 3})};
    make();
    start();
    processor->add(1.2, 0.5f);
    ASSERT_TRUE(waitFor([&] { return inPass.load(); }));
    transcriber->stopStreamTranscription();
    std::jthread second([&] { transcriber->startStreamTranscription(); });
    ASSERT_TRUE(waitFor([&] { return processor->starts() == 2; }));
    release = true;

    EXPECT_TRUE(waitFor([&] { return finished.load(); })) << "the old loop went on";
    const State state = transcriber->state();
    EXPECT_TRUE(state.isRecording);
    EXPECT_TRUE(state.confirmedSegments.empty());
    EXPECT_TRUE(state.unconfirmedSegments.empty());
    EXPECT_EQ(state.lastConfirmedSegmentEndSeconds, 0.0f);
    transcriber->stopStreamTranscription();
    second.join();
    loop.join();
    EXPECT_EQ(task->calls(), 1u);
}

TEST_F(AudioStreamTranscriberTest, ACaptureThatCannotStartLeavesItStopped) {
    processor->failStart = true;
    make();
    start();
    loop.join();
    ASSERT_NE(startError, nullptr);
    EXPECT_THROW(std::rethrow_exception(startError), WhisperError);
    EXPECT_FALSE(transcriber->state().isRecording);

    processor->failStart = false;
    start();
    EXPECT_TRUE(transcriber->state().isRecording);
    stop();
}

TEST_F(AudioStreamTranscriberTest, ShorterProgressTextKeepsTheEarlierAttempt) {
    auto report = [](std::string text, double fallbacks) {
        TranscriptionProgress progress;
        progress.text = std::move(text);
        progress.timings.totalDecodingFallbacks = fallbacks;
        return progress;
    };
    task->progress = {report("hello world", 0), report("hi", 0), report("hello there", 0), report("hey", 1)};
    task->script = {segmentsEndingAt({1})};
    make();
    LogLines log(basalith::Logging::LogLevel::info);
    start();
    // The first attempt is measured against the waiting text: audio added before the loop's
    // first look would skip it.
    ASSERT_TRUE(waitFor([&] { return transcriber->state().currentText == "Waiting for speech..."; }));
    processor->add(1.2, 0.5f);
    ASSERT_TRUE(
        waitFor([&] { return task->calls() == 1 && !transcriber->state().unconfirmedSegments.empty(); }));
    stop();
    // "hi" is shorter than "hello world" with no new fallback: the longer attempt is kept (as the
    // waiting text was when "hello world" came).
    const std::vector<std::string> kept{"Waiting for speech...", "hello world"};
    EXPECT_TRUE(sawState([&](const State& s) { return s.unconfirmedText == kept; }));
    // "hey" comes with a new fallback: logged, not kept.
    EXPECT_TRUE(sawState([&](const State& s) { return s.currentText == "hey" && s.currentFallbacks == 1; }));
    EXPECT_FALSE(sawState([](const State& s) { return s.unconfirmedText.size() > 2; }));
    EXPECT_TRUE(log.contains("Fallback occured: 1"));
    // The finished pass clears the attempts.
    EXPECT_TRUE(sawState([](const State& s) {
        return !s.unconfirmedSegments.empty() && s.unconfirmedText.empty() && s.currentText.empty();
    }));
}

TEST(StreamEarlyStopTest, CompressionAndLogProbabilityChecks) {
    std::vector<std::size_t> measured;
    auto ratioOf = [&](float value) {
        return [&measured, value](const std::vector<std::int64_t>& tokens) {
            measured.push_back(tokens.size());
            return value;
        };
    };
    auto progressWith = [](std::size_t tokens, std::optional<float> avgLogprob = std::nullopt) {
        TranscriptionProgress progress;
        progress.tokens.assign(tokens, 7);
        progress.avgLogprob = avgLogprob;
        return progress;
    };
    const DecodingOptions options; // ratio threshold 2.4, log-probability threshold -1
    EXPECT_EQ(AudioStreamTranscriber::shouldStopEarly(progressWith(20), options, 20, ratioOf(9)),
              std::nullopt);
    EXPECT_TRUE(measured.empty());
    EXPECT_EQ(AudioStreamTranscriber::shouldStopEarly(progressWith(21), options, 20, ratioOf(2.5f)), false);
    EXPECT_EQ(AudioStreamTranscriber::shouldStopEarly(progressWith(30), options, 20, ratioOf(2.3f)),
              std::nullopt);
    EXPECT_EQ(measured, (std::vector<std::size_t>{20, 20}));
    DecodingOptions noThreshold;
    noThreshold.compressionRatioThreshold.reset();
    EXPECT_EQ(AudioStreamTranscriber::shouldStopEarly(progressWith(21), noThreshold, 20, ratioOf(0.01f)),
              false);
    EXPECT_EQ(AudioStreamTranscriber::shouldStopEarly(progressWith(5, -1.5f), options, 20, ratioOf(1)),
              false);
    EXPECT_EQ(AudioStreamTranscriber::shouldStopEarly(progressWith(5, -0.5f), options, 20, ratioOf(1)),
              std::nullopt);
}

} // namespace
} // namespace vocalith
