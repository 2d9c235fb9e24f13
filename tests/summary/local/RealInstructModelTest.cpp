#include "support/RealInstructModel.h"

#include "platform/concurrency/CancellationError.h"
#include "platform/ml/convert/support/FetchedModels.h"
#include "summary/local/LlamaCppTextGenerator.h"
#include "summary/local/LlamaSummarizationPipeline.h"
#include "support/TempDir.h"

#include <algorithm>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <mutex>
#include <stop_token>
#include <thread>

namespace velnote {
namespace {

using namespace LlamaSummarizationPipeline;
using ::testing::HasSubstr;
using testing::TempDir;

// A real quantized instruct model (Q4_1 weights, a 49,152-token vocabulary, its own chat
// template): what users download, unlike the random F16 models the other tests write. It meets
// the quantized kernels and the real tokenizer, which the tiny models never reach.
class RealInstructModelTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const auto model = testing::realInstructModel();
        if (!model)
            GTEST_SKIP() << testing::kFetchHint;
        modelPath = *model;
        std::filesystem::create_directories(sessionDir);
    }

    TempDir dir;
    std::filesystem::path sessionDir = dir / "session";
    std::filesystem::path modelPath;
};

TEST_F(RealInstructModelTest, TheGeneratorAnswersAChatPromptWithText) {
    LlamaCppTextGenerator generator(testing::oneThreadGenerator());
    const std::string prompt = "<|im_start|>user\nName three colours.<|im_end|>\n<|im_start|>assistant\n";
    const std::string answer = generator.generateAsync(prompt, modelPath, 48);
    EXPECT_FALSE(answer.empty());
    EXPECT_EQ(generator.loadCount(), 1);
    EXPECT_EQ(generator.generateAsync(prompt, modelPath, 48), answer) << "a fixed seed gives the same answer";
    EXPECT_EQ(generator.loadCount(), 1) << "the model stays loaded between calls";
}

// Quit stops a local summary: the stop reaches llama.cpp between the graph's operations, so even a
// long prompt pass ends at once instead of running to its end. "At once" is measured against the
// whole pass on the same machine, so a busy machine slows both alike.
TEST_F(RealInstructModelTest, AStopDuringALongPromptPassEndsTheGenerationLongBeforeThePassWould) {
    LlamaCppTextGenerator generator(testing::oneThreadGenerator());
    std::string prompt = "<|im_start|>user\nSummarise this meeting.\n";
    for (int i = 0; i < 150; ++i)
        prompt += "Anna said the budget review moves to Thursday and Ben takes the notes. ";
    prompt += "<|im_end|>\n<|im_start|>assistant\n";
    generator.generateAsync("<|im_start|>user\nHi<|im_end|>\n", modelPath, 1); // loads the model
    const auto started = std::chrono::steady_clock::now();
    generator.generateAsync(prompt, modelPath, 1);
    const auto wholePass = std::chrono::steady_clock::now() - started;

    std::stop_source stop;
    std::chrono::steady_clock::time_point stoppedAt;
    std::jthread stopper([&] {
        std::this_thread::sleep_for(wholePass / 10);
        stoppedAt = std::chrono::steady_clock::now();
        stop.request_stop();
    });
    EXPECT_THROW(generator.generateAsync(prompt, modelPath, 64, stop.get_token()),
                 platform::CancellationError);
    const auto ended = std::chrono::steady_clock::now();
    stopper.join();
    EXPECT_LT(ended - stoppedAt, wholePass / 4);
}

// The whole local road on a real transcript: the model is called under the slot and its answer
// (not the rule-based text it falls back to) opens the summary.
TEST_F(RealInstructModelTest, ARealTranscriptIsSummarisedByTheModel) {
    ModelExecutionScheduler scheduler;
    LlamaCppTextGenerator generator(testing::oneThreadGenerator());
    std::mutex mutex;
    std::vector<std::string> answers;
    Environment environment{.generate =
                                [&](const std::string& prompt, const std::filesystem::path& path,
                                    std::int64_t maxTokens, std::stop_token stop) {
                                    // A short budget: the road, not the length of the answer, is under test.
                                    std::string answer = generator.generateAsync(
                                        prompt, path, std::min<std::int64_t>(maxTokens, 128), stop);
                                    std::lock_guard lock(mutex);
                                    answers.push_back(answer);
                                    return answer;
                                },
                            .scheduler = &scheduler,
                            .models = testing::offlineModelStore(dir.path())};
    const GenerativeSummaryContext context = testing::realMeetingContext(sessionDir);
    const std::string summary = buildGenerativeSummary(context, true, modelPath.string(), {}, environment);

    std::lock_guard lock(mutex);
    ASSERT_FALSE(answers.empty());
    EXPECT_TRUE(std::ranges::any_of(answers, [](const std::string& a) { return !a.empty(); }));
    EXPECT_FALSE(summary.empty());
    EXPECT_THAT(summary, HasSubstr(modelPath.filename().string())) << "the footer names the model file";
}

} // namespace
} // namespace velnote
