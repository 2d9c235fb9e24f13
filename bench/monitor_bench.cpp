// The "Session Status" window with 10,000 sessions (a few years of meetings). Goals: a publication
// that changes one session applied and painted within 100 ms, a filter keystroke within 20 ms,
// memory within 200 MB above an empty monitor (the `rss_mb_above_empty` counter), scrolling to the
// end within 50 ms. Without a display the window is drawn on Qt's offscreen platform.

#include "platform/concurrency/MainDispatcher.h"
#include "platform/concurrency/SystemClock.h"
#include "platform/concurrency/ThreadPool.h"
#include "platform/settings/SettingsStore.h"
#include "state/AppState.h"
#include "ui/monitor/SessionMonitorView.h"
#include "ui/shell/QtMainLoop.h"

#include <QApplication>
#include <QListView>
#include <benchmark/benchmark.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>

namespace velnote {
namespace {
namespace fs = std::filesystem;

constexpr int kSessions = 10000;

// Completes every queue operation at once.
class ImmediateServices final : public SessionMonitorServices {
  public:
    void pushSnapshots(Done done) override { done(); }
    void stopProcessing(const fs::path&, Done done) override { done(); }
    void removePending(const fs::path&, Done done) override { done(); }
    void openSavedSession(const fs::path&, Outcome done) override { done(std::nullopt); }
    void deleteSession(const fs::path&, Outcome done) override { done(std::nullopt); }
    void closeSession(const fs::path&, SessionMedia, Done done) override { done(); }
    void retryFailed(const fs::path&, Done done) override { done(); }
};

double residentMegabytes() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0;
    long resident = 0;
    statm >> pages >> resident;
    return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// A prompt of about `length` characters, different for each session.
std::string prompt(std::size_t length, int session) {
    std::string text = "Session " + std::to_string(session) + ": ";
    while (text.size() < length)
        text += "Summarize the meeting as Markdown with decisions, action items and open questions. ";
    text.resize(length);
    return text;
}

std::vector<SessionStatusSnapshot> sessions() {
    std::vector<SessionStatusSnapshot> list;
    list.reserve(kSessions);
    for (int i = 0; i < kSessions; ++i) {
        SessionStatusSnapshot s;
        s.id = fs::path("/nonexistent/velnote-bench") / ("2024-01-01T00-00-" + std::to_string(i) + "Z");
        s.dirName = s.id.filename().string();
        s.isClosed = i % 20 != 0;
        s.transcription.status = StepStatus::done;
        s.diarization.status = StepStatus::skipped;
        s.summary.status = StepStatus::done;
        s.summaryHeadline = "Weekly planning " + std::to_string(i);
        s.config.transcription.whisperModel = i % 3 == 0 ? "medium" : "base";
        s.config.summary.provider = "local";
        // Each session freezes its prompts when it starts: about 4 KB of text, as real ones carry.
        s.config.summary.resolvedPrompt = prompt(1800, i);
        s.config.summary.intermediateResolvedPrompt = prompt(1200, i);
        s.config.liveSummary.prompt = prompt(900, i);
        s.config.summary.promptKey = "meeting";
        s.config.summary.localModelPath = "/home/user/Models/qwen2.5-3b-instruct-q4_k_m.gguf";
        list.push_back(std::move(s));
    }
    return list;
}

// One shown monitor over an application state of its own.
struct Monitor {
    fs::path settingsFile =
        fs::temp_directory_path() / ("velnote-bench-monitor-" + std::to_string(::getpid()));
    platform::SettingsStore settings{settingsFile};
    platform::ThreadPool pool{1};
    AppState state{AppState::Dependencies{.settings = &settings,
                                          .clock = &platform::SystemClock::shared(),
                                          .mainDispatcher = &platform::MainDispatcher::shared(),
                                          .metadataExecutor = &pool}};
    std::unique_ptr<SessionMonitorView> view;
    double emptyMegabytes = 0;

    Monitor() {
        view = std::make_unique<SessionMonitorView>(SessionMonitorModel::Dependencies{
            .appState = &state,
            .services = std::make_shared<ImmediateServices>(),
            .retry = {.settings = &settings, .keychain = nullptr},
        });
        view->resize(900, 700);
        view->show();
        QApplication::processEvents();
        emptyMegabytes = residentMegabytes();
        state.setSessionSnapshots(sessions());
        paint();
    }
    ~Monitor() {
        view.reset();
        std::error_code ignored;
        fs::remove(settingsFile, ignored);
    }
    void paint() {
        view->listView()->viewport()->repaint();
        QApplication::processEvents();
    }
};

// Made by main() once the application exists, and gone before it.
Monitor* shownMonitor = nullptr;

Monitor& monitor() {
    return *shownMonitor;
}

void BM_PublicationChangingOneSession(benchmark::State& state) {
    Monitor& m = monitor();
    std::vector<SessionStatusSnapshot> list = m.state.sessionSnapshots();
    int round = 0;
    for (auto _ : state) {
        list[static_cast<std::size_t>(round % 40)].summaryHeadline = "Changed " + std::to_string(round);
        ++round;
        m.state.setSessionSnapshots(list);
        m.paint();
    }
    state.counters["rss_mb_above_empty"] = residentMegabytes() - m.emptyMegabytes;
}
BENCHMARK(BM_PublicationChangingOneSession)->Unit(benchmark::kMillisecond);

void BM_FilterKeystroke(benchmark::State& state) {
    Monitor& m = monitor();
    int round = 0;
    for (auto _ : state) {
        // Typing "4" after "s", then taking it back.
        m.view->model().setFreeTextFilter(round++ % 2 == 0 ? "s4" : "s");
        m.paint();
    }
    m.view->model().resetFilters();
    m.paint();
}
BENCHMARK(BM_FilterKeystroke)->Unit(benchmark::kMillisecond);

void BM_ScrollToTheEnd(benchmark::State& state) {
    Monitor& m = monitor();
    for (auto _ : state) {
        state.PauseTiming();
        m.view->listView()->scrollToTop();
        m.paint();
        state.ResumeTiming();
        m.view->listView()->scrollToBottom();
        m.paint();
    }
}
BENCHMARK(BM_ScrollToTheEnd)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace velnote

int main(int argc, char** argv) {
    if (std::getenv("DISPLAY") == nullptr && std::getenv("WAYLAND_DISPLAY") == nullptr)
        ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication application(argc, argv);
    velnote::bindMainDispatcherToQt(application);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    velnote::Monitor monitor;
    velnote::shownMonitor = &monitor;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    velnote::shownMonitor = nullptr;
    return 0;
}
