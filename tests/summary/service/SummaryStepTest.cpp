#include "platform/concurrency/CancellationError.h"
#include "platform/concurrency/ManualClock.h"
#include "platform/flavor/BuildFlavor.h"
#include "platform/fs/Files.h"
#include "platform/image/Jpeg.h"
#include "platform/json/Json.h"
#include "platform/logging/Logger.h"
#include "providers/core/RemoteAISummarizationError.h"
#include "providers/support/FakeChatServer.h"
#include "providers/support/ProviderTestEnvironment.h"
#include "session/config/PromptCatalog.h"
#include "session/folder/SessionMetadataStore.h"
#include "summary/core/NativeSummarizationError.h"
#include "summary/service/LocalSummarizationService.h"
#include "summary/service/SummaryPromptAssembly.h"
#include "support/FileSizeLimit.h"
#include "support/LinkRace.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace velnote {
namespace {

namespace fs = std::filesystem;
using testing::CannedReply;

const std::string kAnswer =
    R"({"title":"Weekly sync","sections":[{"heading":"Overview","format":"markdown","content":"The budget was agreed."}]})";

class SummaryStepTest : public ::testing::Test {
  protected:
    SummaryStepTest() {
        env.setKey("openAIAPIKey", "sk-test");
        server.reply(testing::openAIAnswer(kAnswer));
        config.outputLanguage = "en";
        config.summary.provider = "local";
        config.summary.localModel = "tiny-local";
        config.summary.resolvedPrompt = "Write minutes.";
        fs::create_directories(session);
        SessionMetadataStore::write(SessionMetadata::initial(config, clock), session);
        platform::writeFileAtomically(session / "transcript.txt",
                                      "[SPEAKER_00 00:00:05] We agreed on the budget.\n");
    }

    std::unique_ptr<LocalSummarizationService> service() {
        return std::make_unique<LocalSummarizationService>(LocalSummarizationService::Environment{
            .remote = {.providers = env.environment(testing::ProviderTestEnvironment::endpointsOn(server))},
            .localSummary =
                [this](const GenerativeSummaryContext& context, bool, const std::optional<std::string>&,
                       std::stop_token) {
                    localRuns.push_back(context);
                    return localAnswer;
                },
            .clock = &clock,
            .embedScreenshots = embedScreenshots});
    }

    fs::path run(std::stop_token stop = {}) {
        return service()->summarizeSession(session, session / "transcript.txt", config, stop);
    }

    std::string read(const fs::path& file) { return platform::readFile(file); }
    SessionMetadata metadata() { return SessionMetadataStore::read(session); }

