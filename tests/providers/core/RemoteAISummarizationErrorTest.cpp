#include "providers/core/RemoteAISummarizationError.h"

#include <gtest/gtest.h>

namespace velnote {
namespace {

using Error = RemoteAISummarizationError;

const std::string kLimit =
    "The summary API's usage limit (quota / rate limit) was reached. Please try again later. (claude)";

TEST(RemoteAISummarizationErrorTest, DescribesEveryCase) {
    const std::pair<Error, std::string> cases[] = {
        {Error::missingSetting("openAIAPIKey"), "A summary setting is missing: openAIAPIKey"},
        {Error::invalidEndpoint(" http://x:y "), "The summary API endpoint is invalid:  http://x:y "},
        // A password typed into the address never reaches the log or the session's error.
        {Error::invalidEndpoint("http://ann:open sesame@llm.lan/v1"),
         "The summary API endpoint is invalid: http://***@llm.lan/v1"},
        {Error::invalidEndpoint("ann:se/cret@llm.lan:11434"),
         "The summary API endpoint is invalid: ***@llm.lan:11434"},
        {Error::httpError("status=429 body=Too Many Requests"),
         "The summary API call failed: status=429 body=Too Many Requests"},
        {Error::cliUnavailableInAppStore("copilot_cli"), "copilot_cli is not available in this edition"},
        {Error::cliFailed("claude", 2, "boom"), "The CLI run failed: claude (status=2) boom"},
        {Error::cliFailed("claude", 2, ""), "The CLI run failed: claude (status=2) "},
        {Error::cliFailed("agy", -9, "x"), "The CLI run failed: agy (status=-9) x"},
        {Error::cliTimeout("copilot", "some noise"), "The CLI timed out: copilot"},
        {Error::invalidProvider("local"), "This provider is not served by the remote summary service: local"},
        {Error::providerTemporarilyUnavailable("x"), "This provider is not available yet: x"},
        {Error::emptyResponse(), "The summary was empty"},
    };
    for (const auto& [error, description] : cases)
        EXPECT_EQ(error.what(), description);
}

TEST(RemoteAISummarizationErrorTest, ToolErrorsThatMentionALimitSayThatInstead) {
    for (const std::string stderrText :
         {"Quota Exceeded for today", "error: RATE LIMIT reached", "HTTP 429 from upstream", "rate limit"}) {
        EXPECT_EQ(Error::cliFailed("claude", 1, stderrText).what(), kLimit) << stderrText;
        EXPECT_EQ(Error::cliTimeout("claude", stderrText).what(), kLimit) << stderrText;
    }
    EXPECT_EQ(Error::cliFailed("claude", 1, "quota reached").what(),
              std::string("The CLI run failed: claude (status=1) quota reached"));
    // Only the tool errors look for limits.
    EXPECT_EQ(Error::httpError("status=429 body=").what(),
              std::string("The summary API call failed: status=429 body="));
}

TEST(RemoteAISummarizationErrorTest, KeepsItsPayload) {
    const Error failed = Error::cliFailed("claude", 3, "e");
    EXPECT_EQ(failed.kind(), Error::Kind::cliFailed);
    EXPECT_EQ(failed.command(), "claude");
    EXPECT_EQ(failed.status(), 3);
    EXPECT_EQ(failed.standardError(), "e");
    EXPECT_EQ(Error::missingSetting("a"), Error::missingSetting("a"));
    EXPECT_FALSE(Error::missingSetting("a") == Error::invalidEndpoint("a"));
}

} // namespace
} // namespace velnote
