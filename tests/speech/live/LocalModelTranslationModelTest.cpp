#include "speech/live/AppleTranslationService.h"
#include "speech/live/LocalModelTranslation.h"
#include "support/RealInstructModel.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace velnote {
namespace {

// A real instruct model with its own tokenizer and chat template: the answer comes back as one
// line after the line's stamp, whatever the model adds around it.
TEST(LocalModelTranslationModelTest, ARealModelTranslatesALineBehindItsStamp) {
    const auto model = testing::realInstructModel();
    if (!model)
        GTEST_SKIP() << testing::kFetchHint;
    LlamaCppTextGenerator generator(testing::oneThreadGenerator());
    ModelExecutionScheduler scheduler;
    AppleTranslationService service(
        std::make_shared<LiveTranslationSessionFactory>(LiveTranslationSessionFactory::Backends{
            .apertium = nullptr,
            .localModel =
                [&] { return LocalTranslationModel{.file = *model, .model = "smollm2-135m-instruct"}; },
            .generation = {.generate =
                               [&](const std::string& prompt, const std::filesystem::path& file,
                                   std::int64_t maxTokens, std::stop_token stop) {
                                   return generator.generateAsync(prompt, file, maxTokens, stop);
                               },
                           .scheduler = &scheduler}}),
        [] { return std::optional<std::string>("en"); });

    const std::string translated =
        service.translate("[00:03] こんにちは、皆さん。今日は予算について話します。", "en", "ja").get();
    EXPECT_THAT(translated, ::testing::MatchesRegex("\\[00:03\\] [^\n]+")) << translated;
    EXPECT_THAT(translated, ::testing::Not(::testing::HasSubstr("ranslation"))) << translated;
    EXPECT_EQ(generator.loadCount(), 1);
}

} // namespace
} // namespace velnote
