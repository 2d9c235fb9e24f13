#pragma once

#include "session/l10n/L10n.h"
#include "session/l10n/L10nCatalog.h"
#include "ui/controls/AccessibleNames.h"
#include "ui/shell/support/QtTestApp.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QGlyphRun>
#include <QGroupBox>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyleOptionComboBox>
#include <QTabBar>
#include <QTest>
#include <QTextDocument>
#include <QTextEdit>
#include <QTextLayout>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <QWidget>
#include <algorithm>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace velnote::testing {

// What a user would see wrong in a shown window: controls squeezed below their minimum size,
// overlapping siblings, clipped labels, a window larger than the screen, a missing glyph, text
// in the other language. Each finding is one line naming the widget.
class LayoutInspector {
  public:
    LayoutInspector() : japanese_(L10n::isJapanese()) { loadForeignTexts(); }

    std::vector<std::string> inspect(QWidget& window) const {
        std::vector<std::string> faults;
        checkScreen(window, faults);
        checkText(window.windowTitle(), "window title", window, faults);
        walk(window, window, faults);
        return faults;
    }

    // What a keyboard user meets in the shown, active `window`: a control that has the focus when
    // it opens, and every control the Tab key reaches drawn differently while it has the focus.
    // The focus goes back where it was.
    static std::vector<std::string> inspectFocus(QWidget& window) {
        std::vector<std::string> faults;
        QWidget* first = window.focusWidget();
        if (first == nullptr || !first->isVisible() || !takesTab(*first) || isFrameOfControls(*first))
            faults.push_back("nothing has the focus when the window opens" +
                             (first != nullptr ? " (it is on " + describe(*first) + ")" : std::string()));
        for (QWidget* control : window.findChildren<QWidget*>()) {
            // A web view's surface shows the focus in its page, which a picture of it does not hold.
            const QWidget* parent = control->parentWidget();
            if (!control->isVisible() || !takesTab(*control) || control->focusProxy() != nullptr ||
                isFrameOfControls(*control) || isScrollMachinery(*control) ||
                (parent != nullptr && parent->focusProxy() == control))
                continue;
            // As after the Tab key: styles show the focus of a control reached from the keyboard
            // (the toolkit takes the mark away again as the focus is set from here).
            const auto picture = [&] {
                QApplication::processEvents();
                window.setAttribute(Qt::WA_KeyboardFocusChange);
                return control->grab().toImage();
            };
            // Only the active window shows a focus, and the display may be shared with other window
            // tests: a try counts only if the window stayed active through both pictures.
            std::optional<bool> shows;
            for (int attempt = 0; attempt < 5 && !shows; ++attempt) {
                if (!window.isActiveWindow()) {
                    window.activateWindow();
                    (void)QTest::qWaitForWindowActive(&window);
                }
                control->setFocus(Qt::TabFocusReason);
                const QImage focused = picture();
                const bool activeWhenFocused = window.isActiveWindow();
                control->clearFocus();
                const bool differs = picture() != focused;
                if (activeWhenFocused && window.isActiveWindow())
                    shows = differs;
            }
            if (!shows)
                faults.push_back(describe(*control) + ": the window did not stay active to show the focus");
            else if (!*shows)
                faults.push_back(describe(*control) + ": the focus does not show");
        }
        if (first != nullptr)
            first->setFocus(Qt::OtherFocusReason);
        return faults;
    }

