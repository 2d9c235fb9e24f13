#include "platform/text/ImageLinks.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace velnote::platform {
namespace {

using Targets = std::vector<std::string>;

Targets targetsOf(std::string_view text, std::string_view prefix = {}, bool spaceEndsTarget = false) {
    Targets targets;
    for (const ImageLink& link : imageLinks(text, prefix, spaceEndsTarget))
        targets.emplace_back(link.target);
    return targets;
}

TEST(ImageLinksTest, FindsWhatTheLinkPatternFinds) {
    const struct {
        std::string text;
        Targets plain;  // no prefix, white space allowed
        Targets marked; // "P:" prefix, white space ends the target
    } cases[] = {
        {"![a](x.jpg) text ![](y z.png)", {"x.jpg", "y z.png"}, {}},
        {"![a](P:x.jpg) ![b](P:y z) ![c](P:)", {"P:x.jpg", "P:y z", "P:"}, {"x.jpg"}},
        {"![![a](x)", {"x"}, {}},          // the alt ends at the first "]"
        {"![a] (x) ![b]() ![c](", {}, {}}, // space before "(", no target, never closed
        {"![a](P:x]y z) ![b](P:q)", {"P:x]y z", "P:q"}, {"q"}},
        {"![a](P:x![b](P:y)", {"P:x![b](P:y"}, {"x![b](P:y"}},
        {"![x](P:a ![y](P:b)", {"P:a ![y](P:b"}, {"b"}}, // a "![" past the space begins its own
        {"no links ] ( ) here", {}, {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(targetsOf(c.text), c.plain) << c.text;
        EXPECT_EQ(targetsOf(c.text, "P:", true), c.marked) << c.text;
    }
}

TEST(ImageLinksTest, GivesEachLinksPlaceAndAltText) {
    const std::string text = "see ![slide 1](P:a.jpg).";
    const auto links = imageLinks(text, "P:", true);
    ASSERT_EQ(links.size(), 1u);
    EXPECT_EQ(links[0].whole, "![slide 1](P:a.jpg)");
    EXPECT_EQ(links[0].whole.data(), text.data() + 4);
    EXPECT_EQ(links[0].alt, "slide 1");
    EXPECT_EQ(links[0].target, "a.jpg");
}

} // namespace
} // namespace velnote::platform
