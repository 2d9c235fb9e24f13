// Goal: one 1920 × 1080 screenshot through our OCR service costs at most 1.1 times the `tesseract`
// command on the same image with one thread each, and at most as much with the default threads;
// with English and with English and Japanese. "floor_ratio" is ours over the command's. The
// program runs itself a second time with OMP_THREAD_LIMIT=1 for the one-thread figures, since the
// OpenMP runtime reads its thread limit once per process.

#include "FloorComparison.h"
#include "context/ocr/VisionOCRService.h"
#include "platform/image/RgbImage.h"
#include "platform/logging/Logger.h"

#include <QColor>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <iostream>
#include <spawn.h>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace velnote {
namespace {
namespace fs = std::filesystem;

QGuiApplication& application() {
    static int argc = 1;
    static char name[] = "ocr_bench";
    static char* argv[] = {name, nullptr};
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    static QGuiApplication app(argc, argv);
    return app;
}

// A desktop with an editor window: a title bar, a menu, a side list and paragraphs of text, in
// English or in English and Japanese.
QImage screenshot(bool japanese) {
    application();
    QImage image(1920, 1080, QImage::Format_RGB888);
    image.fill(QColor(236, 238, 241));
    QPainter painter(&image);
    painter.fillRect(0, 0, 1920, 36, QColor(48, 52, 60));
    painter.fillRect(120, 90, 1680, 930, Qt::white);
    painter.fillRect(120, 90, 1680, 40, QColor(220, 224, 230));
    QFont ui(japanese ? "Noto Sans CJK JP" : "DejaVu Sans");
    ui.setPixelSize(17);
    painter.setFont(ui);
    painter.setPen(Qt::white);
    painter.drawText(20, 24, "Activities   Editor   Wed 14:05");
    painter.setPen(Qt::black);
    painter.drawText(140, 116, "File   Edit   View   Insert   Format   Tools   Help");
    const std::vector<QString> side{"Agenda",      "Minutes", "Budget 2025",   "Vendor contracts",
                                    "Hiring plan", "Roadmap", "Release notes", "Retrospective"};
    for (std::size_t i = 0; i < side.size(); ++i)
        painter.drawText(150, 180 + static_cast<int>(i) * 34, side[i]);
    const QString english[] = {
        "Quarterly planning review: the team agreed to move the launch to the second week of May.",
        "Action items: update the budget spreadsheet, confirm the venue and send the draft agenda.",
        "Risks: the vendor contract renewal is still open and the hiring plan depends on approval.",
        "Next meeting on Thursday at ten o'clock with the design and infrastructure groups.",
    };
    const QString japanese_[] = {
        "四半期計画の確認：リリースを五月の第二週に移すことで合意しました。",
        "対応事項：予算表を更新し、会場を確認して議題の草案を送ること。",
        "懸念点：ベンダー契約の更新はまだ決まっておらず、採用計画は承認待ちです。",
        "次回は木曜日の十時に、デザインとインフラのチームと行います。",
    };
    QFont body = ui;
    body.setPixelSize(22);
    painter.setFont(body);
    int y = 200;
    for (int block = 0; block < 3; ++block) {
        for (int i = 0; i < 4; ++i, y += 42) {
            const QString& line = japanese && (block + i) % 2 == 1 ? japanese_[i] : english[i];
            painter.drawText(440, y, line);
        }
        y += 60;
    }
    painter.end();
    return image;
}

platform::RgbImage rgbOf(const QImage& image) {
    platform::RgbImage rgb{image.width(), image.height(), {}};
    const auto rowBytes = static_cast<std::size_t>(image.width()) * 3;
    rgb.pixels.resize(rowBytes * static_cast<std::size_t>(image.height()));
    for (int y = 0; y < image.height(); ++y)
        std::copy_n(image.constScanLine(y), rowBytes,
                    rgb.pixels.begin() + static_cast<std::ptrdiff_t>(rowBytes * y));
    return rgb;
}

void runCommand(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const std::string& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int failed = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    if (failed != 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("the tesseract command failed");
}

void BM_ScreenshotOCR(benchmark::State& state, bool japanese) {
    platform::LogCapture quiet;
    const QImage image = screenshot(japanese);
    const fs::path png =
        fs::temp_directory_path() / ("velnote-ocr-bench-" + std::to_string(::getpid()) + ".png");
    image.save(QString::fromStdString(png.string()), "PNG");
    const platform::RgbImage rgb = rgbOf(image);
    const std::vector<std::string> languages =
        japanese ? std::vector<std::string>{"en-US", "ja-JP"} : std::vector<std::string>{"en-US"};
    DefaultVisionOCRService ocr(VisionOCRDependencies{
        .supportedLanguages =
            [] {
                return std::vector<std::string>{"en-US", "ja-JP"};
            },
        .effectiveInputLanguage = [] { return std::optional<std::string>(); },
        .customWords = [] { return std::vector<std::string>(); },
    });
    if (ocr.recognizeTextOnEntireImage(rgb, languages).empty()) // loads the engine, as a session has
        throw std::runtime_error("nothing recognised");
    const std::string tessLanguages = japanese ? "eng+jpn" : "eng";
    bench::compareWithFloor(
        state, [] {}, [&] { benchmark::DoNotOptimize(ocr.recognizeTextOnEntireImage(rgb, languages)); },
        [&] {
            runCommand({"tesseract", png.string(), "stdout", "-l", tessLanguages});
        });
    const char* limit = std::getenv("OMP_THREAD_LIMIT");
    state.SetLabel(limit != nullptr && std::string(limit) == "1" ? "one thread (goal 1.1)"
                                                                 : "default threads (goal 1.0)");
    fs::remove(png);
}

BENCHMARK_CAPTURE(BM_ScreenshotOCR, eng, false)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);
BENCHMARK_CAPTURE(BM_ScreenshotOCR, eng_jpn, true)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

} // namespace
} // namespace velnote

int main(int argc, char** argv) {
    std::vector<char*> original(argv, argv + argc + 1); // Initialize takes its own flags out of argv
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (std::getenv("OMP_THREAD_LIMIT") != nullptr)
        return 0;
    // Again with one thread, in a process whose OpenMP runtime starts with that limit.
    std::fflush(nullptr);
    std::cout.flush();
    ::setenv("OMP_THREAD_LIMIT", "1", 1);
    ::execv("/proc/self/exe", original.data());
    return 1;
}
