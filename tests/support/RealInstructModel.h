#pragma once

#include "platform/ml/convert/support/FetchedModels.h"
#include "summary/context/SummaryContextBuilder.h"
#include "summary/core/SummaryRequests.h"
#include "summary/local/LlamaCppTextGenerator.h"
#include "summary/local/LocalModelFiles.h"

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <utility>

namespace velnote::testing {

// The small quantized instruct model scripts/fetch-models keeps (SmolLM2-135M-Instruct, Q4_1).
inline std::optional<std::filesystem::path> realInstructModel() {
    const auto folder = fetchedModel("smollm2-135m-instruct");
    if (!folder)
        return std::nullopt;
    return *folder / "SmolLM2-135M-Instruct.Q4_1.gguf";
}

// A generator on one thread: the tests run beside each other, and a generation whose threads
// wait for each other at every step crawls on a machine with fewer free processors than threads.
inline LlamaCppTextGenerator::Options oneThreadGenerator() {
    auto machine = LlamaCppTextGenerator::Machine::current();
    machine.processorCount = 3;
    return {.machine = machine, .executor = nullptr};
}

// A short English meeting (two channels, fourteen lines) as the transcript file holds it.
inline std::string realMeetingTranscript() {
    std::ifstream in(std::filesystem::path(VELNOTE_TEST_DATA_DIR) / "summary" / "weekly-sync-transcript.txt");
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// What a summary of a meeting with `transcript` starts from.
inline GenerativeSummaryContext meetingContext(const std::filesystem::path& sessionDir,
                                               std::string transcript) {
    GenerativeSummaryContext context;
    context.sessionDir = sessionDir;
    context.transcript = std::move(transcript);
    context.summaryContext = SummaryContextBuilder::buildSummaryContext(
        SummaryContextBuilder::extractSegments(context.transcript));
    context.model = "smollm2-135m-instruct";
    context.summaryPrompt = "Summarise the meeting in Markdown: a title, the decisions and the action items.";
    context.intermediatePrompt = "Note the decisions and action items of this part of the meeting.";
    context.outputLanguage = "en";
    return context;
}

inline GenerativeSummaryContext realMeetingContext(const std::filesystem::path& sessionDir) {
    return meetingContext(sessionDir, realMeetingTranscript());
}

// Model folders under `dir` and no download: the model is always given by its path.
inline LlamaSummarizationPipeline::LocalModelStore offlineModelStore(const std::filesystem::path& dir) {
    return {.persistent = dir / "persistent",
            .cache = dir / "cache",
            .legacy = {},
            .hubBaseURL = "http://127.0.0.1:9"};
}

} // namespace velnote::testing
