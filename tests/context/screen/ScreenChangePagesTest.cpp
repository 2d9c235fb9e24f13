// What the screenshot monitor counts as a changed screen, on pages drawn as a reader sees them:
// text in a window on a 1920 × 1080 desktop.
#include "context/screen/DefaultScreenCaptureMonitor.h"
#include "platform/concurrency/ManualClock.h"
#include "platform/fs/Files.h"
#include "support/TempDir.h"

#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <cstdlib>
#include <gtest/gtest.h>
#include <mutex>

namespace velnote {
namespace {

using namespace std::chrono_literals;

QGuiApplication& fontsApplication() {
    if (std::getenv("QT_QPA_PLATFORM") == nullptr)
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static int argc = 1;
    static char name[] = "screen-change-pages-test";
    static char* argv[] = {name, nullptr};
    static QGuiApplication app(argc, argv);
    return app;
}

constexpr const char* kWords[] = {"budget",   "review", "the",     "hiring",   "plan",     "for",
                                  "spring",   "team",   "roadmap", "notes",    "and",      "quarterly",
                                  "targets",  "design", "with",    "customer", "feedback", "release",
                                  "schedule", "of",     "meeting"};

// Line `n` of a document: words picked by the line's number and the document's `seed`.
QString documentLine(int n, int seed) {
    QStringList words;
    unsigned state = static_cast<unsigned>(n * 7919 + seed * 104729 + 1);
    const int count = 6 + static_cast<int>((state >> 3) % 7);
    for (int i = 0; i < count; ++i) {
        state = state * 1103515245U + 12345U;
        words << kWords[(state >> 16) % std::size(kWords)];
    }
    return words.join(' ');
}

// A desktop with one editor window showing 30 lines of a document from line `first`.
QImage page(int seed, int first = 0) {
    QImage image(1920, 1080, QImage::Format_RGB32);
    image.fill(QColor(60, 70, 90)); // the desktop
    QPainter painter(&image);
    painter.fillRect(260, 90, 1400, 900, Qt::white);            // the window
    painter.fillRect(260, 90, 1400, 36, QColor(225, 225, 225)); // its title bar
    QFont font("DejaVu Sans");
    font.setPixelSize(16);
    painter.setFont(font);
    painter.setPen(Qt::black);
    for (int i = 0; i < 30; ++i)
        painter.drawText(300, 170 + i * 26, documentLine(first + i, seed));
    return image;
}

QImage withCursor(QImage image) {
    QPainter(&image).fillRect(900, 170 + 10 * 26 - 15, 2, 18, Qt::black);
    return image;
}

// A frame of a film: soft shapes that move from frame to frame.
QImage filmFrame(int frame) {
    QImage image(1920, 1080, QImage::Format_RGB32);
    image.fill(Qt::black);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    for (int i = 0; i < 12; ++i) {
        painter.setBrush(QColor::fromHsv((i * 30 + frame * 9) % 360, 160, 200));
        painter.setPen(Qt::NoPen);
        painter.drawEllipse(QPointF(200 + i * 130 + frame * 23, 300 + (i % 4) * 150 + frame * 11), 90, 60);
    }
    return image;
}

platform::RgbImage toRgb(const QImage& image) {
    platform::RgbImage rgb{
        image.width(), image.height(),
        std::vector<std::uint8_t>(static_cast<std::size_t>(image.width()) * image.height() * 3)};
    for (int y = 0; y < image.height(); ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            std::uint8_t* pixel = rgb.pixel(x, y);
            pixel[0] = static_cast<std::uint8_t>(qRed(row[x]));
            pixel[1] = static_cast<std::uint8_t>(qGreen(row[x]));
            pixel[2] = static_cast<std::uint8_t>(qBlue(row[x]));
        }
    }
    return rgb;
}

class PageGrabber final : public ScreenGrabber {
  public:
    std::optional<platform::RgbImage> captureDisplayImage(std::uint32_t,
                                                          const std::optional<ScreenRect>&) override {
        std::lock_guard lock(mutex);
        return next;
    }
    std::mutex mutex;
    platform::RgbImage next;
};

class NoText final : public VisionOCRServiceProtocol {
  public:
    std::vector<OCRResult> extractImportantTextWithVision(const platform::RgbImage&,
                                                          const platform::RgbImage*,
                                                          const platform::RgbImage*, std::int64_t,
                                                          const std::vector<std::string>&,
                                                          const std::stop_token&) override {
        return {};
    }
    std::string recognizeTextOnEntireImage(const platform::RgbImage&, const std::vector<std::string>&,
                                           const std::stop_token&) override {
        return {};
    }
    std::pair<std::vector<StructuredTextRegion>, std::int64_t>
    extractStructuredTextRegions(const platform::RgbImage&, const platform::RgbImage*,
                                 const platform::RgbImage*, std::int64_t, std::int64_t,
                                 const std::stop_token&) override {
        return {};
    }
};

// The screenshots a monitor saves of `before` then, 5 s later, `after`.
std::size_t shotsSaved(const QImage& before, const QImage& after) {
    testing::TempDir dir;
    auto grabber = std::make_shared<PageGrabber>();
    auto clock = std::make_shared<platform::ManualClock>();
    ScreenCaptureMonitorSettings settings;
    settings.sessionDir = dir.path();
    {
        ScreenCaptureMonitorDependencies dependencies;
        dependencies.grabber = grabber;
        dependencies.ocrService = std::make_shared<NoText>();
        dependencies.clock = clock;
        DefaultScreenCaptureMonitor monitor(settings, std::move(dependencies));
        grabber->next = toRgb(before);
        monitor.captureOnce().get();
        clock->advance(5s);
        grabber->next = toRgb(after);
        monitor.captureOnce().get();
    } // the pictures are written when the monitor goes
    return platform::listDirectory(dir / "screencaptures", platform::HiddenEntries::skip).size();
}

// A video counts as a change, as any new picture does; the monitor's video mode (a slower poll,
// at most one shot in 20 s) keeps a film from filling the folder.
TEST(ScreenChangePagesTest, ANewPageOrScrolledTextIsAChangeAndABlinkingCursorIsNot) {
    fontsApplication();
    struct Case {
        const char* what;
        QImage before, after;
        bool changed;
    };
    const Case cases[] = {
        {"another page of text in the same window", page(1), page(2), true},
        {"the text scrolled by three lines", page(1), page(1, 3), true},
        {"a blinking cursor", page(1), withCursor(page(1)), false},
        {"the same page", page(1), page(1), false},
        {"a film playing", filmFrame(0), filmFrame(1), true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(shotsSaved(c.before, c.after), c.changed ? 2U : 1U) << c.what; // the first is always kept

    // The grey thumbnail alone would keep the first page for the second.
    EXPECT_LT(ScreenChange::diffScore(ScreenChange::makeThumbnail(toRgb(page(1))),
                                      ScreenChange::makeThumbnail(toRgb(page(2)))),
              ScreenChange::kDiffThreshold);
}

} // namespace
} // namespace velnote
