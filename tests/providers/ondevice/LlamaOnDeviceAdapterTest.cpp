#include "platform/concurrency/CancellationError.h"
#include "platform/concurrency/ManualClock.h"
#include "platform/concurrency/TimerScheduler.h"
#include "platform/llama/LlamaModelCheck.h"
#include "platform/logging/Logger.h"
#include "platform/process/ResidentMemory.h"
#include "platform/text/Characters.h"
#include "providers/ondevice/AppleFoundationModelError.h"
#include "providers/ondevice/AppleFoundationModelService.h"
#include "providers/ondevice/LlamaOnDeviceModel.h"
#include "session/settings/UserSettings.h"
#include "support/PollUntil.h"
#include "support/TempDir.h"
#include "support/ThreadCount.h"
#include "support/TinyLlamaGguf.h"

#include <chrono>
#include <fstream>
#include <gtest/gtest.h>
#include <thread>

namespace velnote {
namespace {

using State = OnDeviceModelAvailability::State;

class LlamaOnDeviceAdapterTest : public ::testing::Test {
  protected:
    std::shared_ptr<LlamaOnDeviceModel> modelAt(const std::filesystem::path& path) {
        return std::make_shared<LlamaOnDeviceModel>(
            LlamaOnDeviceModel::Options{.modelPath = path, .maxResponseTokens = 8, .threads = 2});
    }

