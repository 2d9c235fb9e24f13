#include "platform/text/CFormat.h"

#include "support/ScopedLocale.h"

#include <cstdio>
#include <gtest/gtest.h>
#include <string>

namespace velnote::platform {
namespace {

TEST(CFormatTest, WritesThePointUnderADecimalCommaLocaleAndLeavesThatLocaleInForce) {
    VELNOTE_IN_LOCALE(german, "de_DE.UTF-8");
    EXPECT_EQ(cFormat("%.2f ms, %g, %5.1f%%, %s", 1234.5, 0.25, 12.0, "a,b"),
              "1234.50 ms, 0.25,  12.0%, a,b");
    const std::string longer(300, 'x');
    EXPECT_EQ(cFormat("%s %.3f", longer.c_str(), 2.0), longer + " 2.000");
    char text[16];
    std::snprintf(text, sizeof text, "%.1f", 1.5);
    EXPECT_STREQ(text, "1,5");
}

} // namespace
} // namespace velnote::platform
