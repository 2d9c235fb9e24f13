#include "platform/json/Json.h"
#include "support/PrivateSway.h"
#include "ui/picker/QtRegionPicker.h"
#include "ui/shell/support/QtTestApp.h"

#include <QApplication>
#include <QMouseEvent>
#include <QWidget>
#include <gtest/gtest.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace velnote {
namespace {

// Where sway shows the window of application `appId`, as (x, y, width, height); none while it
// shows none.
std::optional<ScreenRect> placeOf(const platform::Json& node, const std::string& appId) {
    if (node.value("app_id", platform::Json()) == appId) {
        const auto& r = node.at("rect");
        return ScreenRect{.x = r.at("x"), .y = r.at("y"), .width = r.at("width"), .height = r.at("height")};
    }
    for (const char* children : {"nodes", "floating_nodes"})
        for (const auto& child : node.value(children, platform::Json::array()))
            if (auto found = placeOf(child, appId))
                return found;
    return std::nullopt;
}

void drag(QWidget* window, QPointF from, QPointF to) {
    for (const auto& [type, at] :
         {std::pair{QEvent::MouseButtonPress, from}, std::pair{QEvent::MouseMove, to},
          std::pair{QEvent::MouseButtonRelease, to}}) {
        QMouseEvent event(type, at, window->mapToGlobal(at), Qt::LeftButton,
                          type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(window, &event);
    }
}

// On a Wayland desktop the compositor places windows, not the application: the picker must lie
// over the whole screen, so that a point on it is the same point of the screen. Sway tiles a
// plain window beside the one already open, and a desktop with a bar keeps it below the bar.
TEST(QtRegionPickerServiceTest, OnWaylandThePickerCoversTheScreenItPicksOn) {
    std::string whyNot;
    auto sway = testing::PrivateSway::start(whyNot);
    if (!sway)
        GTEST_SKIP() << whyNot;
    const auto other = sway->openWindow("org.example.notes", "Notes");
    ASSERT_TRUE(other);
    ASSERT_TRUE(testing::pollUntil([&] { return sway->focus("org.example.notes"); }, std::chrono::minutes(1)))
        << sway->log();
    testing::ScopedEnv platform("QT_QPA_PLATFORM", "wayland");
#if defined(__SANITIZE_ADDRESS__)
    // Qt's Wayland client leaves some of its protocol objects, and a buffer of a plugin it unloads,
    // to the end of the process; the picker's own memory is checked by its window tests.
    __lsan::ScopedDisabler qtKeepsWaylandObjects;
#endif
    int argc = 1;
    char name[] = "velnote-region-test";
    char* argv[] = {name, nullptr};
    QApplication application(argc, argv);
    QGuiApplication::setDesktopFileName(QStringLiteral("org.example.picker"));

    std::optional<std::optional<ScreenRect>> picked;
    const ScreenRect screen{.x = 0, .y = 0, .width = 800, .height = 600};
    QtRegionPicker().pickRegion(DisplayScreen{.displayID = 1, .frame = screen},
                                [&](std::optional<ScreenRect> region) { picked = region; });
    std::optional<ScreenRect> place;
    // A busy machine: a generous minute for the compositor to show it.
    ASSERT_TRUE(testing::processEventsUntil(
        [&] {
            place = placeOf(platform::parseJson(sway->query("-t get_tree")), "org.example.picker");
            return place && QApplication::activeWindow() != nullptr;
        },
        std::chrono::minutes(1)))
        << sway->log();
    EXPECT_EQ(place, screen);

    drag(QApplication::activeWindow(), {100, 120}, {300, 270});
    ASSERT_TRUE(testing::processEventsUntil([&] { return picked.has_value(); }));
    EXPECT_EQ(*picked, (ScreenRect{.x = 100, .y = 120, .width = 200, .height = 150}));
}

} // namespace
} // namespace velnote
