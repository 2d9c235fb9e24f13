// A 20 MB summary in its summary window, as a user meets it: the preview shown first, then the
// Markdown tab, where a sentence is typed at a typist's pace (a key every 80 ms) and the window
// saves once typing pauses. Printed: the time the tab took to hold the whole text, and the longest
// time the main thread did not come back to its event loop meanwhile, while the keys were typed and
// until the save was done (goal: no gap over 50 ms), and
// the web engine's renderer processes at their largest while the page was shown (goal: 1 GB).
// Needs a display (scripts/test-services gives one).

#include "platform/concurrency/MainDispatcher.h"
#include "platform/fs/Files.h"
#include "platform/settings/SettingsStore.h"
#include "session/folder/SummaryVersionStore.h"
#include "state/AppState.h"
#include "support/TempDir.h"
#include "ui/preview/SummaryPreviewView.h"
#include "ui/preview/SummaryPreviewWindowController.h"
#include "ui/preview/markdown/MarkdownPreviewWebView.h"
#include "ui/preview/support/NoResummarizeQueue.h"
#include "ui/shell/QtMainLoop.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

namespace velnote {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

constexpr std::size_t kSummaryBytes = 20u << 20;

// A long meeting's summary: sections of headings, bullet points, a table and prose, repeated.
std::string largeSummary() {
    std::string text = "---\nprovider: local\n---\n\n# Weekly planning\n\n";
    for (int section = 0; text.size() < kSummaryBytes; ++section) {
        const std::string n = std::to_string(section);
        text += "## Topic " + n + "\n\n";
        text +=
            "- **Decision " + n + "**: the release moves to the next sprint, with `build " + n + "` kept.\n";
        text += "- Action: Mika checks the figures of week " + n + " before Friday.\n\n";
        text += "| Owner | Task | Due |\n|---|---|---|\n| Mika | figures " + n +
                " | Friday |\n| Ren | notes | Monday |\n\n";
        text += "The team went through the open questions of item " + n +
                " and agreed to keep the current plan unless the numbers change.\n\n";
    }
    return text;
}

// Resident memory of the processes this one started whose command line says "--type=renderer".
std::uint64_t rendererBytes() {
    std::uint64_t bytes = 0;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc", error)) {
        std::ifstream command(entry.path() / "cmdline");
        const std::string line((std::istreambuf_iterator<char>(command)), std::istreambuf_iterator<char>());
        if (line.find("--type=renderer") == std::string::npos)
            continue;
        std::ifstream status(entry.path() / "status");
        for (std::string field; std::getline(status, field);)
            if (field.starts_with("VmRSS:"))
                bytes += std::strtoull(field.c_str() + 6, nullptr, 10) * 1024;
    }
    return bytes;
}

// The main thread's longest absence from its event loop: a timer that should fire every
// millisecond notes the longest interval between two of its firings.
class GapMeter {
  public:
    GapMeter() {
        timer_.setTimerType(Qt::PreciseTimer);
        timer_.setInterval(1);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            longest_ = std::max(longest_, clock_.restart());
            rendererPeak_ = std::max(rendererPeak_, sampledRenderer());
        });
    }
    void start() {
        longest_ = 0;
        clock_.start();
        timer_.start();
    }
    qint64 longestMs() const { return longest_; }
    std::uint64_t rendererPeak() const { return rendererPeak_; }

  private:
    // Sampled every 100 firings: reading /proc costs the main thread too.
    std::uint64_t sampledRenderer() { return ++ticks_ % 100 == 0 ? rendererBytes() : 0; }
    QTimer timer_;
    QElapsedTimer clock_;
    qint64 longest_ = 0;
    std::uint64_t rendererPeak_ = 0;
    int ticks_ = 0;
};

void processEvents(
    milliseconds span, const std::function<bool()>& done = [] { return false; }) {
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < span.count())
        QApplication::processEvents(QEventLoop::AllEvents, 5);
}

double megabytes(std::uint64_t bytes) {
    return static_cast<double>(bytes) / (1 << 20);
}

int run(int argc, char** argv) {
    if (std::getenv("DISPLAY") == nullptr) {
        std::printf("no display (run under scripts/test-services): skipped\n");
        return 0;
    }
    QApplication application(argc, argv);
    bindMainDispatcherToQt(application);
    testing::TempDir dir;
    const fs::path session = dir / "2025-01-31T09-15-00Z";
    fs::create_directories(session);
    const std::string summary = largeSummary();
    platform::writeFileAtomically(session / "summary.md", summary);
    platform::SettingsStore settings(dir / "settings.json");
    AppState appState{AppState::Dependencies{.settings = &settings}};
    SummaryPreviewWindowController::setStateDependencies(
        {.appState = &appState,
         .defaults = UserDefaults(settings),
         .queue = std::make_shared<testing::NoResummarizeQueue>()});
    SessionStatusSnapshot snapshot;
    snapshot.id = session;
    snapshot.dirName = session.filename().string();
    const SummaryVersion version = SummaryVersionStore::allVersions(session).front();

    GapMeter meter;
    meter.start();
    SummaryPreviewWindowController::show(snapshot, version);
    SummaryPreviewView& view = SummaryPreviewWindowController::openWindow(version.url)->view();
    processEvents(std::chrono::minutes(2),
                  [&] { return view.webView() != nullptr && view.webView()->isPageLoaded(); });
    processEvents(std::chrono::seconds(5)); // the page drawn
    const std::uint64_t rendererShown = meter.rendererPeak();
    std::printf("summary of %.1f MB: preview shown, renderer at most %.0f MB (goal: 1024 MB)\n",
                megabytes(summary.size()), megabytes(rendererShown));

    meter.start();
    QElapsedTimer switching;
    switching.start();
    view.sourceTab()->click();
    QPlainTextEdit* editor = view.sourceEditor();
    processEvents(std::chrono::minutes(2), [&] { return !editor->isReadOnly(); });
    std::printf("first switch to the Markdown tab: whole text in %lld ms, longest main-thread gap %lld ms "
                "(goal 50 ms)\n",
                static_cast<long long>(switching.elapsed()), static_cast<long long>(meter.longestMs()));
    editor->moveCursor(QTextCursor::End);
    processEvents(std::chrono::seconds(1));
    meter.start();
    for (const char key : std::string(" Checked again on Monday.")) {
        QTest::keyClick(editor, key);
        processEvents(milliseconds(80));
    }
    const qint64 typing = meter.longestMs();
    processEvents(std::chrono::seconds(30), [&] { return !view.savingIndicator()->isVisibleTo(&view); });
    processEvents(std::chrono::seconds(1));
    const bool saved = platform::readFile(session / "summary.md").ends_with("Checked again on Monday.");
    std::printf(
        "typing: longest main-thread gap %lld ms while typing, %lld ms until saved (%s); goal 50 ms\n",
        static_cast<long long>(typing), static_cast<long long>(meter.longestMs()),
        saved ? "saved" : "not saved in 30 s");
    std::printf("renderer at most %.0f MB over the whole run (goal: 1024 MB)\n",
                megabytes(meter.rendererPeak()));
    SummaryPreviewWindowController::closeWindow(version.url);
    processEvents(std::chrono::seconds(1));
    SummaryPreviewWindowController::setStateDependencies({});
    return 0;
}

} // namespace
} // namespace velnote

int main(int argc, char** argv) {
    return velnote::run(argc, argv);
}