    // The Tab key from the control focused at first, as a keyboard user goes through `window`: the
    // focus moves on from every control (a label's links or a page's elements may take a few
    // presses first; a text editor that takes the key as text keeps it for good) and comes round
    // to the first control. The focus ends where it was.
    static std::vector<std::string> inspectTabCycle(QWidget& window) {
        std::vector<std::string> faults;
        QWidget* const first = QApplication::focusWidget();
        if (first == nullptr || first->window() != &window)
            return faults; // inspectFocus names a window without a focus
        const auto controls = window.findChildren<QWidget*>();
        const auto stops = std::count_if(controls.begin(), controls.end(),
                                         [](const QWidget* w) { return w->isVisible() && takesTab(*w); });
        QWidget* at = first;
        for (qsizetype stop = 0; stop <= stops; ++stop) {
            QWidget* next = tabFrom(*at);
            if (next == at) {
                faults.push_back("the Tab key stays in " + describe(*at));
                break;
            }
            if (next == nullptr || next->window() != &window) {
                faults.push_back("the Tab key leaves the window from " + describe(*at));
                break;
            }
            if (next == first)
                break;
            at = next;
            if (stop == stops)
                faults.push_back("the Tab key does not come round to " + describe(*first));
        }
        first->setFocus(Qt::OtherFocusReason);
        return faults;
    }

    // The window as assistive tools read it: its accessible objects from the window down, each
    // interactive one (a button, a box, a field, a tab, a link, a menu item) with a name in the
    // interface language, a field or a box by a name of its own or its label's rather than by its
    // value.
    std::vector<std::string> inspectAccessibleTree(QObject& window) const {
        std::vector<std::string> faults;
        if (QAccessibleInterface* root = QAccessible::queryAccessibleInterface(&window))
            walkAccessible(*root, describeAccessible(*root), faults, 0);
        return faults;
    }

    // The checks of texts alone, for what is painted rather than made of widgets.
    void checkText(const QString& text, const std::string& where, const QWidget& font,
                   std::vector<std::string>& faults) const {
        if (text.trimmed().isEmpty())
            return;
        if (!drawable(text, font.font()))
            faults.push_back(where + ": a character without a glyph in \"" + text.toStdString() + "\"");
        if (!japanese_ && hasJapanese(text))
            faults.push_back(where + ": Japanese text in the English interface: \"" + text.toStdString() +
                             "\"");
        if (japanese_) {
            for (const QRegularExpression& english : foreign_) {
                if (english.match(text).hasMatch()) {
                    faults.push_back(where + ": English text in the Japanese interface: \"" +
                                     text.toStdString() + "\"");
                    break;
                }
            }
        }
    }

    // Writes the window as a PNG under the shots folder, named by the state and the language.
    static void saveShot(QWidget& window, const std::string& state) {
        QString dir = QString::fromUtf8(VELNOTE_LAYOUT_SHOTS_DIR) + "/" +
                      QString::fromStdString(L10n::interfaceLanguage());
        if (const char* screen = std::getenv("VELNOTE_LAYOUT_SCREEN"))
            dir += "-" + QString::fromUtf8(screen);
        QDir().mkpath(dir);
        window.grab().save(dir + "/" + QString::fromStdString(state) + ".png");
    }

    static std::string describe(const QWidget& widget) {
        std::string name = widget.metaObject()->className();
        if (!widget.objectName().isEmpty())
            name += "#" + widget.objectName().toStdString();
        const QString text = textOf(widget);
        if (!text.isEmpty())
            name += " \"" + text.left(40).toStdString() + "\"";
        return name;
    }

  private:
    // Where the focus goes from `control` as the Tab key is pressed there until it leaves, or
    // `control` when it never does. A page handles the key in the web engine's process, whose
    // answer comes later.
    static QWidget* tabFrom(QWidget& control) {
        QWebEngineView* const view = pageOf(control);
        if (view != nullptr) {
            // A page the Tab key entered moves the focus to its first element, or on out of itself
            // when it has none, in its own time: a press before that would move the focus twice.
            processEventsUntil(
                [&] {
                    return QApplication::focusWidget() != &control ||
                           pageAnswer(*view, "document.activeElement !== document.body") == 1;
                },
                std::chrono::seconds(60));
            if (QWidget* now = QApplication::focusWidget(); now != &control)
                return now;
        }
        for (int press = 0; press < 20; ++press) {
            // A page takes the key in its own process: each press is awaited until the focus has
            // moved inside the page or out of it, or a second press may overtake the first.
            const int movesBefore = view != nullptr ? focusMovesIn(*view) : 0;
            QTest::keyClick(&control, Qt::Key_Tab);
            const bool moved = view == nullptr || processEventsUntil(
                                                      [&] {
                                                          return QApplication::focusWidget() != &control ||
                                                                 focusMovesIn(*view) != movesBefore;
                                                      },
                                                      std::chrono::seconds(60));
            if (!moved)
                break; // the page keeps the key
            QApplication::processEvents();
            if (QWidget* now = QApplication::focusWidget(); now != &control)
                return now;
        }
        return &control;
    }

