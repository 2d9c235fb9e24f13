#include "context/screen/OwnWindows.h"

#include <gtest/gtest.h>

namespace velnote {
namespace {

// A picture of the desktop from (100, 50), 8 × 4 pixels of level 7; each pixel tells whether it
// was painted out.
std::string paintedOut(const std::vector<ScreenRect>& frames) {
    platform::RgbImage image{8, 4, std::vector<std::uint8_t>(8 * 4 * 3, 7)};
    paintOut(image, 100, 50, frames);
    std::string rows;
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x)
            rows += image.pixel(x, y)[0] == 7 ? '.' : '#';
        rows += '\n';
    }
    return rows;
}

TEST(OwnWindowsTest, WindowsArePaintedOutWhereTheyLieOnThePicture) {
    EXPECT_EQ(paintedOut({}), "........\n........\n........\n........\n");
    // A window over the picture's right edge, one above its top, one wholly elsewhere.
    EXPECT_EQ(paintedOut({{.x = 105, .y = 51, .width = 40, .height = 2},
                          {.x = 101, .y = 0, .width = 1.5, .height = 51},
                          {.x = 0, .y = 0, .width = 50, .height = 50}}),
              ".##.....\n.....###\n.....###\n........\n");
    // Frames starting beyond an int's range of the picture, right or below it.
    EXPECT_EQ(paintedOut({{.x = 3e9, .y = 51, .width = 10, .height = 2},
                          {.x = 101, .y = 1e12, .width = 2, .height = 1e12}}),
              "........\n........\n........\n........\n");
}

TEST(OwnWindowsTest, TheLatestFramesAndFocusAreRead) {
    OwnWindows windows;
    EXPECT_FALSE(windows.inFront());
    windows.update({{.x = 1, .y = 2, .width = 3, .height = 4}}, true);
    EXPECT_TRUE(windows.inFront());
    EXPECT_EQ(windows.frames(), (std::vector<ScreenRect>{{.x = 1, .y = 2, .width = 3, .height = 4}}));
}

} // namespace
} // namespace velnote
