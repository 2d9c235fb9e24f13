#include "speech/live/LocalModelTranslation.h"

#include "platform/concurrency/CancellationError.h"
#include "platform/concurrency/ManualClock.h"
#include "platform/translation/ApertiumTranslation.h"
#include "speech/live/AppleTranslationError.h"
#include "speech/live/AppleTranslationService.h"
#include "summary/local/LlamaCppTextGenerator.h"
#include "support/TempDir.h"
#include "support/TinyLlamaGguf.h"

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <thread>

namespace velnote {
namespace {

using ::testing::HasSubstr;
using testing::TempDir;

// A model that answers every prompt with the letter "a" over and over.
std::filesystem::path writeTinyModel(const TempDir& dir) {
    const auto path = dir / "tiny.gguf";
    testing::TinyLlamaShape shape;
    shape.contextLength = 2048; // the vocabulary is bytes: every byte of the prompt is a token
    shape.favouredToken = "a";
    shape.controlTokens = {"<|im_start|>", "<|im_end|>"};
    testing::writeTinyLlamaGguf(path, shape);
    return path;
}

class LocalModelTranslationSessionTest : public ::testing::Test {
  protected:
    LocalModelTranslationSession session(const std::string& source, const std::string& target) {
        return LocalModelTranslationSession(
            source, target,
            LocalTranslationModel{.file = dir / "model.gguf", .model = "qwen3-8b-instruct-mlx-4bit"},
            {.generate =
                 [this](const std::string& prompt, const std::filesystem::path&, std::int64_t maxTokens,
                        std::stop_token) {
                     prompts.push_back(prompt);
                     EXPECT_GT(maxTokens, 0);
                     // Taking the slot here must wait: the translation holds it. The release of a
                     // token never granted lets the scheduler take the request in first.
                     probe = scheduler.reserveSlot(ModelExecutionPriority::whisper);
                     scheduler.releaseSlot(ModelExecutionSlotToken{}).get();
                     EXPECT_EQ(probe.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
                     return answer;
                 },
             .scheduler = &scheduler});
    }

    // The probe is granted once the translation gives the slot back.
    void releaseProbe() { scheduler.releaseSlot(probe.get()).get(); }

    TempDir dir;
    ModelExecutionScheduler scheduler;
    std::future<ModelExecutionSlotToken> probe;
    std::vector<std::string> prompts;
    std::string answer;
};

TEST_F(LocalModelTranslationSessionTest, OneLineAGenerationUnderTheSlotWithAPromptForTheTranslationAlone) {
    auto translator = session("ja", "en");
    answer = "Good morning.";
    EXPECT_EQ(translator.translate("おはようございます。"), "Good morning.");
    releaseProbe();
    ASSERT_EQ(prompts.size(), 1u);
    EXPECT_THAT(prompts[0], HasSubstr("from Japanese to English"));
    EXPECT_THAT(prompts[0], HasSubstr("nothing else"));
    EXPECT_THAT(prompts[0], HasSubstr("<|im_start|>user\nおはようございます。 /no_think<|im_end|>"));
    EXPECT_EQ(LocalModelTranslationSession::languageName("zh-TW"), "Chinese (Taiwan)");
    EXPECT_EQ(LocalModelTranslationSession::languageName("not a code"), "not a code");
}

TEST_F(LocalModelTranslationSessionTest, ChatterAroundTheTranslationIsTrimmedAway) {
    struct Case {
        const char* line;
        const char* target;
        const char* answer;
        const char* expected;
    };
    const Case cases[] = {
        {"Good morning, everyone.", "es", "Here is the translation:\n\nBuenos días a todos.",
         "Buenos días a todos."},
        {"Good morning, everyone.", "es", "Buenos días a todos.\n\nNote: \"todos\" means everyone.",
         "Buenos días a todos."},
        {"Good morning, everyone.", "es", "<think>\nSpanish, then.\n</think>\n\nBuenos días a todos.",
         "Buenos días a todos."},
        {"Good morning, everyone.", "es", "Translation: Buenos días a todos.", "Buenos días a todos."},
        {"Good morning, everyone.", "es", "Buenos días a todos. (Note: \"todos\" is everyone.)",
         "Buenos días a todos."},
        {"Good morning, everyone.", "es", "**Spanish:** Buenos días a todos.", "Buenos días a todos."},
        {"Good morning, everyone.", "es", "\"Buenos días a todos.\"", "Buenos días a todos."},
        {"Good morning, everyone.", "es", "[00:05] Buenos días a todos.", "Buenos días a todos."},
        {"Good morning, everyone.", "es", "```\nBuenos días a todos.\n```", "Buenos días a todos."},
        {"Good morning, everyone.", "es", "Buenos días a todos.<|im_end|>\n<|im_start|>user",
         "Buenos días a todos."},
        {"Good morning, everyone.", "ja", "翻訳：「皆さん、おはようございます。」",
         "皆さん、おはようございます。"},
        // Control characters of the model's never reach the line.
        {"Good morning, everyone.", "es", "Buenos\a días\ra todos.\x1b", "Buenos  días a todos."},
        // What the line itself has stays.
        {"\"Yes.\"", "es", "\"Sí.\"", "\"Sí.\""},
        {"Yes, she said no.", "es", "\"Sí\", dijo ella, \"no\"", "\"Sí\", dijo ella, \"no\""},
        {"The agenda:", "es", "El orden del día:\nNote: a literal translation.", "El orden del día:"},
        {"[00:05] is a time", "es", "[00:05] es una hora", "[00:05] es una hora"},
    };
    for (const Case& c : cases) {
        auto translator = session("en", c.target);
        answer = c.answer;
        EXPECT_EQ(translator.translate(c.line), c.expected) << c.answer;
        releaseProbe();
    }
    for (const char* nothing : {"", "<think>Spanish, then.</think>", "Translation:", "\"\""}) {
        auto translator = session("en", "es");
        answer = nothing;
        EXPECT_THROW(translator.translate("Good morning."), platform::TranslationSessionError) << nothing;
        releaseProbe();
    }
}

TEST_F(LocalModelTranslationSessionTest, ARefusedOrStoppedWaitForTheSlotFailsTheLineAsATranslationError) {
    // A recorded session's transcription holds the slot.
    const auto holder = scheduler.reserveSlot(ModelExecutionPriority::whisper).get();

    std::stop_source stop;
    auto stopped = std::async(std::launch::async,
                              [&] { return session("ja", "en").translate("はい", stop.get_token()); });
    stop.request_stop();
    const bool ended = stopped.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    EXPECT_TRUE(ended) << "the line waited for the slot past its stop";
    if (!ended) {
        scheduler.releaseSlot(holder).get(); // lets the stuck line through
    }
    EXPECT_THROW(stopped.get(), platform::TranslationSessionError);

    // Too many low-priority requests wait: the line is refused at once.
    std::stop_source crowd;
    std::vector<std::future<ModelExecutionSlotToken>> waiting;
    for (std::size_t i = 0; i < ModelExecutionScheduler::lowPriorityPendingLimit; ++i) {
        waiting.push_back(scheduler.reserveSlot(ModelExecutionPriority::appleLocal, crowd.get_token()));
    }
    EXPECT_THROW(session("ja", "en").translate("はい"), platform::TranslationSessionError);

    EXPECT_TRUE(prompts.empty());
    crowd.request_stop();
    scheduler.releaseSlot(holder).get();
}

// Waits (at most a minute) until `done` holds.
template <class Condition> bool eventually(Condition done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return done();
}

TEST_F(LocalModelTranslationSessionTest, ALineGivesTheSlotToTheLiveTranscriptAndEndsAtItsTimeLimit) {
    platform::ManualClock clock;
    platform::TimerScheduler timers(clock);
    std::atomic<int> generations = 0;
    // A model far slower than the speech: the second generation answers, the others end only when
    // they are stopped.
    LocalModelTranslationSession slow("ja", "en",
                                      LocalTranslationModel{.file = dir / "model.gguf", .model = "tiny"},
                                      {.generate =
                                           [&](const std::string&, const std::filesystem::path&,
                                               std::int64_t maxTokens, std::stop_token stop) {
                                               EXPECT_LE(maxTokens, 256);
                                               if (++generations == 2) {
                                                   return std::string("Yes.");
                                               }
                                               EXPECT_TRUE(eventually([&] { return stop.stop_requested(); }));
                                               throw platform::CancellationError();
                                           },
                                       .scheduler = &scheduler,
                                       .timers = &timers});

    auto line = std::async(std::launch::async, [&] { return slow.translate("はい"); });
    ASSERT_TRUE(eventually([&] { return generations == 1; }));
    // A pass of the live transcript asks for the slot: the line gives it up and waits for it again.
    auto pass = scheduler.reserveSlot(ModelExecutionPriority::liveTranscription);
    ASSERT_EQ(pass.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    const auto token = pass.get();
    EXPECT_EQ(generations, 1);
    scheduler.releaseSlot(token).get();
    EXPECT_EQ(line.get(), "Yes.");

    auto late = std::async(std::launch::async, [&] { return slow.translate("いいえ"); });
    ASSERT_TRUE(eventually([&] { return generations == 3; }));
    clock.advance(LocalModelTranslationSession::lineTimeLimit);
    try {
        late.get();
        FAIL() << "a line past its time";
    } catch (const platform::TranslationSessionError& error) {
        EXPECT_THAT(error.what(), HasSubstr("longer than 30 s"));
    }
    auto after = scheduler.reserveSlot(ModelExecutionPriority::whisper);
    ASSERT_EQ(after.wait_for(std::chrono::seconds(60)), std::future_status::ready) << "the slot is free";
    scheduler.releaseSlot(after.get()).get();
}

TEST_F(LocalModelTranslationSessionTest, AMissingModelFileFailsPreparation) {
    EXPECT_THROW(session("ja", "en").prepareTranslation(), platform::TranslationSessionError);
    std::ofstream(dir / "model.gguf") << "GGUF";
    EXPECT_NO_THROW(session("ja", "en").prepareTranslation());
}

// The live translation's own road: Apertium keeps the pair it has, the tiny model takes the rest.
class LiveTranslationRoutingTest : public ::testing::Test {
  protected:
    AppleTranslationService service(std::optional<LocalTranslationModel> model) {
        return AppleTranslationService(
            std::make_shared<LiveTranslationSessionFactory>(LiveTranslationSessionFactory::Backends{
                .apertium = nullptr,
                .localModel = [model] { return model; },
                .generation = {.generate =
                                   [this](const std::string& prompt, const std::filesystem::path& file,
                                          std::int64_t maxTokens, std::stop_token stop) {
                                       return generator.generateAsync(prompt, file, maxTokens, stop);
                                   },
                               .scheduler = &scheduler}}),
            [] { return std::optional<std::string>("en"); });
    }

    TempDir dir;
    // Three processors: one decoding thread, the tests run beside each other.
    LlamaCppTextGenerator generator{
        {.machine = {.physicalMemoryBytes = std::uint64_t{8} << 30, .processorCount = 3},
         .executor = nullptr}};
    ModelExecutionScheduler scheduler;
};

TEST_F(LiveTranslationRoutingTest, ApertiumKeepsItsPairAndTheModelTranslatesTheOthersWithTheStampsKept) {
    auto translator = service(LocalTranslationModel{.file = writeTinyModel(dir), .model = "tiny"});
    const std::string spanish =
        translator.translate("[00:05] We talk about the new house.", "es", "en").get();
    EXPECT_THAT(spanish, HasSubstr("casa"));
    EXPECT_EQ(generator.loadCount(), 0) << "eng-spa is Apertium's";

    const std::string english =
        translator.translate("[00:07] こんにちは\n[00:09]   ありがとう", "en", "ja").get();
    EXPECT_EQ(generator.loadCount(), 1);
    EXPECT_THAT(english, ::testing::MatchesRegex("\\[00:07\\] a+\n\\[00:09\\] a+")) << english;
    translator.invalidateSessions().get();
}

TEST_F(LiveTranslationRoutingTest, WithoutALocalModelAPairApertiumLacksSaysThatALocalModelEnablesIt) {
    auto translator = service(std::nullopt);
    try {
        translator.translate("[00:07] こんにちは", "en", "ja").get();
        FAIL() << "no pair and no model";
    } catch (const AppleTranslationError& error) {
        EXPECT_EQ(error.kind(), AppleTranslationError::Kind::unsupportedLanguagePair);
        EXPECT_STREQ(error.what(), "Translating ja→en needs a local model: choose a Local Summary Model in "
                                   "Preferences (the first local summary downloads it).");
    }
    EXPECT_EQ(generator.loadCount(), 0);
    // A pair Apertium has still translates.
    EXPECT_THAT(translator.translate("the house", "es", "en").get(), HasSubstr("casa"));
}

} // namespace
} // namespace velnote
