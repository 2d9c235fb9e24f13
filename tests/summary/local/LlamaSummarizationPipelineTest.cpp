#include "summary/local/LlamaSummarizationPipeline.h"

#include "platform/concurrency/CancellationError.h"
#include "platform/logging/Logger.h"
#include "summary/core/NativeSummarizationError.h"
#include "summary/local/LlamaCppTextGenerator.h"
#include "support/TempDir.h"
#include "support/TinyLlamaGguf.h"

#include <fstream>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <mutex>

namespace velnote {
namespace {

using namespace LlamaSummarizationPipeline;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::TempDir;

constexpr auto kSmallModel = "qwen2.5-3b-instruct-mlx-4bit"; // source chunks of 6400 bytes
constexpr auto kEnglish = PromptLanguage::english;

// A model that answers by a rule and records every prompt.
class FakeModel {
  public:
    using Rule = std::function<std::string(const std::string& prompt, std::size_t call)>;

    explicit FakeModel(Rule rule) : rule_(std::move(rule)) {}

    std::string operator()(const std::string& prompt, std::stop_token stop) {
        std::size_t call = 0;
        {
            std::lock_guard lock(mutex_);
            prompts_.push_back(prompt);
            call = prompts_.size();
        }
        std::string answer = rule_(prompt, call);
        platform::throwIfCancelled(stop);
        return answer;
    }
    std::vector<std::string> prompts() const {
        std::lock_guard lock(mutex_);
        return prompts_;
    }

  private:
    Rule rule_;
    mutable std::mutex mutex_;
    std::vector<std::string> prompts_;
};

class LocalPipelineTest : public ::testing::Test {
  protected:
    LocalPipelineTest() {
        std::ofstream(modelFile) << "GGUF";
        std::filesystem::create_directories(sessionDir);
    }

    Environment environment(FakeModel& model) {
        return Environment{.generate = [&model](const std::string& prompt, const std::filesystem::path&,
                                                std::int64_t,
                                                std::stop_token stop) { return model(prompt, stop); },
                           .scheduler = &scheduler,
                           .models = store()};
    }

    LocalModelStore store() const {
        return {.persistent = dir / "persistent",
                .cache = dir / "cache",
                .legacy = {},
                .hubBaseURL = "http://127.0.0.1:9"};
    }

    // `count` segments whose texts have `characters` characters in all, and a transcript of them.
    GenerativeSummaryContext context(std::size_t count, std::int64_t characters,
                                     std::string transcript = "") {
        GenerativeSummaryContext c;
        c.sessionDir = sessionDir;
        for (std::size_t i = 0; i < count; ++i)
            c.summaryContext.meaningfulSegments.push_back(
                {.timestamp = "MIC 00:00:0" + std::to_string(i), .text = "決定: 来週までに資料を確認する"});
        c.summaryContext.totalTextLength = characters;
        c.transcript = transcript.empty() ? "[MIC 00:00:01] 来週までに資料を確認する\n" : transcript;
        c.model = kSmallModel;
        c.outputLanguage = "en";
        return c;
    }

    // A transcript without time stamps of about `bytes` bytes: two or more source chunks above 6400.
    static std::string untimedTranscript(std::size_t bytes) {
        std::string text;
        for (int line = 0; text.size() < bytes; ++line)
            text += "line " + std::to_string(line) + " the budget review moves to Friday and Ken owns it\n";
        return text;
    }

    bool slotIsFree() {
        auto reservation = scheduler.reserveSlot(ModelExecutionPriority::whisper);
        if (reservation.wait_for(std::chrono::seconds(5)) != std::future_status::ready)
            return false;
        scheduler.releaseSlot(reservation.get()).wait();
        return true;
    }