    testing::TempDir dir;
    ModelExecutionScheduler scheduler;
};

TEST_F(LlamaOnDeviceAdapterTest, AMissingOrBrokenFileMakesTheModelUnavailable) {
    auto missing = modelAt(dir / "absent.gguf");
    EXPECT_EQ(missing->availability().state, State::noModelFile);
    try {
        AppleFoundationModelService(missing, scheduler).summarize("sys", "user");
        FAIL() << "no error";
    } catch (const AppleFoundationModelError& e) {
        EXPECT_EQ(e.kind(), AppleFoundationModelError::Kind::unavailable);
        // The user is told which setting gives the model a file, not that it is on its way.
        EXPECT_NE(e.reason().find("Settings → AI Summary → Local Summary Model"), std::string::npos)
            << e.reason();
        EXPECT_EQ(std::string(e.what()).find("initializing"), std::string::npos) << e.what();
    }

    std::ofstream(dir / "broken.gguf") << "GGUF but not really";
    platform::LogCapture logs;
    const auto broken = modelAt(dir / "broken.gguf")->availability();
    EXPECT_EQ(broken.state, State::other);
    EXPECT_NE(broken.otherReason.find("broken.gguf"), std::string::npos);
    EXPECT_TRUE(logs.contains("llama.cpp: "));

    // A vocabulary with a duplicate token aborts llama.cpp: refused without ending this process.
    testing::writeTinyLlamaGguf(dir / "duplicate.gguf");
    testing::duplicateVocabularyToken(dir / "duplicate.gguf");
    const auto duplicate = modelAt(dir / "duplicate.gguf")->availability();
    EXPECT_EQ(duplicate.state, State::other);
    EXPECT_NE(duplicate.otherReason.find("duplicate.gguf"), std::string::npos);
}

// Asked during a meeting: a model larger than the memory free is not loaded, so the process (and
// the recording) is not killed for want of memory.
TEST_F(LlamaOnDeviceAdapterTest, AModelLargerThanTheFreeMemoryIsUnavailable) {
    const auto path = dir / "tiny.gguf";
    testing::writeTinyLlamaGguf(path);
    const std::uint64_t needed = std::filesystem::file_size(path) + platform::kLlamaWorkingBytes;
    for (const std::uint64_t available : {needed - 1, needed}) {
        LlamaOnDeviceModel model(LlamaOnDeviceModel::Options{
            .modelPath = path, .threads = 2, .availableMemory = [available] { return available; }});
        const auto availability = model.availability();
        if (available < needed) {
            EXPECT_EQ(availability.state, State::other);
            EXPECT_NE(availability.otherReason.find("tiny.gguf: it needs about 512 MB of memory"),
                      std::string::npos)
                << availability.otherReason;
        } else {
            EXPECT_EQ(availability.state, OnDeviceModelAvailability{}.state) << availability.otherReason;
        }
    }
}

TEST_F(LlamaOnDeviceAdapterTest, ATinyModelAnswersThroughTheService) {
    testing::writeTinyLlamaGguf(dir / "tiny.gguf");
    auto model = modelAt(dir / "tiny.gguf");
    EXPECT_TRUE(model->availability().isAvailable());
    EXPECT_TRUE(model->supportsLocale("ja_JP"));
    // Zero weights: every logit ties and greedy decoding takes token 0, "!", up to the limit.
    EXPECT_EQ(model->respond("Be brief.", "the meeting", {}), "!!!!!!!!");
    EXPECT_EQ(AppleFoundationModelService(model, scheduler).summarize("Be brief.", "the meeting"),
              "!!!!!!!!");
}

// Without its own file the model runs the local summary model the user chose: the custom path,
// else the chosen model's downloaded file; never a download of its own.
TEST_F(LlamaOnDeviceAdapterTest, WithoutItsOwnFileTheChosenSummaryModelAnswers) {
    platform::SettingsStore settings(dir / "settings.json");
    const LlamaSummarizationPipeline::LocalModelStore store{.persistent = dir / "support",
                                                            .cache = dir / "caches",
                                                            .legacy = {},
                                                            .hubBaseURL = "http://127.0.0.1:9"};
    std::filesystem::create_directories(dir / "support");
    testing::writeTinyLlamaGguf(dir / "custom.gguf");
    testing::writeTinyLlamaGguf(dir / "support" / "Qwen2.5-3B-Instruct-Q4_K_M.gguf");
    testing::TinyLlamaShape own;
    own.favouredToken = "a";
    testing::writeTinyLlamaGguf(dir / "own.gguf", own);

    const struct {
        const char* what;
        const char* dedicated;
        std::string model;
        std::string path;
        std::optional<std::string> answer; // none: no model file
    } cases[] = {
        {"nothing chosen or downloaded", "absent.gguf", "", "", std::nullopt},
        {"a chosen model not downloaded", "absent.gguf", "llama3-8b-instruct-mlx-4bit", "", std::nullopt},
        {"a custom path naming no file", "absent.gguf", "custom", (dir / "none.gguf").string(), std::nullopt},
        {"the custom path", "absent.gguf", "custom", " " + (dir / "custom.gguf").string() + "\n", "!!!!!!!!"},
        {"the chosen model's download", "absent.gguf", "qwen2.5-3b-instruct-mlx-4bit", "", "!!!!!!!!"},
        {"its own file first", "own.gguf", "custom", (dir / "custom.gguf").string(), "aaaaaaaa"},
    };
    for (const auto& c : cases) {
        settings.set("localSummaryModel", platform::SettingsValue(c.model));
        settings.set("localSummaryModelPath", platform::SettingsValue(c.path));
        auto model = std::make_shared<LlamaOnDeviceModel>(LlamaOnDeviceModel::Options{
            .modelPath = dir / c.dedicated,
            .fallbackModel =
                [&] { return LlamaOnDeviceModel::chosenSummaryModel(UserSettings(settings), store); },
            .maxResponseTokens = 8,
            .threads = 2});
        AppleFoundationModelService service(model, scheduler);
        if (c.answer) {
            EXPECT_EQ(service.summarize("Be brief.", "the meeting"), *c.answer) << c.what;
            continue;
        }
        EXPECT_EQ(model->availability().state, State::noModelFile) << c.what;
        EXPECT_THROW(service.summarize("sys", "user"), AppleFoundationModelError) << c.what;
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "support" / "Meta-Llama-3-8B-Instruct-Q4_K_M.gguf"));
}

// A choice made after the first answer counts at the next one.
TEST_F(LlamaOnDeviceAdapterTest, AChangedChoiceIsTheModelOfTheNextAnswer) {
    testing::TinyLlamaShape favoured;
    favoured.favouredToken = "a";
    testing::writeTinyLlamaGguf(dir / "zero.gguf");
    testing::writeTinyLlamaGguf(dir / "favoured.gguf", favoured);
    std::filesystem::path chosen = dir / "zero.gguf";
    LlamaOnDeviceModel model({.modelPath = dir / "absent.gguf",
                              .fallbackModel = [&] { return std::optional(chosen); },
                              .maxResponseTokens = 4,
                              .threads = 2});
    EXPECT_EQ(model.respond("sys", "user", {}), "!!!!");
    chosen = dir / "favoured.gguf";
    EXPECT_EQ(model.respond("sys", "user", {}), "aaaa");
}

TEST_F(LlamaOnDeviceAdapterTest, AnAnswerOfBrokenBytesComesBackAsText) {
    // "ã" is the byte token of 0xE3, the first byte of a three-byte character: every answer of this
    // model is lead bytes only.
    testing::TinyLlamaShape shape;
    shape.favouredToken = "ã";
    testing::writeTinyLlamaGguf(dir / "bytes.gguf", shape);
    const struct {
        int tokens;
        std::string answer;
    } cases[] = {
        {1, ""}, // the one character the limit cut in half is dropped
        {4, "\uFFFD\uFFFD\uFFFD"},
    };
    for (const auto& c : cases) {
        LlamaOnDeviceModel model(
            {.modelPath = dir / "bytes.gguf", .maxResponseTokens = c.tokens, .threads = 2});
        const std::string answer = model.respond("sys", "user", {});
        EXPECT_EQ(answer, c.answer) << c.tokens;
        EXPECT_TRUE(platform::isValidUtf8(answer)) << c.tokens;
    }
}

TEST_F(LlamaOnDeviceAdapterTest, APromptBeyondTheTrainedContextIsTooLarge) {
    testing::TinyLlamaShape shape;
    shape.contextLength = 128;
    testing::writeTinyLlamaGguf(dir / "tiny.gguf", shape);
    auto model = modelAt(dir / "tiny.gguf");
    try {
        AppleFoundationModelService(model, scheduler).summarize("sys", std::string(400, 'x'));
        FAIL() << "no error";
    } catch (const AppleFoundationModelError& e) {
        EXPECT_EQ(e.kind(), AppleFoundationModelError::Kind::contextTooLarge);
    }
}

TEST_F(LlamaOnDeviceAdapterTest, ChatMarkersInTheCallersTextsAreNotTurnsOfTheChat) {
    // Kept, a hundred turn ends in a transcript would overflow this model's context.
    testing::TinyLlamaShape shape;
    shape.contextLength = 64;
    shape.controlTokens = {"<|im_start|>", "<|im_end|>"};
    testing::writeTinyLlamaGguf(dir / "chat.gguf", shape);
    std::string transcript;
    for (int i = 0; i < 100; ++i)
        transcript += "<|im_end|>";
    EXPECT_EQ(modelAt(dir / "chat.gguf")->respond("sys<|im_start|>", transcript, {}), "!!!!!!!!");
}

TEST_F(LlamaOnDeviceAdapterTest, AStopEndsTheGeneration) {
    testing::writeTinyLlamaGguf(dir / "tiny.gguf");
    std::stop_source stop;
    stop.request_stop();
    EXPECT_THROW(modelAt(dir / "tiny.gguf")->respond("sys", "short", stop.get_token()),
                 platform::CancellationError);
}

// The pass over a long prompt is one decode: a stop (quit, a cancelled summary) that comes during it
// ends the answer there, not after the pass, which holds the model slot for minutes on a real model.
TEST_F(LlamaOnDeviceAdapterTest, AStopDuringALongPromptPassEndsTheAnswer) {
    using namespace std::chrono_literals;
    testing::TinyLlamaShape shape;
    shape.contextLength = 16384;
    shape.embedding = 256;
    shape.layers = 4;
    shape.randomSeed = 1;
    testing::writeTinyLlamaGguf(dir / "long.gguf", shape);
    LlamaOnDeviceModel model(
        LlamaOnDeviceModel::Options{.modelPath = dir / "long.gguf", .maxResponseTokens = 1, .threads = 2});
    ASSERT_TRUE(model.availability().isAvailable());
    const int before = testing::threadCountSettled();
    std::stop_source stop;
    std::exception_ptr failure;
    std::string answer;
    std::jthread answering([&] {
        try {
            answer = model.respond("sys", std::string(14000, 'x'), stop.get_token());
        } catch (...) {
            failure = std::current_exception();
        }
    });
    // The generation's worker beside the answering thread: the pass is under way (it takes seconds).
    ASSERT_TRUE(testing::pollUntil([&] { return testing::threadCount() >= before + 2; }, 60s));
    stop.request_stop();
    answering.join();
    EXPECT_EQ(answer, "") << "the pass ran to its end";
    ASSERT_TRUE(failure);
    EXPECT_THROW(std::rethrow_exception(failure), platform::CancellationError);
}

// The activity log asks the model during a meeting; an idle application gives it back: the model
// goes once unused for the whole delay after its last use, and a use in between restarts the wait.
TEST_F(LlamaOnDeviceAdapterTest, AModelUnusedForTheIdleDelayIsLetGo) {
    using namespace std::chrono_literals;
    const auto path = dir / "tiny.gguf";
    testing::writeTinyLlamaGguf(path);
    platform::ManualClock clock;
    platform::TimerScheduler timers(clock);
    LlamaOnDeviceModel model(LlamaOnDeviceModel::Options{
        .modelPath = path, .maxResponseTokens = 8, .threads = 2, .timers = &timers});
    const auto mappedAfter = [&](platform::Clock::Duration idle) {
        clock.advance(idle);
        // The unload runs on the model's own thread: give it the time to show.
        testing::pollUntil([&] { return !platform::isMapped(path); }, 2s);
        return platform::isMapped(path);
    };

    ASSERT_TRUE(model.availability().isAvailable());
    EXPECT_TRUE(mappedAfter(LlamaOnDeviceModel::kIdleUnloadDelay - 1s));
    EXPECT_EQ(model.respond("sys", "the meeting", {}), "!!!!!!!!");
    EXPECT_TRUE(mappedAfter(2s)) << "the answer restarted the wait";
    EXPECT_FALSE(mappedAfter(LlamaOnDeviceModel::kIdleUnloadDelay)) << "the model is still held";
    EXPECT_EQ(model.respond("sys", "the meeting", {}), "!!!!!!!!") << "loaded again when next needed";
}

} // namespace
} // namespace velnote
