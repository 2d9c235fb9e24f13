#include "engine/speech/models/ModelMemory.h"

#include "support/CraftedVariant.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

namespace vocalith {
namespace {

// Every window at once adds its working memory to what the folder needs.
TEST(ModelMemoryTest, GrowsWithTheWindowsRunAtOnce) {
    const velnote::testing::TempDir dir;
    testing::CraftedVariant{}.write(dir.path());
    const auto one = memoryToRun(dir.path(), 1);
    const auto four = memoryToRun(dir.path(), 4);
    ASSERT_TRUE(one && four);
    EXPECT_LT(*one, *four);
}

// A folder without a readable encoder gives no figure, leaving the load to say why.
TEST(ModelMemoryTest, GivesNothingForAFolderItCannotRead) {
    const velnote::testing::TempDir dir;
    EXPECT_FALSE(memoryToRun(dir.path(), 1));
    EXPECT_FALSE(memoryToRun(dir.path() / "missing", 1));
}

} // namespace
} // namespace vocalith