    static QWebEngineView* pageOf(QWidget& widget) {
        for (QWidget* w = &widget; w != nullptr; w = w->parentWidget())
            if (auto* view = qobject_cast<QWebEngineView*>(w))
                return view;
        return nullptr;
    }

    // How often the focus moved between the page's own elements since it was first asked.
    static int focusMovesIn(QWebEngineView& view) {
        return pageAnswer(view, "if (window.focusMoves === undefined) { window.focusMoves = 0;"
                                " document.addEventListener('focusin', () => ++window.focusMoves, true); }"
                                " window.focusMoves");
    }

    // The page's answer to `script` as a number (true: 1), -1 when none comes.
    static int pageAnswer(QWebEngineView& view, const char* script) {
        auto answer = std::make_shared<std::optional<int>>(); // it may come after the wait
        view.page()->runJavaScript(QString::fromUtf8(script),
                                   [answer](const QVariant& value) { *answer = value.toInt(); });
        processEventsUntil([&] { return answer->has_value(); }, std::chrono::seconds(60));
        return answer->value_or(-1);
    }

    static bool hasJapanese(const QString& text) {
        for (const QChar c : text) {
            const char16_t u = c.unicode();
            if ((u >= 0x3040 && u <= 0x30ff) || (u >= 0x4e00 && u <= 0x9fff) || (u >= 0xff00 && u <= 0xffef))
                return true;
        }
        return false;
    }

    static bool drawable(const QString& text, const QFont& font) {
        QTextLayout layout(text, font);
        layout.beginLayout();
        layout.createLine();
        layout.endLayout();
        for (const QGlyphRun& run : layout.glyphRuns())
            for (const quint32 glyph : run.glyphIndexes())
                if (glyph == 0)
                    return false;
        return true;
    }

    static QString plain(const QString& text) {
        if (!Qt::mightBeRichText(text))
            return text;
        QTextDocument document;
        document.setHtml(text);
        return document.toPlainText();
    }

    static QString textOf(const QWidget& widget) {
        if (const auto* label = qobject_cast<const QLabel*>(&widget))
            return plain(label->text());
        if (const auto* button = qobject_cast<const QAbstractButton*>(&widget))
            return button->text();
        if (const auto* box = qobject_cast<const QGroupBox*>(&widget))
            return box->title();
        if (const auto* combo = qobject_cast<const QComboBox*>(&widget))
            return combo->currentText();
        if (const auto* edit = qobject_cast<const QLineEdit*>(&widget))
            return edit->text().isEmpty() ? edit->placeholderText() : QString();
        return {};
    }

    // English catalogue texts whose Japanese differs, as whole-text patterns ("%@" and the
    // numbers match anything).
    void loadForeignTexts() {
        if (!japanese_)
            return;
        // Language names as English spells them.
        for (const char* code : {"ja", "en", "zh", "ko", "fr", "de", "es", "it", "pt"})
            foreign_.emplace_back(
                "^\\s*" + QLocale::languageToString(QLocale(QString::fromLatin1(code)).language()) + "\\s*$");
        const auto file = L10nCatalog::locate();
        if (!file)
            return;
        std::ifstream in(*file);
        std::stringstream bytes;
        bytes << in.rdbuf();
        static const QRegularExpression placeholder(R"(%(\d+\$)?(@|l{0,2}d|s|f|\.\d+f))");
        static const QRegularExpression word("[A-Za-z]{3,}");
        for (const auto& [key, values] : L10nCatalog::parse(bytes.str())) {
            const auto en = values.find("en");
            const auto ja = values.find("ja");
            if (en == values.end() || ja == values.end() || en->second == ja->second)
                continue;
            const QString english = QString::fromStdString(en->second).trimmed();
            if (!word.match(english).hasMatch())
                continue;
            QString pattern;
            qsizetype at = 0;
            for (auto it = placeholder.globalMatch(english); it.hasNext();) {
                const auto match = it.next();
                pattern += QRegularExpression::escape(english.mid(at, match.capturedStart() - at)) + ".*";
                at = match.capturedEnd();
            }
            pattern += QRegularExpression::escape(english.mid(at));
            foreign_.emplace_back("^\\s*" + pattern + "\\s*$");
        }
    }

