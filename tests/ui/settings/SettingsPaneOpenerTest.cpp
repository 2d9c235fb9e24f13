#include "ui/settings/PermissionStates.h"

#include <gtest/gtest.h>

namespace velnote {
namespace {

TEST(SettingsPaneOpenerTest, TriesTheCandidatesInOrderAndStopsAtTheFirstThatStarts) {
    std::vector<std::string> tried;
    const auto launcherStartingOnly = [&](const std::string& wanted) {
        return [&tried, wanted](const std::string& program, const std::vector<std::string>& arguments) {
            tried.push_back(program + (arguments.empty() ? "" : " " + arguments.front()));
            return program == wanted;
        };
    };
    EXPECT_TRUE(SettingsPaneOpener(launcherStartingOnly("systemsettings")).open(PermissionKind::microphone));
    EXPECT_EQ(tried,
              (std::vector<std::string>{"gnome-control-center sound", "systemsettings kcm_pulseaudio"}));

    tried.clear();
    EXPECT_FALSE(SettingsPaneOpener(launcherStartingOnly("none")).open(PermissionKind::notifications));
    EXPECT_EQ(tried.size(), SettingsPaneOpener::candidates(PermissionKind::notifications).size());
}

} // namespace
} // namespace velnote
