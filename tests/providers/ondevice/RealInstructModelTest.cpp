#include "support/RealInstructModel.h"

#include "providers/ondevice/AppleFoundationModelService.h"
#include "providers/ondevice/LlamaOnDeviceModel.h"

#include <gtest/gtest.h>

namespace velnote {
namespace {

// The on-device service on a real quantized instruct model: its chat template, its tokenizer and
// the quantized kernels, none of which the tiny random models reach.
TEST(OnDeviceRealInstructModelTest, TheServiceSummarisesARealTranscript) {
    const auto path = testing::realInstructModel();
    if (!path)
        GTEST_SKIP() << testing::kFetchHint;
    auto model = std::make_shared<LlamaOnDeviceModel>(
        LlamaOnDeviceModel::Options{.modelPath = *path, .maxResponseTokens = 64, .threads = 1});
    EXPECT_EQ(model->availability().state, OnDeviceModelAvailability::State::available);
    ModelExecutionScheduler scheduler;
    const std::string summary =
        AppleFoundationModelService(model, scheduler)
            .summarize("Summarise the meeting in three bullet points.", testing::realMeetingTranscript());
    EXPECT_FALSE(summary.empty());
}

} // namespace
} // namespace velnote
