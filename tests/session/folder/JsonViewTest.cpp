#include "session/folder/JsonView.h"

#include "platform/json/Json.h"
#include "session/folder/SessionMetadataStore.h"
#include "support/BadJson.h"
#include "support/SessionSamples.h"

#include <exception>
#include <gtest/gtest.h>
#include <string>
#include <typeinfo>
#include <utility>
#include <variant>
#include <vector>

namespace velnote {
namespace {
using platform::Json;

// A decoding's outcome: the record, or the error's type and text.
using Outcome = std::variant<SessionMetadata, std::string>;

template <class Decode> Outcome outcomeOf(Decode decode) {
    try {
        return decode();
    } catch (const std::exception& e) {
        return std::string(typeid(e).name()) + ": " + e.what();
    }
}

Outcome throughTree(const std::string& text) {
    return outcomeOf([&] { return platform::decode<SessionMetadata>(platform::parseJson(text)); });
}

Outcome throughStore(const std::string& text) {
    return outcomeOf([&] { return SessionMetadataStore::decode(text); });
}

std::string describe(const Outcome& outcome) {
    if (const auto* error = std::get_if<std::string>(&outcome))
        return *error;
    return "decoded";
}

// Every text decodes through the store exactly as through the tree: the same record, or the same
// error.
void expectSameAsTree(const std::string& name, const std::string& text) {
    const Outcome tree = throughTree(text);
    const Outcome store = throughStore(text);
    EXPECT_TRUE(store == tree) << name << ": store " << describe(store) << ", tree " << describe(tree);
}

std::string sampleWith(const char* pointer, const Json& value) {
    Json j = platform::parseJson(testing::sampleMetadataJson());
    j[Json::json_pointer(pointer)] = value;
    return j.dump();
}

std::string sampleWithout(const char* pointer) {
    Json j = platform::parseJson(testing::sampleMetadataJson());
    const Json::json_pointer at(pointer);
    j[at.parent_pointer()].erase(at.back());
    return j.dump();
}

// `text` with its first `key` member's value (as written by the sample, `"key": value`) replaced
// by the raw JSON `raw`.
std::string sampleWithRaw(const std::string& key, const std::string& oldRaw, const std::string& raw) {
    std::string text = testing::sampleMetadataJson();
    const std::string member = "\"" + key + "\": " + oldRaw;
    const auto at = text.find(member);
    EXPECT_NE(at, std::string::npos) << member;
    return text.replace(at, member.size(), "\"" + key + "\": " + raw);
}

std::string fullyWritten() {
    SessionMetadata m = SessionMetadata::initial(testing::sampleConfig());
    m.steps.summary.markFailed("timeout \"quoted\" \\ \n\t end", std::nullopt);
    m.steps.transcription.interruptedRuns = 2;
    m.steps.transcription.loadingModel = true;
    m.summaryHeadline = "Réunion \xF0\x9F\x98\x80 weekly";
    m.summaryFallbackOccurred = true;
    m.summaryFallbackDetails = "direct";
    m.recordingDuration = 0.1;
    m.completionNotificationSentAt = m.createdAt;
    m.finalFailureNotificationSentAt = m.createdAt;
    return SessionMetadataStore::encode(m);
}

TEST(JsonViewTest, ReadsWhatEveryWriterWritesWithoutTheTree) {
    const std::vector<std::pair<std::string, std::string>> files = {
        {"sample with unknown keys", testing::sampleMetadataJson()},
        {"every field set", fullyWritten()},
        {"new session", SessionMetadataStore::encode(SessionMetadata::initial(SessionConfig{}))},
        {"null optionals", sampleWith("/summaryHeadline", nullptr)},
        {"absent optionals", sampleWithout("/buildInfo")},
        {"offset date", sampleWith("/createdAt", "2025-01-31T18:15:00+09:00")},
        {"negative retry count", sampleWith("/steps/summary/retryCount", -4)},
        {"integer duration", sampleWith("/recordingDuration", 7)},
        {"unsigned duration", sampleWithRaw("recordingDuration", "1234.5", "18446744073709551615")},
        {"escapes", sampleWithRaw("summaryHeadline", "\"Weekly sync\"", R"("\u00e9\ud83d\ude00\u0000\/\"")")},
        {"unknown value 64 deep",
         sampleWith("/futureTopLevel", platform::parseJson(std::string(63, '[') + std::string(63, ']')))},
    };
    for (const auto& [name, text] : files) {
        const auto viewed = readThroughView<SessionMetadata>(text);
        ASSERT_TRUE(viewed) << name;
        EXPECT_TRUE(Outcome(*viewed) == throughTree(text)) << name;
    }
}

TEST(JsonViewTest, WrongOrOddFilesDecodeAsThroughTheTree) {
    const std::string sample = testing::sampleMetadataJson();
    std::vector<std::pair<std::string, std::string>> files = {
        {"text for a flag", sampleWith("/manuallyStopped", "false")},
        {"number for a flag", sampleWith("/config/system/nightlyBatch", 1)},
        {"fraction for an integer", sampleWith("/version", 1.0)},
        {"exponent for an integer", sampleWithRaw("version", "1", "1e0")},
        {"integer beyond int64", sampleWithRaw("version", "1", "9223372036854775808")},
        {"integer beyond uint64", sampleWithRaw("recordingDuration", "1234.5", "18446744073709551616")},
        {"negative zero", sampleWithRaw("version", "1", "-0")},
        {"text for a number", sampleWith("/config/audio/micInputGain", "1")},
        {"number for a text", sampleWith("/summaryHeadline", 3)},
        {"object for a text", sampleWith("/config/outputLanguage", Json::object())},
        {"array for an object", sampleWith("/config/capture", Json::array())},
        {"number in a list of texts", sampleWith("/config/capture/ocrRecognitionLanguages", {"ja", 1})},
        {"unknown status", sampleWith("/steps/summary/status", "queued")},
        {"unknown provider", sampleWith("/config/transcription/provider", "Local")},
        {"bad date", sampleWith("/createdAt", "2025-02-30T09:15:00Z")},
        {"null required", sampleWith("/config/summary/provider", nullptr)},
        {"missing required", sampleWithout("/steps/diarization")},
        {"wrong type where unused", sampleWith("/buildInfo/buildDate", 0)},
        {"repeated key, last differs",
         sampleWithRaw("manuallyStopped", "false", "false, \"manuallyStopped\": true")},
        {"repeated key, last wrong", sampleWithRaw("version", "1", "1, \"version\": \"1\"")},
        {"byte order mark", "\xEF\xBB\xBF" + sample},
        {"lone surrogate", sampleWithRaw("summaryHeadline", "\"Weekly sync\"", R"("\udc00")")},
        {"invalid UTF-8", sampleWithRaw("summaryHeadline", "\"Weekly sync\"", "\"\xC3\x28\"")},
        {"raw control character", sampleWithRaw("summaryHeadline", "\"Weekly sync\"", "\"a\tb\"")},
        {"NUL inside a text",
         sampleWithRaw("summaryHeadline", "\"Weekly sync\"", std::string("\"a\0b\"", 5))},
        {"NUL at the end", sample + std::string(1, '\0')},
        {"trailing text", sample + " {}"},
        {"comment", "// note\n" + sample},
        {"unknown value 65 deep",
         sampleWith("/futureTopLevel", platform::parseJson(std::string(64, '[') + std::string(64, ']')))},
        {"huge", sampleWith("/config/summary/userNote", std::string(JsonView::kMaxBytes, 'x'))},
        {"empty", ""},
        {"white space", " \n"},
        {"array", "[]"},
        {"null", "null"},
        {"text", "\"session\""},
    };
    for (auto& bad :
         testing::badJsonVariants(platform::parseJson(sample),
                                  {"/version", "/futureTopLevel", "/createdAt", {"/summaryHeadline"}}))
        files.emplace_back(std::move(bad.name), std::move(bad.text));
    for (const auto& [name, text] : files)
        expectSameAsTree(name, text);
}

// Every cut of a file, and a byte of JSON's syntax put in every place of it.
TEST(JsonViewTest, TruncatedOrCorruptedFilesDecodeAsThroughTheTree) {
    const std::string sample = testing::sampleMetadataJson();
    for (std::size_t size = 0; size < sample.size(); ++size)
        expectSameAsTree("cut at " + std::to_string(size), sample.substr(0, size));
    const std::string replacements = std::string("\"{}[],:\\0-e.n\xFF", 15) + '\0';
    for (std::size_t at = 0; at < sample.size(); ++at) {
        std::string corrupted = sample;
        corrupted[at] = replacements[at % replacements.size()];
        expectSameAsTree("byte " + std::to_string(at) + " replaced", corrupted);
    }
}

} // namespace
} // namespace velnote
