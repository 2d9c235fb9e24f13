#include "engine/speech/audio/AudioProcessor.h"
#include "platform/concurrency/MainDispatcher.h"
#include "platform/fs/Files.h"
#include "platform/speech/PocketSphinxRecognizer.h"
#include "speech/live/LiveSpeechRecognizer.h"
#include "speech/live/RealtimeTranscriptionActor.h"
#include "speech/live/StreamSpeechRecognizer.h"
#include "state/AppState.h"
#include "support/ConvertedBaseModel.h"
#include "support/PulseTestServer.h"

#include <chrono>
#include <gtest/gtest.h>
#include <sstream>
#include <thread>

namespace velnote {
namespace {

using RealtimeTranscriptionStreamModelTest = vocalith::testing::ConvertedBaseModelTest;

// The transcript's text without the "[mm:ss] " prefix of each line.
std::string spokenText(const std::string& transcript) {
    std::istringstream lines(transcript);
    std::string text;
    for (std::string line; std::getline(lines, line);) {
        const auto close = line.find("] ");
        text += (close == std::string::npos ? line : line.substr(close + 2)) + " ";
    }
    return text;
}

// English on the speech model, as a user who prefers it for English gets it: a read passage
// played into the private sound server's microphone is captured, transcribed live and written.
TEST_F(RealtimeTranscriptionStreamModelTest, APassagePlayedIntoTheMicrophoneReachesTheLiveTranscript) {
    testing::PulseTestServer server;
    testing::TempDir dir;
    ModelExecutionScheduler scheduler;
    RealtimeTranscriptionActor actor({.recognizer = std::make_shared<LiveSpeechRecognizer>(
                                          std::make_shared<platform::PocketSphinxRecognizer>(
                                              platform::PocketSphinxRecognizer::installedModels()),
                                          std::make_shared<StreamSpeechRecognizer>(StreamRecognizerOptions{
                                              .modelFolder = [] { return std::optional(variant()); },
                                              .scheduler = &scheduler,
                                              .threads = 4}),
                                          [] { return true; }),
                                      .authorizer = std::make_shared<platform::SystemSpeechAuthorizer>(),
                                      .currentLocale = [] { return std::string("en-US"); },
                                      .speechModel = [] { return std::string("base"); },
                                      // What is asserted is the transcript once the last passes
                                      // have delivered, however busy the machine.
                                      .stopDrainLimit = std::chrono::minutes(30)});
    actor.startSession(dir.path(), "en").get();

    vocalith::AudioProcessor capture;
    capture.startRecordingLive(std::nullopt, [&](const std::vector<float>& samples) {
        actor.yieldMicBuffer(samples, {16000, 1});
    });
    const auto passage = vocalith::testing::librivoxRecordings().at(0);
    testing::PulseTestServer::run("paplay -d mic " + passage.path.string());
    // Live passes may lag behind the speech on a busy machine; the stop then transcribes what they
    // did not reach.
    const auto shown = [&] {
        platform::MainDispatcher::shared().runPending();
        std::string text = AppState::shared().liveTranscriptPendingText() + "\n";
        for (const auto& line : actor.lines().get()) {
            text += line + "\n";
        }
        return vocalith::testing::wordErrors(passage.transcript, spokenText(text)).rate() <= 0.3;
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(3);
    while (!shown() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    capture.stopRecording();
    actor.stopSession().get();

    const std::string transcript = platform::readFileIfPresent(dir / "transcript.live.txt").value_or("");
    const auto errors = vocalith::testing::wordErrors(passage.transcript, spokenText(transcript));
    std::printf("said:  %s\nheard: %s(WER %.2f)\n", passage.transcript.c_str(), transcript.c_str(),
                errors.rate());
    EXPECT_LE(errors.rate(), 0.3) << transcript;
}

} // namespace
} // namespace velnote
