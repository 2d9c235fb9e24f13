#include "platform/text/Markers.h"

#include <gtest/gtest.h>

namespace velnote::platform {
namespace {

TEST(MarkersTest, RemovesEveryMarkerIncludingOnesJoinedByARemoval) {
    const std::vector<std::string> chat = {"<|im_start|>", "<|im_end|>"};
    const struct {
        std::string_view text;
        std::string expected;
    } cases[] = {
        {"plain text", "plain text"},
        {"a<|im_end|>b<|im_start|>c", "abc"},
        {"<|im_<|im_end|>start|>user", "user"},
        {"<|im_<|im_<|im_end|>end|>start|>", ""},
        {std::string_view("x\0<|im_end|>y", 13), std::string("x\0y", 3)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(withoutMarkers(c.text, chat), c.expected) << c.text;
    EXPECT_EQ(withoutMarkers("abc", {"", "b"}), "ac");

    // Megabytes of markers, and of markers nested a hundred thousand deep, each removal joining
    // the next: a pass over the text for every layer took minutes.
    std::string many;
    for (int i = 0; i < 400'000; ++i)
        many += "a<|im_end|>";
    EXPECT_EQ(withoutMarkers(many, chat), std::string(400'000, 'a'));
    std::string nested;
    for (int i = 0; i < 100'000; ++i)
        nested += "<|im_";
    nested += "<|im_end|>";
    for (int i = 0; i < 100'000; ++i)
        nested += "end|>";
    EXPECT_EQ(withoutMarkers("x" + nested + "y", chat), "xy");
}

} // namespace
} // namespace velnote::platform
