#pragma once

#include "platform/ml/convert/support/FetchedModels.h"
#include "summary/context/SummaryContextBuilder.h"
#include "summary/core/SummaryRequests.h"
#include "summary/local/LlamaCppTextGenerator.h"

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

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

// What a summary of that meeting starts from.
inline GenerativeSummaryContext realMeetingContext(const std::filesystem::path& sessionDir) {
    GenerativeSummaryContext context;
    context.sessionDir = sessionDir;
    context.transcript = realMeetingTranscript();
    context.summaryContext = SummaryContextBuilder::buildSummaryContext(
        SummaryContextBuilder::extractSegments(context.transcript));
    context.model = "smollm2-135m-instruct";
    context.summaryPrompt = "Summarise the meeting in Markdown: a title, the decisions and the action items.";
    context.intermediatePrompt = "Note the decisions and action items of this part of the meeting.";
    context.outputLanguage = "en";
    return context;
}

} // namespace velnote::testing