    TempDir dir;
    std::filesystem::path sessionDir = dir / "session";
    std::filesystem::path modelFile = dir / "model.gguf";
    ModelExecutionScheduler scheduler;
};

TEST_F(LocalPipelineTest, TooLittleSpeechGetsTheShortSessionTextWithoutAModel) {
    FakeModel model([](const std::string&, std::size_t) { return "# Summary\n- done"; });
    struct Case {
        std::size_t segments;
        std::int64_t characters;
        bool modelRuns;
    };
    for (const Case& c : {Case{2, 500, false}, Case{3, 79, false}, Case{3, 80, true}}) {
        const std::size_t before = model.prompts().size();
        const std::string text = buildGenerativeSummary(context(c.segments, c.characters), false,
                                                        modelFile.string(), {}, environment(model));
        EXPECT_EQ(model.prompts().size() > before, c.modelRuns) << c.segments << " " << c.characters;
        EXPECT_FALSE(text.empty());
    }
}

TEST_F(LocalPipelineTest, OneSourceChunkIsSummarisedInOnePassWithoutNotes) {
    FakeModel model(
        [](const std::string&, std::size_t) { return "# Weekly sync\n- Budget moves to Friday"; });
    const std::string text =
        buildGenerativeSummary(context(3, 120), false, modelFile.string(), {}, environment(model));
    ASSERT_EQ(model.prompts().size(), 1u);
    EXPECT_THAT(model.prompts()[0], HasSubstr("[Input: "));
    EXPECT_THAT(text, ::testing::StartsWith("# Weekly sync\n- Budget moves to Friday\n\n"));
    EXPECT_FALSE(std::filesystem::exists(sessionDir / "intermediate"));
    EXPECT_TRUE(slotIsFree());
}

TEST_F(LocalPipelineTest, SeveralChunksGoThroughNotesMergeAndAFinalOverview) {
    FakeModel model([](const std::string& prompt, std::size_t call) -> std::string {
        if (prompt.find("Compressed Notes") != std::string::npos)
            return "# Minutes\n- Budget review on Friday";
        return "- fact " + std::to_string(call) + ": the budget review moves to Friday";
    });
    auto c = context(3, 400, untimedTranscript(9000));
    c.screenshotContext = "SCREENSHOTS: PLACEHOLDER:0001.jpg";
    const std::string text = buildGenerativeSummary(c, false, modelFile.string(), {}, environment(model));
    const auto prompts = model.prompts();
    ASSERT_EQ(prompts.size(), 4u); // two notes, one merge, the final overview
    EXPECT_THAT(prompts[2], HasSubstr("Merge Level 1 Input"));
    EXPECT_THAT(prompts[3], HasSubstr("SCREENSHOTS: PLACEHOLDER:0001.jpg"));
    EXPECT_THAT(prompts[3], Not(HasSubstr("Recording time range"))); // no time stamps, no range
    EXPECT_THAT(text, ::testing::StartsWith("# Minutes"));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(sessionDir / "intermediate"),
                            std::filesystem::directory_iterator()),
              4); // each note with its prompt
}

// A long session's screenshot list (a line per capture, each with its screen text) can outgrow the
// model's context: the final overview is asked again from the notes alone, not thrown away for the
// rule-based text.
TEST_F(LocalPipelineTest, AFinalOverviewPastTheContextIsAskedAgainWithoutTheScreenshotList) {
    FakeModel model([](const std::string& prompt, std::size_t call) -> std::string {
        if (prompt.find("Compressed Notes") == std::string::npos)
            return "- fact " + std::to_string(call) + ": the budget review moves to Friday";
        if (prompt.find("PLACEHOLDER:0001.jpg") != std::string::npos)
            throw LlamaCppGenerationError::contextExceeded(40000, 32768);
        return "# Minutes\n- Budget review on Friday";
    });
    auto c = context(3, 400, untimedTranscript(9000));
    c.screenshotContext = "SCREENSHOTS: PLACEHOLDER:0001.jpg";
    const std::string text = buildGenerativeSummary(c, false, modelFile.string(), {}, environment(model));
    EXPECT_THAT(text, ::testing::StartsWith("# Minutes\n- Budget review on Friday"));
    const auto prompts = model.prompts();
    ASSERT_EQ(prompts.size(), 5u); // two notes, one merge, the final overview twice
    EXPECT_THAT(prompts[4], HasSubstr("Compressed Notes"));
    EXPECT_THAT(prompts[4], Not(HasSubstr("SCREENSHOTS")));
    EXPECT_TRUE(slotIsFree());
}

