#include "ui/controls/PickerOptions.h"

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

} // namespace
} // namespace velnote
