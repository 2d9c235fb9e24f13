#include "ui/controls/LineLimitedLabel.h"
#include "ui/shell/support/QtTestApp.h"

#include <QFontMetrics>
#include <QTest>
#include <QTextDocument>
#include <gtest/gtest.h>

namespace velnote {
namespace {

const QString kLong =
    QStringLiteral("No microphone is connected. The microphone track records nothing until one is "
                   "connected; system audio is still recorded.");

TEST(LineLimitedLabelGuiTest, TextsThatFitStayAndLongerOnesEndInAnEllipsisOnTheLastLine) {
    testing::qtTestApp();
    const QFont font;
    const int width = QFontMetrics(font).horizontalAdvance(QStringLiteral("No microphone is connected. The"));
    const struct {
        const char* name;
        QString text;
        int lines;
        int widthUsed;
        QString expected; // empty: cut, checked below
    } cases[] = {
        {"short", QStringLiteral("Recording..."), 2, width, QStringLiteral("Recording...")},
        {"two given lines", QStringLiteral("Recording...\nDownloading"), 2, width,
         QStringLiteral("Recording...\nDownloading")},
        {"no width yet", kLong, 2, 0, kLong},
        {"empty", QString(), 2, width, QString()},
        {"long, two lines", kLong, 2, width, {}},
        {"long, one line", kLong, 1, width, {}},
        {"three given lines, the last two fit on one", QStringLiteral("one\ntwo\nthree"), 2, width,
         QStringLiteral("one\ntwo three")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString shown = fittedToLines(c.text, font, c.widthUsed, c.lines);
        if (!c.expected.isNull() || c.text.isEmpty()) {
            EXPECT_EQ(shown, c.expected);
            continue;
        }
        const QStringList lines = shown.split(QLatin1Char('\n'));
        ASSERT_EQ(lines.size(), c.lines) << shown.toStdString();
        EXPECT_TRUE(lines.back().endsWith(QChar(0x2026))) << shown.toStdString();
        for (const QString& line : lines)
            EXPECT_LE(QFontMetrics(font).horizontalAdvance(line), width) << line.toStdString();
        QString first = lines.front();
        if (first.endsWith(QChar(0x2026)))
            first.chop(1);
        EXPECT_TRUE(c.text.startsWith(first.trimmed())) << "begins as the text does";
    }
}

TEST(LineLimitedLabelGuiTest, TheLabelRefitsWhenItsWidthChangesAndKeepsTheWholeTextAsItsTooltip) {
    testing::qtTestApp();
    LineLimitedLabel label(2);
    label.setFullText(kLong);
    label.show(); // a hidden widget hears of its new size only when shown
    label.resize(200, 100);
    EXPECT_TRUE(label.cutsText());
    EXPECT_EQ(label.fullText(), kLong);
    EXPECT_EQ(label.toolTip(), Qt::convertFromPlainText(kLong));
    label.resize(5000, 100);
    EXPECT_FALSE(label.cutsText());
    EXPECT_EQ(label.text(), kLong);
    label.setFullText(QStringLiteral("<b>not bold</b>"));
    EXPECT_EQ(label.textFormat(), Qt::PlainText);
}

} // namespace
} // namespace velnote
