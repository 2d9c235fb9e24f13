#include "speech/live/AppleTranslationService.h"
#include "speech/live/LocalModelTranslation.h"
#include "support/RealInstructModel.h"

#include <atomic>
#include <chrono>
#include <future>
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

// A pass of the live transcript that asks for the slot while a line is being generated gets it at
// the line's next token; the line then waits for the slot again and is translated after the pass.
TEST(LocalModelTranslationModelTest, ALineInGenerationGivesTheSlotToTheLiveTranscript) {
    const auto model = testing::realInstructModel();
    if (!model)
        GTEST_SKIP() << testing::kFetchHint;
    LlamaCppTextGenerator generator(testing::oneThreadGenerator());
    ModelExecutionScheduler scheduler;
    std::future<ModelExecutionSlotToken> pass;
    std::promise<void> asked; // `pass` is set
    std::atomic<bool> passGranted = false;
    int generations = 0;
    LocalModelTranslationSession session(
        "ja", "en", LocalTranslationModel{.file = *model, .model = "smollm2-135m-instruct"},
        {.generate =
             [&](const std::string& prompt, const std::filesystem::path& file, std::int64_t maxTokens,
                 std::stop_token stop) {
                 if (++generations == 1) {
                     pass = scheduler.reserveSlot(ModelExecutionPriority::liveTranscription);
                     scheduler.releaseSlot(ModelExecutionSlotToken{}).get(); // the request is in
                     asked.set_value();
                 } else {
                     EXPECT_TRUE(passGranted) << "the line went on before the pass";
                 }
                 return generator.generateAsync(prompt, file, maxTokens, stop);
             },
         .scheduler = &scheduler});

    auto line = std::async(std::launch::async, [&] { return session.translate("こんにちは、皆さん。"); });
    ASSERT_EQ(asked.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
    ASSERT_EQ(pass.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    const auto token = pass.get();
    passGranted = true;
    scheduler.releaseSlot(token).get();
    EXPECT_FALSE(line.get().empty());
    EXPECT_EQ(generations, 2);
}

} // namespace
} // namespace velnote