// A source chunk the model cannot take (one screen text or line larger than its context) is left
// out like an empty note; the other chunks still make the model's summary.
TEST_F(LocalPipelineTest, AChunkPastTheModelsContextIsLeftOutOfTheNotes) {
    FakeModel model([](const std::string& prompt, std::size_t call) -> std::string {
        if (prompt.find("Compressed Notes") != std::string::npos)
            return "# Minutes\n- Budget review on Friday";
        if (call == 2)
            throw LlamaCppGenerationError::contextExceeded(40000, 32768);
        return "- fact " + std::to_string(call) + ": the budget review moves to Friday";
    });
    platform::LogCapture log;
    const std::string text = buildGenerativeSummary(context(3, 400, untimedTranscript(15000)), false,
                                                    modelFile.string(), {}, environment(model));
    EXPECT_THAT(text, ::testing::StartsWith("# Minutes"));
    const auto prompts = model.prompts();
    ASSERT_EQ(prompts.size(), 5u); // three notes asked, one merge of the two, the final overview
    EXPECT_THAT(prompts[3], HasSubstr("fact 1"));
    EXPECT_THAT(prompts[3], HasSubstr("fact 3"));
    EXPECT_TRUE(log.contains("do not fit the model's context"));
}

TEST_F(LocalPipelineTest, MergesThatAllComeBackEmptySkipTheFinalOverview) {
    FakeModel model([](const std::string& prompt, std::size_t call) -> std::string {
        if (prompt.find("Merge Level") != std::string::npos)
            return "";
        return "- fact " + std::to_string(call) + ": the budget review moves to Friday";
    });
    const std::string text = buildGenerativeSummary(context(3, 400, untimedTranscript(9000)), false,
                                                    modelFile.string(), {}, environment(model));
    for (const std::string& prompt : model.prompts())
        EXPECT_THAT(prompt, Not(HasSubstr("Compressed Notes")));
    EXPECT_THAT(text, HasSubstr("来週までに資料を確認する")); // the rule-based text from the segments
}

TEST_F(LocalPipelineTest, NotesThatNeverShrinkAreJoinedAfterTheDeepestLevel) {
    GenerationProfile profile{.mergeChunkByteLimit = 40};
    // Notes of 19 bytes: two never share a batch of 40, so every level has as many notes as the last.
    const auto numbered = [](const std::string& prefix, std::size_t n) {
        std::string digits = std::to_string(n);
        return prefix + std::string(3 - digits.size(), '0') + digits;
    };
    FakeModel model([&](const std::string&, std::size_t call) { return numbered("merged note no. ", call); });
    const std::vector<std::string> notes{numbered("input fact no. 0", 1), numbered("input fact no. 0", 2),
                                         numbered("input fact no. 0", 3), numbered("input fact no. 0", 4)};
    platform::LogCapture log;
    const std::string merged =
        mergeIntermediateNotes(notes, modelFile, "", "en", 1, profile, kSmallModel, {}, environment(model));
    EXPECT_EQ(model.prompts().size(), 32u); // four batches at each of eight levels
    EXPECT_EQ(merged, "merged note no. 029\nmerged note no. 030\nmerged note no. 031\nmerged note no. 032");
    EXPECT_TRUE(log.contains("merge depth exceeded limit (8), concatenating remaining 4/4 notes"));

    EXPECT_EQ(mergeIntermediateNotes({"kept", "abcabcabcabcabcabcabcabcabc"}, modelFile, "", "en", 9, profile,
                                     kSmallModel, {}, environment(model)),
              "kept");
}