    testing::TempDir dir;
    fs::path session = dir / "2025-01-31T09-15-00Z";
    SessionConfig config;
    platform::ManualClock clock;
    std::string localAnswer = kAnswer;
    std::vector<GenerativeSummaryContext> localRuns;
    LocalSummarizationService::EmbedScreenshots embedScreenshots;
    testing::LoopbackServer server;
    testing::ProviderTestEnvironment env;
};

TEST_F(SummaryStepTest, AProviderTextThatIsNoStoredValueRunsLocally) {
    for (const std::string text : {"OpenAI", " openai", "", "gpt"}) {
        config.summary.provider = text;
        localRuns.clear();
        run();
        EXPECT_EQ(localRuns.size(), 1u) << text;
        EXPECT_TRUE(read(session / "summary.md").starts_with("---\nprovider: local\n")) << text;
    }
    EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(SummaryStepTest, ACommandLineToolIsRefusedInTheStoreFlavourBeforeAnyFileIsRead) {
    const auto restore = BuildFlavor::testOverride();
    config.summary.provider = "claude_cli";
    fs::remove(session / "transcript.txt");
    BuildFlavor::setTestOverride(BuildFlavorType::appStore);
    try {
        run();
        ADD_FAILURE() << "no error";
    } catch (const NativeSummarizationError& error) {
        EXPECT_STREQ(error.what(), "claude_cli is not available in this edition");
    }
    BuildFlavor::setTestOverride(BuildFlavorType::direct);
    EXPECT_EQ(LocalSummarizationService::resolveSummaryProvider(config), SummaryProvider::claudeCLI);
    BuildFlavor::setTestOverride(restore);
    EXPECT_FALSE(fs::exists(session / "summary.md"));
}

// The output language, not the interface's, picks the block and the note's heading: a model asked
// for English reads no Japanese instructions.
TEST_F(SummaryStepTest, TheLocalPromptTakesTheTrimmedNoteAndTheOutputLanguagesBlock) {
    const std::string english = SummaryPromptAssembly::outputFormatBlock(PromptLanguage::english);
    const std::string japanese = SummaryPromptAssembly::outputFormatBlock(PromptLanguage::japanese);
    EXPECT_EQ(english.size(), 681u);
    EXPECT_EQ(japanese.size(), 848u);

    config.outputLanguage = "ja";
    config.summary.userNote = " \n\t";
    run();
    EXPECT_EQ(localRuns.at(0).summaryPrompt, "Write minutes." + japanese);
    EXPECT_EQ(localRuns.at(0).outputLanguage, "ja");

    config.summary.userNote = "  keep the numbers \n";
    run();
    EXPECT_EQ(localRuns.at(1).summaryPrompt, "Write minutes.\n\n## 追加指示\nkeep the numbers" + japanese);

    config.outputLanguage = "en";
    run();
    EXPECT_EQ(localRuns.at(2).summaryPrompt,
              "Write minutes.\n\n## Additional instructions\nkeep the numbers" + english);
}

TEST_F(SummaryStepTest, ARemoteRunGetsTheNoteUntrimmedAndThePromptWithoutTheBlock) {
    config.summary.provider = "openai";
    config.summary.userNote = "  keep the numbers ";
    run();
    ASSERT_EQ(server.requestCount(), 1u);
    const auto call = testing::chatCallOf(server.requests()[0]);
    EXPECT_EQ(call.system, "Write minutes.");
    EXPECT_TRUE(
        call.user.starts_with("Output language: en\n\nAdditional context:\n\n  keep the numbers \n\n"));
    EXPECT_TRUE(localRuns.empty());
}

// The request body is JSON, which spells a NUL byte "\u0000": nothing after one in the user's
// note is lost. No writer puts one in a session's text files: a transcript holding one fails the
// step before any request.
TEST_F(SummaryStepTest, ANulInTheNoteReachesAChatServerWholeAndOneInTheTranscriptFailsTheStep) {
    using namespace std::string_literals;
    config.summary.provider = "openai";
    config.summary.userNote = "keep\0the numbers"s;
    run();
    ASSERT_EQ(server.requestCount(), 1u);
    EXPECT_NE(server.requests()[0].body.find(R"(keep\u0000the numbers)"), std::string::npos);
    const std::string user = testing::chatCallOf(server.requests()[0]).user;
    EXPECT_NE(user.find("keep\0the numbers"s), std::string::npos);

    platform::writeFileAtomically(session / "transcript.txt", "[SPEAKER_00 00:00:05] We\0 agreed.\n"s);
    try {
        run();
        ADD_FAILURE() << "a transcript holding a NUL byte was summarised";
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code(), std::errc::illegal_byte_sequence);
        EXPECT_NE(std::string(error.what()).find("transcript.txt holds a NUL byte"), std::string::npos);
    }
    EXPECT_EQ(server.requestCount(), 1u);
}

// A base URL that another provider left in the session (a local server's) never gets the Claude or
// Gemini key: Claude goes to its own endpoint, Gemini to the address configured for it.
TEST_F(SummaryStepTest, AClaudeOrGeminiKeyReachesOnlyItsOwnHost) {
    env.setKey("claudeAPIKey", "sk-ant");
    env.setKey("geminiAPIKey", "g-key");
    env.setSetting("geminiBaseURL", server.url("gemini.configured.test"));
    const platform::Json text = kAnswer;
    struct Case {
        const char* provider;
        std::string reply;
        const char* host;
        const char* keyHeader;
        const char* key;
    };
    const Case cases[] = {
        {"claude_api", R"({"content":[{"type":"text","text":)" + text.dump() + "}]}", "api.anthropic.test",
         "x-api-key", "sk-ant"},
        {"gemini", R"({"candidates":[{"content":{"parts":[{"text":)" + text.dump() + "}]}}]}",
         "gemini.configured.test", "x-goog-api-key", "g-key"},
    };
    for (const Case& c : cases) {
        for (const std::string& left : {server.url("ollama.box"), std::string("http://127.0.0.1:11434")}) {
            const std::size_t before = server.requestCount();
            server.reply(CannedReply::ok(c.reply));
            config.summary.provider = c.provider;
            config.summary.providerBaseURL = left;
            run();
            ASSERT_EQ(server.requestCount(), before + 1) << c.provider;
            const auto request = server.requests().back();
            EXPECT_EQ(request.header("Host"), std::string(c.host) + ":" + std::to_string(server.port()))
                << c.provider << " " << left;
            EXPECT_EQ(request.header(c.keyHeader), c.key);
            EXPECT_TRUE(read(session / "summary.md").find("The budget was agreed.") != std::string::npos);
        }
    }
    // The address configured for Gemini, recorded in the session, is kept.
    config.summary.providerBaseURL = server.url("gemini.configured.test") + "/";
    run();
    EXPECT_EQ(server.requests().back().header("Host"),
              "gemini.configured.test:" + std::to_string(server.port()));
}

TEST_F(SummaryStepTest, TheSummaryFileTheRunConfigurationAndTheHeadlineAreWritten) {
    config.summary.promptKey = "minutes";
    const fs::path written = run();
    EXPECT_EQ(written, session / "summary.md");
    EXPECT_EQ(read(written), "---\nprovider: local\nmodel: tiny-local\n---\n# Weekly sync\n\n## "
                             "Overview\nThe budget was agreed.\n");
    EXPECT_EQ(localRuns.at(0).recordedModel, "tiny-local") << "the footer's model is the front matter's";
    const auto runConfig = platform::Json::parse(read(session / "summary_config.json"));
    EXPECT_EQ(runConfig["provider"], "local");
    EXPECT_EQ(runConfig["promptKey"], "minutes");
    EXPECT_EQ(runConfig["promptLabel"], PromptCatalog::catalog().at(0).label);
    EXPECT_EQ(runConfig["outputLanguage"], "en");
    EXPECT_EQ(metadata().summaryHeadline, "Weekly sync");
    EXPECT_FALSE(metadata().summaryFallbackOccurred);

    config.summary.promptKey.reset();
    run();
    const auto custom = platform::Json::parse(read(session / "summary_config.json"));
    EXPECT_EQ(custom["promptKey"], "custom");
    EXPECT_FALSE(custom.contains("promptLabel") && !custom["promptLabel"].is_null());
}

// The local road runs a model file chosen by its path only while that file is there; otherwise it
// runs the picker's model, and the summary must name that one, not a file that did not run.
TEST_F(SummaryStepTest, TheLocalModelNamedIsTheFileThatRuns) {
    const fs::path chosen = dir / "my-notes-q4.gguf";
    config.summary.localModelPath = " " + chosen.string() + " ";
    const struct {
        bool fileThere;
        std::string named;
    } cases[] = {{false, "tiny-local"}, {true, "my-notes-q4.gguf"}};
    for (const auto& c : cases) {
        if (c.fileThere)
            platform::writeFileAtomically(chosen, "GGUF");
        run();
        EXPECT_TRUE(
            read(session / "summary.md").starts_with("---\nprovider: local\nmodel: " + c.named + "\n---\n"))
            << c.fileThere;
        EXPECT_EQ(localRuns.back().recordedModel, c.named) << "the footer's model is the front matter's";
        EXPECT_EQ(platform::Json::parse(read(session / "summary_config.json"))["model"], c.named);
    }
}

TEST_F(SummaryStepTest, ALineBreakInTheModelNameStaysInsideTheHeader) {
    config.summary.localModel = "tiny\n---\n# Injected\r";
    run();
    EXPECT_EQ(read(session / "summary.md"),
              "---\nprovider: local\nmodel: tiny --- # Injected \n---\n# Weekly "
              "sync\n\n## Overview\nThe budget was agreed.\n");
    EXPECT_EQ(metadata().summaryHeadline, "Weekly sync");
}

TEST_F(SummaryStepTest, ScreenshotReferencesAreReplacedInTheWrittenSummary) {
    localAnswer = R"({"title":"Demo","sections":[{"heading":"Slides","format":"markdown",)"
                  R"json("content":"![the plan](PLACEHOLDER:0001_2025-01-31T09-16-00Z.jpg)"}]})json";
    run();
    const std::string summary = read(session / "summary.md");
    EXPECT_EQ(summary.find("PLACEHOLDER:"), std::string::npos);
    EXPECT_NE(summary.find("*画像なし: the plan*"), std::string::npos) << summary;
    EXPECT_EQ(metadata().summaryHeadline, "Demo");
}

// A summary window's save landing while the screenshots are embedded is replaced by this run's
// summary like any earlier one, and kept among the versions: neither text is lost.
TEST_F(SummaryStepTest, AnEditSavedWhileScreenshotsAreEmbeddedIsArchived) {
    localAnswer = R"({"title":"Demo","sections":[{"heading":"Slides","format":"markdown",)"
                  R"json("content":"![the plan](PLACEHOLDER:0001.jpg)"}]})json";
    embedScreenshots = [&](const std::string& markdown, const fs::path&, const CaptureConfig&) {
        platform::writeFileAtomically(session / "summary.md", "# My edit\n");
        return markdown + "embedded\n";
    };
    run();
    EXPECT_TRUE(read(session / "summary.md").ends_with("embedded\n"));
    std::vector<std::string> archived;
    for (const auto& entry : fs::directory_iterator(session / "summary_versions")) {
        if (entry.path().extension() == ".md")
            archived.push_back(read(entry.path()));
    }
    EXPECT_EQ(archived, std::vector<std::string>{"# My edit\n"});
}

// A process ended while the screenshots were being embedded must not leave a summary whose images
// are still placeholders: the next start takes a "summary.md" of the run for its result. The limit
// on a file's size ends the process at the write of the summary with the picture in it.
TEST_F(SummaryStepTest, AProcessEndedWhileScreenshotsAreEmbeddedLeavesNoPlaceholderSummary) {
    platform::RgbImage picture{64, 64, std::vector<std::uint8_t>(64 * 64 * 3)};
    for (std::size_t i = 0; i < picture.pixels.size(); ++i)
        picture.pixels[i] = static_cast<std::uint8_t>(i * 7919 % 251);
    fs::create_directories(session / "screencaptures");
    const std::string jpeg = platform::encodeJpeg(picture, 90);
    platform::writeFileAtomically(session / "screencaptures/shot.jpg", jpeg);
    config.capture.screenshotEmbedInSummaryEnabled = true;
    config.capture.screenshotEmbedMaxWidth = 640;
    localAnswer = R"({"title":"Demo","sections":[{"heading":"Slides","format":"markdown",)"
                  R"json("content":"![the plan](PLACEHOLDER:shot.jpg)"}]})json";

    ASSERT_TRUE(testing::endedAtFileSize(jpeg.size() / 2, [&] { run(); })) << "the summary was written whole";

    if (fs::exists(session / "summary.md")) {
        EXPECT_EQ(read(session / "summary.md").find("PLACEHOLDER:"), std::string::npos);
    }
}

TEST_F(SummaryStepTest, ASecondRunArchivesTheFirstSummaryAndItsConfiguration) {
    run();
    const std::string first = read(session / "summary.md");
    localAnswer = R"({"title":"Second","sections":[]})";
    clock.advance(std::chrono::seconds(5));
    run();
    std::vector<std::string> archived;
    for (const auto& entry : fs::directory_iterator(session / "summary_versions"))
        archived.push_back(entry.path().extension().string());
    std::sort(archived.begin(), archived.end());
    EXPECT_EQ(archived, (std::vector<std::string>{".json", ".md"}));
    for (const auto& entry : fs::directory_iterator(session / "summary_versions")) {
        if (entry.path().extension() == ".md") {
            EXPECT_EQ(read(entry.path()), first);
        }
    }
    EXPECT_EQ(metadata().summaryHeadline, "Second");
}

// A summary that cannot be kept (here "summary_versions" is a file, not a folder) is not replaced:
// the earlier one, perhaps edited by the user, would be gone for good.
TEST_F(SummaryStepTest, ASummaryThatCannotBeArchivedFailsTheStepAndStaysInPlace) {
    platform::writeFileAtomically(session / "summary.md", "# My edited minutes\n");
    platform::writeFileAtomically(session / "summary_versions", "not a folder");
    platform::LogCapture quiet;
    EXPECT_THROW(run(), std::system_error);
    EXPECT_EQ(read(session / "summary.md"), "# My edited minutes\n");
    EXPECT_EQ(read(session / "summary_versions"), "not a folder");
    EXPECT_FALSE(fs::exists(session / "summary_config.json"));
}

// The summary step neither archives into nor replaces anything reached through a symbolic link:
// the step fails with the link error and the files outside stay as they were.
TEST_F(SummaryStepTest, ALinkedSummaryOrArchiveFolderFailsTheStepAndLeavesTheOutsideAlone) {
    const fs::path outside = dir / "outside";
    fs::create_directories(outside / "versions");
    platform::writeFileAtomically(outside / "summary.md", "not this session's",
                                  {.mode = 0644, .beforeRename = {}});
    struct Case {
        const char* link;
        fs::path target;
        const char* ownSummary; // the session's own "summary.md" beside the link, if any
    };
    const Case cases[] = {{"summary.md", outside / "summary.md", nullptr},
                          {"summary_versions", outside / "versions", "our old summary"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.link);
        fs::remove_all(session / "summary.md");
        fs::remove_all(session / "summary_versions");
        if (c.ownSummary)
            platform::writeFileAtomically(session / "summary.md", c.ownSummary);
        fs::create_symlink(c.target, session / c.link);

        EXPECT_THROW(run(), platform::SymbolicLinkError);
        EXPECT_TRUE(fs::is_symlink(session / c.link)) << "neither replaced nor removed";
        EXPECT_EQ(read(outside / "summary.md"), "not this session's");
        EXPECT_TRUE(fs::is_empty(outside / "versions"));
        if (c.ownSummary)
            EXPECT_EQ(read(session / "summary.md"), c.ownSummary);
        else
            EXPECT_FALSE(fs::exists(session / "summary_versions"));
    }
    // Nor is a transcript behind a link read and sent anywhere.
    fs::remove_all(session / "summary_versions");
    fs::rename(session / "transcript.txt", outside / "transcript.txt");
    fs::create_symlink(outside / "transcript.txt", session / "transcript.txt");
    config.summary.provider = "openai";
    EXPECT_THROW(run(), platform::SymbolicLinkError);
    EXPECT_EQ(server.requestCount(), 0u);
}

// A thread swapping an entry of the session (the folder itself, what the step reads, writes or
// archives) for a link to a witness while summaries are made: the witness stays as it was and
// none of its text reaches the model.
TEST_F(SummaryStepTest, ALinkSwappedInMidStepReachesNothingOutside) {
    testing::TempDir race(testing::raceFolderParent());
    const fs::path outside = race / "outside";
    const fs::path original = race / "original";
    const fs::path racing = race / "2025-01-31T09-15-00Z";
    for (const fs::path& folder : {outside, original}) {
        fs::copy(session, folder, fs::copy_options::recursive);
        platform::createDirectories(folder / "summary_versions");
        platform::writeFileAtomically(folder / "summary.md", "# Earlier\n");
        platform::writeFileAtomically(folder / "summary_config.json", "{}");
    }
    platform::writeFileAtomically(outside / "transcript.txt", "[00:00:01] not this session's\n");
    const auto before = testing::folderContents(outside);
    const std::string entries[] = {
        "", "summary.md", "summary_versions", "transcript.txt", "summary_config.json", "session.json"};
    platform::LogCapture quiet;
    for (int round = 0; round < 200; ++round) {
        fs::remove_all(racing);
        fs::remove_all(racing.string() + ".aside");
        fs::copy(original, racing, fs::copy_options::recursive);
        const std::string& entry = entries[round % std::size(entries)];
        testing::LinkSwapper swapper(entry.empty() ? racing : racing / entry,
                                     entry.empty() ? outside : outside / entry);
        try {
            service()->summarizeSession(racing, racing / "transcript.txt", config, {});
        } catch (const std::exception&) {
            // Refused or failed: either is fine, as long as nothing outside changed.
        }
    }
    EXPECT_EQ(testing::folderContents(outside), before);
    for (const auto& context : localRuns)
        EXPECT_EQ(context.transcript.find("not this session's"), std::string::npos);
}

// The headline is read back from "summary.md" once it is written, never through a link put there
// meanwhile: the session would be named after the file the link leads to.
TEST_F(SummaryStepTest, ASummarySwappedForALinkAfterWritingNeverNamesTheSession) {
    testing::TempDir race(testing::raceFolderParent());
    platform::writeFileAtomically(race / "elsewhere.md", "# Elsewhere\n");
    platform::LogCapture quiet;
    for (int round = 0; round < 200; ++round) {
        {
            testing::LinkSwapper swapper(session / "summary.md", race / "elsewhere.md");
            try {
                run();
            } catch (const std::exception&) {
                continue; // refused at the start: the link was there already
            }
        }
        ASSERT_NE(metadata().summaryHeadline, "Elsewhere") << "round " << round;
    }
}

TEST_F(SummaryStepTest, AnEmptyRemoteAnswerIsAskedAgainInChunksAndNoted) {
    config.summary.provider = "openai";
    server.setHandler([this](const testing::RecordedRequest&) {
        return server.requestCount() == 1 ? testing::openAIAnswer(" ") : testing::openAIAnswer(kAnswer);
    });
    run();
    EXPECT_EQ(server.requestCount(), 2u);
    EXPECT_TRUE(metadata().summaryFallbackOccurred);
    EXPECT_EQ(metadata().summaryFallbackDetails, "provider=openai;reason=empty_response;strategy=chunked");
    EXPECT_TRUE(
        read(session / "summary.md").starts_with("---\nprovider: openai\nmodel: default\n---\n# Weekly"));
}

TEST_F(SummaryStepTest, ALaterRunReplacesTheHeadlineAndKeepsEarlierFallbackNotes) {
    config.summary.provider = "openai";
    server.setHandler([this](const testing::RecordedRequest&) {
        return server.requestCount() == 1 ? testing::openAIAnswer(" ") : testing::openAIAnswer(kAnswer);
    });
    run();
    config.summary.provider = "local";
    localAnswer = R"({"sections":[{"heading":"","format":"markdown","content":"plain text"}]})";
    run();
    EXPECT_EQ(metadata().summaryHeadline, std::nullopt);
    EXPECT_TRUE(metadata().summaryFallbackOccurred);
    EXPECT_EQ(metadata().summaryFallbackDetails, "provider=openai;reason=empty_response;strategy=chunked");
}

// An answer that is not the summary JSON is kept as text, but its headings (a small model made one
// up from a time range of another day) never become the session's title.
TEST_F(SummaryStepTest, AnUnparseableAnswerLeavesTheSessionsOwnTitle) {
    localAnswer = "# [2018-04-30 23:15:16 - 23:17:19]\n\nThe budget was agreed. {not json}";
    run();
    EXPECT_NE(read(session / "summary.md").find("# [2018-04-30 23:15:16 - 23:17:19]"), std::string::npos);
    EXPECT_EQ(metadata().summaryHeadline, std::nullopt);
}

// The local models are asked for Markdown that opens with its title ("# Title", then sections): a
// summary of that form names the session, as the summary JSON does. The rule-based text around a
// model's loose paragraph, and Markdown given to a request for JSON, do not.
TEST_F(SummaryStepTest, AMarkdownSummaryOfALocalModelNamesTheSessionByItsOpeningHeading) {
    const std::string footer = "\n\n## Velnote Summary\n\n- provider: local\n- model: tiny.gguf\n";
    struct Case {
        const char* provider;
        std::string answer;
        std::optional<std::string> headline;
    };
    const Case cases[] = {
        {"local", "# Weekly sync\n\n## Overview\nThe budget was agreed." + footer, "Weekly sync"},
        {"local", "  # 予算会議\n\n## 概要\n予算を承認した。" + footer, "予算会議"},
        {"local", "The budget was agreed.\n\n## Highlights\n- [MIC 00:00:05] the budget" + footer,
         std::nullopt},
        {"local", "# 2018-04-30 23:15\n\n## Overview\nThe budget was agreed." + footer, std::nullopt},
        {"openai", "# Weekly sync\n\n## Overview\nThe budget was agreed.", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        SessionMetadataStore::update(session, [](SessionMetadata& m) { m.summaryHeadline = "Earlier"; });
        config.summary.provider = c.provider;
        localAnswer = c.answer;
        server.reply(testing::openAIAnswer(c.answer));
        run();
        EXPECT_EQ(metadata().summaryHeadline, c.headline);
    }
}

TEST_F(SummaryStepTest, AnotherRemoteErrorFailsTheStepWithoutAChunkedRunOrAnyFile) {
    config.summary.provider = "openai";
    server.reply(CannedReply::with(401, "bad key"));
    EXPECT_THROW(run(), RemoteAISummarizationError);
    EXPECT_EQ(server.requestCount(), 1u);
    EXPECT_FALSE(fs::exists(session / "summary.md"));
    EXPECT_FALSE(fs::exists(session / "intermediate"));
}

TEST_F(SummaryStepTest, AMetaCommentaryAnswerFailsAndLeavesTheSummaryAlone) {
    platform::writeFileAtomically(session / "summary.md", "old summary");
    localAnswer = "議事録を作成しました。";
    try {
        run();
        ADD_FAILURE() << "no error";
    } catch (const NativeSummarizationError& error) {
        EXPECT_STREQ(error.what(), "The summary was empty");
    }
    EXPECT_EQ(read(session / "summary.md"), "old summary");
    EXPECT_FALSE(fs::exists(session / "summary_versions"));
}

TEST_F(SummaryStepTest, AnAnswerThatRendersToNothingFailsAndLeavesTheSummaryAlone) {
    platform::writeFileAtomically(session / "summary.md", "old summary");
    for (const std::string answer :
         {R"({"title":"","sections":[]})",
          R"({"title":"  ","sections":[{"heading":" ","format":"markdown","content":"\n"}]})",
          "```json\n{\"title\":\"\",\"sections\":[]}\n```"}) {
        localAnswer = answer;
        try {
            run();
            ADD_FAILURE() << "no error for " << answer;
        } catch (const NativeSummarizationError& error) {
            EXPECT_STREQ(error.what(), "The summary was empty") << answer;
        }
        EXPECT_EQ(read(session / "summary.md"), "old summary") << answer;
        EXPECT_FALSE(fs::exists(session / "summary_versions")) << answer;
        EXPECT_FALSE(metadata().summaryHeadline.has_value()) << answer;
    }
}

TEST_F(SummaryStepTest, AStoppedRunEndsCancelledAndWritesNothing) {
    // The local road answers a stop with its rule-based text; the step must not take it as done.
    std::stop_source stop;
    stop.request_stop();
    EXPECT_THROW(run(stop.get_token()), platform::CancellationError);
    EXPECT_FALSE(fs::exists(session / "summary.md"));
    EXPECT_FALSE(metadata().summaryHeadline.has_value());
}

TEST_F(SummaryStepTest, MissingSideFilesReadAsEmptyAndAnUnreadableTranscriptFails) {
    {
        platform::LogCapture log; // simply absent: nothing to report
        run();
        EXPECT_FALSE(log.contains("failed to read"));
    }
    EXPECT_EQ(localRuns.at(0).liveTranscript, "");
    EXPECT_EQ(localRuns.at(0).ocrContext, "");
    EXPECT_EQ(localRuns.at(0).summaryContext.meaningfulSegments.size(), 1u);

    // A side file holding a NUL byte reads as empty, and says so.
    platform::writeFileAtomically(session / "transcript.live.txt",
                                  std::string("[00:00:01] live\0 text\n", 22));
    {
        platform::LogCapture log;
        run();
        EXPECT_TRUE(log.contains("failed to read transcript.live.txt"));
    }
    EXPECT_EQ(localRuns.at(1).liveTranscript, "");

    platform::writeFileAtomically(session / "transcript.txt", std::string("[00:00:01] \xff\xfe broken\n"));
    EXPECT_THROW(run(), std::system_error);
    fs::remove(session / "transcript.txt");
    EXPECT_THROW(run(), std::system_error);
}

// A FIFO with no writer stalls a blocking open for good: each file reads as unreadable instead.
TEST_F(SummaryStepTest, AFifoInPlaceOfASessionFileIsAReadErrorNotAStall) {
    for (const char* side : {"ocr_context.jsonl", "transcript.live.txt"})
        ASSERT_EQ(::mkfifo((session / side).c_str(), 0600), 0);
    {
        platform::LogCapture log; // there but unreadable: reported
        run();
        EXPECT_TRUE(log.contains("failed to read ocr_context.jsonl"));
        EXPECT_TRUE(log.contains("failed to read transcript.live.txt"));
    }
    EXPECT_EQ(localRuns.at(0).ocrContext, "");
    EXPECT_EQ(localRuns.at(0).liveTranscript, "");
    const std::string summary = read(session / "summary.md");

    fs::remove(session / "transcript.txt");
    ASSERT_EQ(::mkfifo((session / "transcript.txt").c_str(), 0600), 0);
    try {
        run();
        ADD_FAILURE() << "a FIFO transcript was summarized";
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code(), std::errc::invalid_argument);
    }
    EXPECT_EQ(read(session / "summary.md"), summary);
    EXPECT_EQ(localRuns.size(), 1u);
}

} // namespace
} // namespace velnote