    static void checkScreen(QWidget& window, std::vector<std::string>& faults) {
        const QScreen* screen =
            window.screen() != nullptr ? window.screen() : QGuiApplication::primaryScreen();
        const QRect available = screen->availableGeometry();
        const QRect frame = window.frameGeometry();
        if (!available.contains(frame))
            faults.push_back("window frame " + rect(frame) + " leaves the screen's " + rect(available));
        if (window.minimumSizeHint().isValid() && (window.width() + 1 < window.minimumSizeHint().width() ||
                                                   window.height() + 1 < window.minimumSizeHint().height()))
            faults.push_back("window " + size(window.size()) + " is smaller than its content's minimum " +
                             size(window.minimumSizeHint()));
    }

    static std::string rect(const QRect& r) {
        return std::to_string(r.x()) + "," + std::to_string(r.y()) + " " + size(r.size());
    }
    static std::string size(const QSize& s) {
        return std::to_string(s.width()) + "x" + std::to_string(s.height());
    }

    static bool interactive(QAccessible::Role role) {
        switch (role) {
        case QAccessible::PushButton:
        case QAccessible::CheckBox:
        case QAccessible::RadioButton:
        case QAccessible::ComboBox:
        case QAccessible::EditableText:
        case QAccessible::SpinBox:
        case QAccessible::Slider:
        case QAccessible::ButtonMenu:
        case QAccessible::ButtonDropDown:
        case QAccessible::PageTab:
        case QAccessible::Link:
        case QAccessible::MenuItem:
            return true;
        default:
            return false;
        }
    }

    static std::string describeAccessible(QAccessibleInterface& accessible) {
        std::string name =
            accessible.object() != nullptr ? accessible.object()->metaObject()->className() : "(item)";
        if (accessible.object() != nullptr && !accessible.object()->objectName().isEmpty())
            name += "#" + accessible.object()->objectName().toStdString();
        return name + " (role " + std::to_string(static_cast<int>(accessible.role())) + ")";
    }

    // What a screen reader says for an interactive object: its name, or for a box or a field the
    // name of the label it is "labelled by".
    static QString spokenName(QAccessibleInterface& accessible) {
        const QString name = accessible.text(QAccessible::Name);
        const QAccessible::Role role = accessible.role();
        if (role != QAccessible::ComboBox && role != QAccessible::EditableText &&
            role != QAccessible::SpinBox && role != QAccessible::Slider)
            return name;
        const auto labels = accessible.relations(QAccessible::Label);
        if (!labels.isEmpty())
            return labels.front().first->text(QAccessible::Name);
        // A name that is only the value shown names nothing.
        return name == accessible.text(QAccessible::Value) ? QString() : name;
    }

    void walkAccessible(QAccessibleInterface& parent, const std::string& path,
                        std::vector<std::string>& faults, int depth) const {
        if (depth > 40)
            return;
        for (int i = 0; i < parent.childCount(); ++i) {
            QAccessibleInterface* child = parent.child(i);
            if (child == nullptr || !child->isValid() || child->state().invisible)
                continue;
            const std::string where = path + " > " + describeAccessible(*child);
            if (interactive(child->role()) && !child->state().disabled) {
                const QString name = spokenName(*child);
                if (!std::any_of(name.begin(), name.end(), [](QChar c) { return c.isLetter(); }))
                    faults.push_back(
                        where + ": no accessible name" +
                        (name.isEmpty() ? std::string() : " but \"" + name.toStdString() + "\""));
                else if (const auto* widget = qobject_cast<const QWidget*>(child->object()))
                    checkText(name, where + " accessible name", *widget, faults);
            }
            // A page's own objects are the web engine's, which changes them while they are read.
            if (child->object() == nullptr || !child->object()->inherits("QWebEngineView"))
                walkAccessible(*child, where, faults, depth + 1);
        }
    }