TEST_F(LocalPipelineTest, TheModelsAnswerDecidesBetweenItsDocumentAndTheRuleBasedText) {
    struct Case {
        std::string answer;
        std::string expected;
    };
    for (const Case& c :
         {Case{"# Minutes\n- Friday", "# Minutes\n- Friday\n\n"},
          Case{"The team agreed to move the budget review.", "The team agreed to move the budget"},
          Case{"", "来週までに資料を確認する"}}) {
        FakeModel model([&](const std::string&, std::size_t) { return c.answer; });
        auto custom = context(3, 400);
        custom.model = "custom";
        const std::string text =
            buildGenerativeSummary(custom, false, modelFile.string(), {}, environment(model));
        EXPECT_THAT(text, HasSubstr(c.expected)) << c.answer;
        EXPECT_THAT(text, HasSubstr("- model: model.gguf\n")) << "the file that ran, not \"custom\"";
    }
    FakeModel failing([](const std::string&, std::size_t) -> std::string {
        throw LlamaCppGenerationError(LlamaCppGenerationError::Kind::cannotCreateContext);
    });
    EXPECT_THAT(buildGenerativeSummary(context(3, 400), false, modelFile.string(), {}, environment(failing)),
                HasSubstr("来週までに資料を確認する"));
    EXPECT_TRUE(slotIsFree());
}

// The footer names the model as the front matter does (an earlier version's id names its file) and,
// like the rule-based texts, speaks the summary's language, not the interface's.
TEST_F(LocalPipelineTest, TheFooterNamesTheRecordedModelInTheSummarysLanguage) {
    FakeModel model([](const std::string&, std::size_t) { return std::string(); });
    const struct {
        const char* what;
        std::string model, recordedModel, outputLanguage;
        std::vector<std::string> expected;
    } cases[] = {
        {"a short session under an earlier id",
         "qwen2.5-7b-instruct-mlx-4bit",
         "",
         "en",
         {"## Hushtape Summary\n", "- model: Qwen2.5-7B-Instruct-Q4_K_M.gguf\n", "- mode: short-session"}},
        {"the front matter's name", "custom", "mine.gguf", "en", {"- model: mine.gguf\n"}},
        {"Japanese output",
         "qwen2.5-7b-instruct-mlx-4bit",
         "Qwen2.5-7B-Instruct-Q4_K_M.gguf",
         "ja",
         {"## Hushtape 要約情報\n", "- モデル: Qwen2.5-7B-Instruct-Q4_K_M.gguf\n", "- 出力言語: ja\n"}},
    };
    for (const auto& c : cases) {
        auto shortSession = context(1, 10);
        shortSession.model = c.model;
        shortSession.recordedModel = c.recordedModel;
        shortSession.outputLanguage = c.outputLanguage;
        const std::string text =
            buildGenerativeSummary(shortSession, false, std::nullopt, {}, environment(model));
        for (const std::string& part : c.expected)
            EXPECT_THAT(text, HasSubstr(part)) << c.what;
    }
    auto japanese = context(3, 400);
    japanese.outputLanguage = "ja";
    const std::string ruleBased =
        buildGenerativeSummary(japanese, false, modelFile.string(), {}, environment(model));
    EXPECT_THAT(ruleBased, HasSubstr("- モデル: model.gguf\n"));
    EXPECT_THAT(ruleBased, HasSubstr(" 件抽出されました。"));
    EXPECT_THAT(ruleBased, Not(HasSubstr("Hushtape Summary")));
}

TEST_F(LocalPipelineTest, ACancelledSummaryEndsCancelledAndFreesTheSlot) {
    std::stop_source stop;
    FakeModel model([&](const std::string&, std::size_t call) {
        if (call == 2)
            stop.request_stop();
        return "- a note that is long enough to keep";
    });
    EXPECT_THROW(buildGenerativeSummary(context(3, 400, untimedTranscript(9000)), false, modelFile.string(),
                                        stop.get_token(), environment(model)),
                 platform::CancellationError);
    EXPECT_EQ(model.prompts().size(), 2u);
    EXPECT_TRUE(slotIsFree());
}

