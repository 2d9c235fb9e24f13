#include "ui/controls/PickerOptions.h"

#include "platform/text/ByteCountText.h"
#include "support/TempDir.h"

#include <fstream>
#include <gtest/gtest.h>

namespace velnote {
namespace {

TEST(LanguageOptionsTest, InputOffersAutoDetectFirstThenTheTenOutputLanguages) {
    const auto output = LanguageOptions::outputLanguages();
    const auto input = LanguageOptions::inputLanguages();
    ASSERT_EQ(output.size(), 10u);
    ASSERT_EQ(input.size(), 11u);
    EXPECT_EQ(input.front(), (LanguageOption{"auto", "Auto Detect"}));
    EXPECT_EQ(std::vector<LanguageOption>(input.begin() + 1, input.end()), output);
    std::vector<std::string> codes;
    for (const auto& option : output) {
        codes.push_back(option.id);
        EXPECT_FALSE(option.label.empty());
    }
    EXPECT_EQ(codes,
              (std::vector<std::string>{"ja", "en", "zh", "zh-tw", "ko", "fr", "de", "es", "it", "pt"}));
    EXPECT_EQ(LanguageOptions::displayName("ja"), "Japanese");
    EXPECT_EQ(LanguageOptions::displayName("qqq-xx"), "qqq-xx");
}

// The summary model pickers name each model by the GGUF file that runs, with the size of its
// download while it is not on this computer.
TEST(LocalSummaryModelLabelTest, TheFileWithItsDownloadSizeUntilItIsOnDisk) {
    testing::TempDir dir;
    const testing::ScopedEnv data("XDG_DATA_HOME", (dir.path() / "data").string());
    const testing::ScopedEnv cache("XDG_CACHE_HOME", (dir.path() / "cache").string());
    const std::string model = "Qwen2.5-7B-Instruct-Q4_K_M.gguf";
    EXPECT_EQ(localSummaryModels()[1], model);
    const std::string size = platform::formatByteCount(4'680'000'000);
    EXPECT_EQ(localSummaryModelLabel(model), model + " (" + size + " download)");
    std::filesystem::create_directories(dir.path() / "data" / "Velnote" / "Models");
    std::ofstream(dir.path() / "data" / "Velnote" / "Models" / model) << "GGUF";
    EXPECT_EQ(localSummaryModelLabel(model), model + " (" + size + ", on disk)");
    EXPECT_EQ(localSummaryModelLabel("my-own.gguf"), "my-own.gguf");
}

} // namespace
} // namespace velnote