    static bool takesTab(const QWidget& widget) {
        return (widget.focusPolicy() & Qt::TabFocus) != 0 && widget.isEnabled();
    }

    // A scroll area around controls: the keyboard passes through it to them.
    static bool isFrameOfControls(const QWidget& widget) {
        const auto* area = qobject_cast<const QScrollArea*>(&widget);
        return area != nullptr && area->widget() != nullptr;
    }

    // Whether `widget` is the scroll machinery of a scroll area rather than content of its own.
    static bool isScrollMachinery(const QWidget& widget) {
        if (qobject_cast<const QScrollBar*>(&widget) != nullptr)
            return true;
        const auto* area = qobject_cast<const QAbstractScrollArea*>(widget.parentWidget());
        return area != nullptr && area->viewport() != &widget;
    }

    // Controls whose inner parts are their toolkit's business (the editor of a spin box, the
    // clear button of a line edit).
    static bool isCompound(const QWidget& widget) {
        return qobject_cast<const QAbstractSpinBox*>(&widget) != nullptr ||
               qobject_cast<const QLineEdit*>(&widget) != nullptr ||
               qobject_cast<const QComboBox*>(&widget) != nullptr;
    }

    // Whether `widget` sits inside a scroll area's viewport, where its room is not the window's.
    static bool scrolls(const QWidget& widget, const QWidget& window) {
        for (const QWidget* w = widget.parentWidget(); w != nullptr && w != &window; w = w->parentWidget())
            if (const auto* area = qobject_cast<const QAbstractScrollArea*>(w->parentWidget()))
                if (area->viewport() == w)
                    return true;
        return false;
    }

    void walk(QWidget& parent, QWidget& window, std::vector<std::string>& faults) const {
        std::vector<QWidget*> shown;
        for (QObject* object : parent.children()) {
            auto* child = qobject_cast<QWidget*>(object);
            if (child == nullptr || child->isWindow() || !child->isVisibleTo(&window) ||
                isScrollMachinery(*child))
                continue;
            shown.push_back(child);
            checkWidget(*child, window, faults);
            if (!isCompound(*child))
                walk(*child, window, faults);
        }
        for (std::size_t i = 0; i < shown.size(); ++i)
            for (std::size_t j = i + 1; j < shown.size(); ++j) {
                const QRect overlap = shown[i]->geometry() & shown[j]->geometry();
                if (overlap.width() > 1 && overlap.height() > 1)
                    faults.push_back(describe(*shown[i]) + " overlaps " + describe(*shown[j]) + " by " +
                                     size(overlap.size()));
            }
    }

    // A control the keyboard reaches must have a name an assistive tool can read: a word in the
    // interface language, not a symbol ("■", "⚙") and, for a field, a box or a slider, not its
    // value ("All"), so set explicitly there.
    void checkAccessibleName(QWidget& widget, std::vector<std::string>& faults) const {
        if (!(widget.focusPolicy() & Qt::TabFocus) || !widget.isEnabled() || widget.focusProxy() != nullptr)
            return;
        // A scroll area is a frame around controls that carry names of their own.
        if (const auto* area = qobject_cast<QScrollArea*>(&widget);
            area != nullptr && area->widget() != nullptr)
            return;
        // The surface a control draws into (a web view's) is read as that control.
        QWidget& named = widget.parentWidget() != nullptr && widget.parentWidget()->focusProxy() == &widget
                             ? *widget.parentWidget()
                             : widget;
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(&named);
        QString name = accessible != nullptr ? accessible->text(QAccessible::Name) : named.accessibleName();
        // On Linux a box's name is its value; its label comes through the "labelled by" relation,
        // or a name of its own is set.
        if (accessible != nullptr && qobject_cast<QComboBox*>(&widget) != nullptr) {
            const auto labels = accessible->relations(QAccessible::Label);
            name =
                !labels.isEmpty() ? labels.front().first->text(QAccessible::Name) : widget.accessibleName();
        }
        const bool hasWord = std::any_of(name.begin(), name.end(), [](QChar c) { return c.isLetter(); });
        if (!hasWord || (isNamedByValue(widget) && name == valueOf(widget))) {
            faults.push_back(describe(widget) + ": no accessible name" +
                             (name.isEmpty() ? std::string() : " but \"" + name.toStdString() + "\""));
            return;
        }
        checkText(name, describe(widget) + " accessible name", widget, faults);
    }