TEST_F(LocalPipelineTest, ADirectSummaryThatFailsFallsBackToChunksButAnEmptyOneDoesNot) {
    FakeModel throwing([](const std::string& prompt, std::size_t) -> std::string {
        if (prompt.find("[Input: Full Text]") != std::string::npos)
            throw LlamaCppGenerationError(LlamaCppGenerationError::Kind::cannotCreateContext);
        return "# Minutes";
    });
    buildGenerativeSummary(context(3, 400), true, modelFile.string(), {}, environment(throwing));
    ASSERT_EQ(throwing.prompts().size(), 2u);
    EXPECT_THAT(throwing.prompts()[1], HasSubstr("[Input: "));

    FakeModel empty([](const std::string&, std::size_t) { return ""; });
    buildGenerativeSummary(context(3, 400), true, modelFile.string(), {}, environment(empty));
    EXPECT_EQ(empty.prompts().size(), 1u);
}

// A model that is missing, or a file the runtime refuses, fails the summary with an error that
// waits for the user and names the file (not the setting's "custom"), rather than giving a
// rule-based text in its place.
TEST_F(LocalPipelineTest, AMissingOrRefusedModelFailsTheSummaryAndFreesTheSlot) {
    using Kind = NativeSummarizationError::Kind;
    const struct {
        std::string modelFile;
        Kind kind;
        std::size_t prompts;
    } cases[] = {
        {(dir / "missing.gguf").string(), Kind::modelFileMissing, 0},
        {modelFile.string(), Kind::modelRefused, 2}, // the direct pass, then the chunked one
    };
    for (const auto& c : cases) {
        FakeModel model([](const std::string&, std::size_t) -> std::string {
            throw LlamaCppGenerationError::cannotLoadModel("model.gguf");
        });
        auto summary = context(3, 400);
        summary.model = "custom";
        try {
            buildGenerativeSummary(summary, true, c.modelFile, {}, environment(model));
            ADD_FAILURE() << "no model error for " << c.modelFile;
        } catch (const NativeSummarizationError& error) {
            EXPECT_EQ(error.kind(), c.kind);
            EXPECT_TRUE(platform::isLasting(error));
            EXPECT_THAT(error.what(), HasSubstr(c.modelFile));
        }
        EXPECT_EQ(model.prompts().size(), c.prompts);
        EXPECT_TRUE(slotIsFree());
    }
}

// A model too large for the memory free fails the summary at once, without the chunked road's
// attempts or a rule-based text; a later retry may find the memory free.
TEST_F(LocalPipelineTest, AModelThatNeedsMoreMemoryFailsTheSummaryAndFreesTheSlot) {
    FakeModel model([&](const std::string&, std::size_t) -> std::string {
        throw NativeSummarizationError::modelNeedsMoreMemory(modelFile.string(), std::uint64_t{5000} << 20,
                                                             std::uint64_t{3000} << 20);
    });
    try {
        buildGenerativeSummary(context(3, 400), true, modelFile.string(), {}, environment(model));
        ADD_FAILURE() << "no error for a model needing more memory";
    } catch (const NativeSummarizationError& error) {
        EXPECT_EQ(error.kind(), NativeSummarizationError::Kind::modelNeedsMoreMemory);
        EXPECT_FALSE(platform::isLasting(error));
        EXPECT_THAT(error.what(), HasSubstr("5000 MB"));
    }
    EXPECT_EQ(model.prompts().size(), 1u);
    EXPECT_TRUE(slotIsFree());
}

