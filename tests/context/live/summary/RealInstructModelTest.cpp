#include "support/RealInstructModel.h"

#include "summary/local/LlamaCppTextGenerator.h"
#include "support/LiveSummaryTestSupport.h"
#include "support/LoopbackServer.h"

#include <gtest/gtest.h>

namespace velnote {
namespace {

// One live-summary pass on the local road with a real quantized instruct model: the request is
// cut to the model's limit, sent through its chat template, and the answer comes back as text.
TEST(LiveSummaryRealInstructModelTest, ALocalPassOnARealModelGivesText) {
    const auto path = testing::realInstructModel();
    if (!path)
        GTEST_SKIP() << testing::kFetchHint;
    testing::LoopbackServer server;
    testing::LiveSummaryRoads roads;
    LlamaCppTextGenerator model(testing::oneThreadGenerator());
    auto environment = roads.environment(server);
    environment.local.generate = [&model](const std::string& prompt, const std::filesystem::path& modelPath,
                                          std::int64_t maxTokens, std::stop_token stop) {
        return model.generateAsync(prompt, modelPath, std::min<std::int64_t>(maxTokens, 96), stop);
    };
    const LiveSummaryRequest request{.prompt = "Summarise the meeting so far in a few bullet points.",
                                     .previous = "",
                                     .ocrContext = "",
                                     .recentTranscript = testing::realMeetingTranscript(),
                                     .outputLanguage = "en"};
    const std::string summary =
        LiveSummaryGenerator(environment)
            .makeLocalSummary(request, {.model = "smollm2-135m-instruct", .path = path->string()});
    EXPECT_FALSE(summary.empty());
    EXPECT_EQ(model.loadedModelPath(), path->string());
    EXPECT_TRUE(roads.slotIsFree());
}

} // namespace
} // namespace velnote