    static QString valueOf(const QWidget& widget) {
        if (const auto* combo = qobject_cast<const QComboBox*>(&widget))
            return combo->currentText();
        if (const auto* edit = qobject_cast<const QLineEdit*>(&widget))
            return edit->text().isEmpty() ? QString() : edit->text();
        return {};
    }

    void checkWidget(QWidget& widget, QWidget& window, std::vector<std::string>& faults) const {
        checkAccessibleName(widget, faults);
        const QString text = textOf(widget);
        checkText(text, describe(widget), widget, faults);
        if (const auto* combo = qobject_cast<QComboBox*>(&widget)) {
            for (int i = 0; i < combo->count(); ++i)
                checkText(combo->itemText(i), describe(widget) + " item", widget, faults);
            // The chosen option shown whole, not cut at the box's edge.
            QStyleOptionComboBox option;
            option.initFrom(combo);
            option.editable = combo->isEditable();
            const QRect field = combo->style()->subControlRect(QStyle::CC_ComboBox, &option,
                                                               QStyle::SC_ComboBoxEditField, combo);
            const int needed = combo->fontMetrics().horizontalAdvance(combo->currentText());
            if (!combo->isEditable() && needed > field.width() + 1)
                faults.push_back(describe(widget) + " is cut: " + std::to_string(field.width()) + " px for " +
                                 std::to_string(needed));
        }
        if (const auto* tabs = qobject_cast<QTabBar*>(&widget))
            for (int i = 0; i < tabs->count(); ++i)
                checkText(tabs->tabText(i), describe(widget) + " tab", widget, faults);
        if (const auto* area = qobject_cast<QScrollArea*>(&widget);
            area != nullptr && area->widget() != nullptr &&
            area->widget()->width() > area->viewport()->width() + 1)
            faults.push_back(describe(widget) + ": its content is " +
                             std::to_string(area->widget()->width()) + " px wide in a " +
                             std::to_string(area->viewport()->width()) + " px view");
        if (widget.sizePolicy().horizontalPolicy() == QSizePolicy::Ignored)
            return;
        const QSize minimum = widget.minimumSizeHint();
        if (minimum.isValid() &&
            (widget.width() + 1 < minimum.width() || widget.height() + 1 < minimum.height()))
            faults.push_back(describe(widget) + " is " + size(widget.size()) + ", below its minimum " +
                             size(minimum) + (scrolls(widget, window) ? " (in a scroll area)" : ""));
        if (const auto* label = qobject_cast<QLabel*>(&widget);
            label != nullptr && !label->wordWrap() && !Qt::mightBeRichText(label->text()) &&
            !label->text().contains('\n') && !label->text().isEmpty()) {
            const int needed = label->fontMetrics().horizontalAdvance(label->text());
            if (needed > label->contentsRect().width() + 1)
                faults.push_back(describe(widget) +
                                 " is clipped: " + std::to_string(label->contentsRect().width()) +
                                 " px for " + std::to_string(needed));
            if (label->text().endsWith(QChar(0x2026)) && label->minimumWidth() > 0 &&
                label->width() >= label->maximumWidth())
                faults.push_back(describe(widget) + " is elided at its fixed width");
        }
    }

    bool japanese_;
    std::vector<QRegularExpression> foreign_;
};

} // namespace velnote::testing
