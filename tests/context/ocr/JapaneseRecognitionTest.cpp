// Real Japanese text recognition: a line of kana and kanji drawn with the CJK font the
// application installs (fonts-noto-cjk) is read back through the "jpn" recognition data.
#include "context/ocr/VisionOCRService.h"

#include <QFontDatabase>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <cstdlib>
#include <gtest/gtest.h>

namespace velnote {
namespace {

QGuiApplication& application() {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static int argc = 1;
    static char name[] = "japanese-ocr-test";
    static char* argv[] = {name, nullptr};
    static QGuiApplication app(argc, argv);
    return app;
}

// `text` in black on white, one line in a large Japanese face.
platform::RgbImage rendered(const QString& text, const QString& family) {
    QImage image(1100, 160, QImage::Format_RGB888);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setPen(Qt::black);
    QFont font(family);
    font.setPixelSize(64);
    painter.setFont(font);
    painter.drawText(60, 110, text);
    painter.end();
    platform::RgbImage rgb{image.width(), image.height(), {}};
    for (int y = 0; y < image.height(); ++y) {
        const auto* row = image.constScanLine(y);
        rgb.pixels.insert(rgb.pixels.end(), row, row + image.width() * 3);
    }
    return rgb;
}

// The recogniser puts spaces between Japanese characters; words are compared without them.
std::string withoutSpaces(std::string text) {
    std::erase_if(text, [](char c) { return c == ' ' || c == '\n'; });
    return text;
}

TEST(JapaneseRecognitionTest, ReadsALineOfKanaAndKanji) {
    application();
    const QString family = "Noto Sans CJK JP";
    ASSERT_TRUE(QFontDatabase::families().contains(family))
        << "install fonts-noto-cjk (scripts/install-deps)";
    const std::string line = "今日は新しい計画について話します";
    const auto image = rendered(QString::fromStdString(line), family);

    DefaultVisionOCRService ocr{VisionOCRDependencies{
        .recognizer = nullptr,
        .supportedLanguages =
            [] {
                return std::vector<std::string>{"en-US", "ja-JP"};
            },
        .effectiveInputLanguage = [] { return std::optional<std::string>("ja"); },
        .customWords = [] { return std::vector<std::string>{}; },
    }};
    EXPECT_EQ(withoutSpaces(ocr.recognizeTextOnEntireImage(image, {"ja-JP"})), line);
    const auto lines = ocr.extractImportantTextWithVision(image, nullptr, nullptr, 800, {"ja-JP"});
    ASSERT_EQ(lines.size(), 1U);
    EXPECT_EQ(withoutSpaces(lines[0].text), line);
    EXPECT_GT(lines[0].boundingBox.width, 500);
}

} // namespace
} // namespace velnote
