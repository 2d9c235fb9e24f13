#include "platform/concurrency/ManualClock.h"
#include "support/InlineExecutor.h"
#include "support/TempDir.h"
#include "ui/models/ListEditorWindowControllers.h"
#include "ui/shell/support/DarkPalette.h"
#include "ui/shell/support/QtTestApp.h"
#include "ui/theme/AppTheme.h"

#include <QCheckBox>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

namespace velnote {
namespace {

using namespace std::chrono_literals;

// Text committed by an input method, as Japanese typing arrives.
void commitText(QLineEdit* field, const QString& text) {
    field->setFocus();
    QInputMethodEvent event;
    event.setCommitString(text);
    QApplication::sendEvent(field, &event);
}

template <class W> W* child(QWidget* row, const char* name = nullptr) {
    return name ? row->findChild<W*>(name) : row->findChild<W*>();
}

class ListEditorWindowsGuiTest : public ::testing::Test {
  protected:
    void SetUp() override { testing::qtTestApp(); }

    void wait(platform::Clock::Duration by) {
        clock_.advance(by);
        main_.runPending();
    }
    void settle() { QApplication::processEvents(); }

    testing::TempDir dir_;
    platform::SettingsStore settings_{dir_ / "settings.json"};
    platform::ManualClock clock_;
    platform::TimerScheduler timers_{clock_};
    platform::MainDispatcher main_;
    testing::InlineExecutor background_;
    ListEditorDependencies dependencies_{.timers = &timers_, .main = &main_, .background = &background_};
};

TEST_F(ListEditorWindowsGuiTest, FilterRowsEditTheListAndDimWhenOff) {
    HallucinationFilterWindowController controller(&settings_, dependencies_);
    controller.show();
    ASSERT_TRUE(testing::processEventsUntil([&] { return controller.window().isVisible(); }));
    // A window's title, not the menu item that opens it.
    EXPECT_EQ(controller.window().windowTitle(), "Hallucination Filter");
    HallucinationFilterView& view = controller.view();
    ASSERT_EQ(view.rows().size(), 4) << "the built-in phrases when nothing is stored";

    QWidget* first = view.rows()[0];
    auto* phrase = child<QLineEdit>(first);
    EXPECT_EQ(phrase->text(), "Thanks for watching");
    child<QCheckBox>(first)->click();
    EXPECT_TRUE(phrase->property("dimmed").toBool());
    EXPECT_TRUE(phrase->isEnabled()) << "dimmed, still editable";
    phrase->selectAll();
    QTest::keyClicks(phrase, "Bye");
    wait(500ms);
    const auto stored = HallucinationFilterStore::loadEntries(settings_);
    EXPECT_FALSE(stored[0].isEnabled);
    EXPECT_EQ(stored[0].phrase, "Bye");

    child<QPushButton>(view.rows()[1], "delete")->click();
    settle();
    EXPECT_EQ(view.rows().size(), 3);
    view.addButton()->setFocus();
    view.addButton()->click();
    settle();
    ASSERT_EQ(view.rows().size(), 4);
    EXPECT_EQ(child<QLineEdit>(view.rows()[3])->text(), "");
    EXPECT_EQ(child<QLineEdit>(view.rows()[3])->placeholderText(), "Phrase to remove");
    EXPECT_TRUE(child<QCheckBox>(view.rows()[3])->isChecked());
    // The focus moved to the new entry: a space typed next no longer adds a second empty one. Asked
    // of the window, which keeps its focus widget whether or not the window manager activated it yet.
    EXPECT_EQ(view.window()->focusWidget(), child<QLineEdit>(view.rows()[3]));

    // Reset asks first; Cancel keeps the user's entries.
    view.resetButton()->click();
    settle();
    ASSERT_NE(view.resetConfirmation(), nullptr);
    view.resetConfirmation()->button(QMessageBox::Cancel)->click();
    settle();
    EXPECT_EQ(child<QLineEdit>(view.rows()[0])->text(), "Bye");
    EXPECT_EQ(view.rows().size(), 4);

    view.resetButton()->click();
    settle();
    ASSERT_NE(view.resetConfirmation(), nullptr);
    for (QAbstractButton* button : view.resetConfirmation()->buttons())
        if (button->text() == "Reset to Default")
            button->click();
    settle();
    EXPECT_EQ(child<QLineEdit>(view.rows()[0])->text(), "Thanks for watching");
    EXPECT_EQ(view.rows().size(), 4);
}

TEST_F(ListEditorWindowsGuiTest, AnEmptyListShowsNoEntriesUntilAnEntryIsAdded) {
    HallucinationFilterStore::saveEntries({}, settings_);
    HallucinationFilterWindowController controller(&settings_, dependencies_);
    controller.show();
    EXPECT_TRUE(controller.view().showsEmptyText());
    controller.view().addButton()->click();
    settle();
    EXPECT_FALSE(controller.view().showsEmptyText());
    EXPECT_EQ(controller.view().rows().size(), 1);
}

// The rows, their phrases and the description follow a switch of the desktop between light and
// dark; they kept the colours of the theme the window was opened in: light rows and dark phrases.
TEST_F(ListEditorWindowsGuiTest, RowsAndPhrasesFollowAThemeSwitchWithTheWindowOpen) {
    const QPalette light = QApplication::palette();
    QApplication::setPalette(light); // a later switch reaches only the windows
    HallucinationFilterWindowController controller(&settings_, dependencies_);
    controller.show();
    ASSERT_TRUE(testing::processEventsUntil([&] { return controller.window().isVisible(); }));
    HallucinationFilterView& view = controller.view();
    child<QCheckBox>(view.rows()[0])->click(); // dimmed
    for (const QPalette& palette : {testing::darkPalette(), light}) {
        testing::switchApplicationPalette(palette);
        const std::string theme = palette.color(QPalette::Window).name().toStdString();
        EXPECT_EQ(testing::faintLabels(*view.window()).join(", ").toStdString(), "") << theme;
        for (QWidget* row : view.rows())
            EXPECT_EQ(row->palette().color(QPalette::Window).name(QColor::HexArgb),
                      AppTheme::sectionHeaderBackground().resolve(palette).name(QColor::HexArgb))
                << theme;
        const QPalette phrase = child<QLineEdit>(view.rows()[1])->palette();
        EXPECT_GE(testing::contrastRatio(phrase.color(QPalette::Text), phrase.color(QPalette::Base)), 4.5)
            << theme;
        const QPalette dimmed = child<QLineEdit>(view.rows()[0])->palette();
        EXPECT_LT(
            testing::contrastRatio(shownOver(dimmed.color(QPalette::Text), dimmed.color(QPalette::Base)),
                                   dimmed.color(QPalette::Base)),
            testing::contrastRatio(phrase.color(QPalette::Text), phrase.color(QPalette::Base)))
            << theme << ": an entry that is off stays dimmed";
    }
    QApplication::setPalette(light);
}

TEST_F(ListEditorWindowsGuiTest, DictionaryRowsTypeIntoBothSidesAndCloseKeepsTheList) {
    UserDictionaryWindowController controller(&settings_, dependencies_);
    controller.show();
    ASSERT_TRUE(testing::processEventsUntil([&] { return controller.window().isVisible(); }));
    EXPECT_EQ(controller.window().windowTitle(), "User Dictionary");
    UserDictionaryView& view = controller.view();
    EXPECT_TRUE(view.showsEmptyText());
    view.addButton()->click();
    settle();
    QWidget* row = view.rows().at(0);
    EXPECT_EQ(child<QLineEdit>(row, "wrong")->placeholderText(), "Incorrect");
    EXPECT_EQ(child<QLineEdit>(row, "correct")->placeholderText(), "Correct");
    commitText(child<QLineEdit>(row, "wrong"), "ベル");
    QTest::keyClicks(child<QLineEdit>(row, "correct"), "Bell");

    controller.window().close(); // only hides; the pending save still lands
    settle();
    EXPECT_FALSE(controller.window().isVisible());
    wait(500ms);
    const auto stored = UserDictionaryStore::loadEntries(settings_);
    ASSERT_EQ(stored.size(), 1U);
    EXPECT_EQ(stored[0].wrong, "ベル");
    EXPECT_EQ(stored[0].correct, "Bell");

    controller.show();
    ASSERT_TRUE(testing::processEventsUntil([&] { return controller.window().isVisible(); }));
    EXPECT_EQ(child<QLineEdit>(view.rows().at(0), "correct")->text(), "Bell");
}

} // namespace
} // namespace velnote