// A downloaded model llama.cpp cannot load (a cut left by an older download) is removed and
// fetched again, once; a file the user named is never removed.
TEST_F(LocalPipelineTest, ADownloadedModelThatCannotLoadIsFetchedAgainOnce) {
    const std::filesystem::path downloaded = dir / "persistent" / "Qwen2.5-3B-Instruct-Q4_K_M.gguf";
    const auto write = [](const std::filesystem::path& file, const std::string& bytes) {
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << bytes;
    };
    int fetches = 0;
    bool slotFreeWhileFetching = true; // a download of hours must not keep transcriptions waiting
    FakeModel model(
        [](const std::string&, std::size_t) { return "# Summary\n- the budget moves to Friday"; });
    Environment env = environment(model);
    env.models.download = true;
    env.models.fetch = [&](const ModelSource&, const std::filesystem::path& destination,
                           const ModelFetchProgress&, std::stop_token) {
        ++fetches;
        slotFreeWhileFetching = slotFreeWhileFetching && slotIsFree();
        write(destination, "GGUF whole");
    };
    env.generate = [&model](const std::string& prompt, const std::filesystem::path& file, std::int64_t,
                            std::stop_token stop) {
        std::ifstream in(file, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (bytes != "GGUF whole")
            throw LlamaCppGenerationError::cannotLoadModel(file.string());
        return model(prompt, stop);
    };

    write(downloaded, "GGUF cut");
    EXPECT_THAT(buildGenerativeSummary(context(3, 400), false, std::nullopt, {}, env), HasSubstr("Friday"));
    EXPECT_EQ(fetches, 1);
    EXPECT_TRUE(slotFreeWhileFetching);

    const std::filesystem::path mine = dir / "mine.gguf";
    write(mine, "GGUF cut");
    // A file the user chose is never removed or fetched: it is refused, for the user to mend.
    EXPECT_THROW(buildGenerativeSummary(context(3, 400), false, mine.string(), {}, env),
                 NativeSummarizationError);
    EXPECT_EQ(fetches, 1);
    EXPECT_TRUE(std::filesystem::exists(mine));
    EXPECT_TRUE(slotIsFree());
}

TEST_F(LocalPipelineTest, TheTinyModelRunsThroughTheWholeRoad) {
    const auto tiny = dir / "tiny.gguf";
    testing::TinyLlamaShape endsAtOnce;
    endsAtOnce.contextLength = 1 << 16; // the vocabulary is bytes: every byte of a prompt is a token
    endsAtOnce.favouredToken = "<|endoftext|>";
    testing::writeTinyLlamaGguf(tiny, endsAtOnce);
    Environment real = Environment::standard();
    real.scheduler = &scheduler;
    real.models = store();
    platform::LogCapture log;
    const std::string text = buildGenerativeSummary(context(3, 400), false, tiny.string(), {}, real);
    EXPECT_THAT(text, HasSubstr("来週までに資料を確認する"));
    EXPECT_TRUE(log.contains("llama.cpp model path=" + tiny.string()));
    EXPECT_TRUE(log.contains("llama.cpp returned empty text"));
}

TEST(LiveSummaryInputTest, SectionsShareTheByteLimit) {
    const std::string ocr = R"({"filename":"0001.jpg","text":"slide"})";
    // The transcript fills the limit: neither the previous summary nor the screen text fits.
    const std::string full(200, 'x');
    EXPECT_EQ(buildLiveSummaryCombinedText(full, ocr, "before", 200, kEnglish),
              "【Live Transcript】\n" + full);

    // 64 bytes left: no previous summary; 65 left: its tail within 65 bytes.
    const std::string previous = std::string(100, 'p') + "END";
    EXPECT_EQ(
        buildLiveSummaryCombinedText(std::string(136, 't'), "", previous, 200, kEnglish).find("Previous"),
        std::string::npos);
    const std::string withPrevious =
        buildLiveSummaryCombinedText(std::string(135, 't'), "", previous, 200, kEnglish);
    EXPECT_THAT(withPrevious, ::testing::StartsWith("【Previous Live Summary】\n"));
    EXPECT_THAT(withPrevious, HasSubstr("END\n\n【Live Transcript】\n"));

    const std::string withScreen = buildLiveSummaryCombinedText("short", ocr, "", 400, kEnglish);
    EXPECT_THAT(withScreen,
                HasSubstr("【Screenshot OCR Context (JSONL Format)】\nEach line is one OCR record"));
    EXPECT_THAT(withScreen, ::testing::EndsWith(ocr));
    EXPECT_THAT(buildLiveSummaryCombinedText("short", "", "", 400, PromptLanguage::japanese),
                ::testing::StartsWith("【ライブ文字起こし】\n"));
}

} // namespace
} // namespace velnote
