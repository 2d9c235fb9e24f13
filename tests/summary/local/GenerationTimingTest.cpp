#include "support/GenerationTiming.h"

#include "support/TempDir.h"
#include "support/TinyLlamaGguf.h"

#include <gtest/gtest.h>

namespace velnote {
namespace {

// The generator benchmark's rates stand on this count: the tokens a call generated, not the times
// the generator asked whether to stop (it asks between the graph's operations too).
TEST(GenerationTimingTest, CountsTheTokensACallGenerated) {
    testing::TempDir dir;
    const auto model = [&](const std::string& name, const std::string& favoured) {
        testing::TinyLlamaShape shape;
        shape.favouredToken = favoured;
        testing::writeTinyLlamaGguf(dir / name, shape);
        return dir / name;
    };
    const auto letters = model("letter.gguf", "a");
    const auto ends = model("ends.gguf", "<|endoftext|>");
    LlamaCppTextGenerator generator(
        {.machine = {.physicalMemoryBytes = 8ull << 30, .processorCount = 4}, .executor = nullptr});
    generator.setFollowsMachineLoad(false);
    const std::string prompt = "hello";
    struct Case {
        std::filesystem::path model;
        std::int64_t budget;
        std::int64_t tokens;
    };
    for (const Case& c :
         {Case{letters, 0, 0}, Case{letters, 1, 1}, Case{letters, 37, 37}, Case{ends, 20, 0}}) {
        const auto timed = testing::timeGeneration(generator, prompt, c.model, c.budget);
        EXPECT_EQ(timed.tokens, c.tokens) << c.model.filename() << " " << c.budget;
        EXPECT_GT(timed.seconds, 0);
    }
    int asked = 0;
    generator.generate(prompt, letters, 37, 1234, 0.4f, [&] { return ++asked < 0; });
    EXPECT_GT(asked, 37) << "the stop is asked more often than tokens come: no count to time by";

    const auto rates = testing::generationRates(generator, prompt, 3, letters, 24);
    EXPECT_EQ(rates.generatedTokens, 24);
    EXPECT_GT(rates.prompt, 0);
}

} // namespace
} // namespace velnote
