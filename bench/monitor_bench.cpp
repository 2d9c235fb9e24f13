// The "Session Status" window with 10,000 sessions (a few years of meetings) on the application's
// path: every publication is a build of the session folders on disk (scan, cache, fingerprint) by
// the snapshot publisher, handed to the main thread and applied to the shown window. Time is the
// main thread's only (the publication applied and painted, or a filter key applied and painted).
// Goals: a publication changing one session 100 ms; every filter key 20 ms (the `max_key_ms`
// counter), also the keys that start from or return to the full list; 250 sessions finishing at
// once at most 2 s of main-thread time and 100 MB more memory in all (`main_thread_ms`,
// `rss_mb_added`); the window with its 10,000 sessions within 200 MB above an empty one
// (`rss_mb_above_empty`); scrolling to the end 50 ms. Without a display the window is drawn on Qt's
// offscreen platform.

#include "platform/concurrency/MainDispatcher.h"
#include "platform/concurrency/SerialExecutor.h"
#include "platform/concurrency/SystemClock.h"
#include "platform/concurrency/ThreadPool.h"
#include "platform/settings/SettingsStore.h"
#include "processing/sessions/SessionSnapshotBuilder.h"
#include "processing/sessions/SnapshotPublisher.h"
#include "session/folder/SessionMetadataStore.h"
#include "state/AppState.h"
#include "ui/monitor/SessionMonitorView.h"
#include "ui/shell/QtMainLoop.h"

#include <QApplication>
#include <QListView>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>

namespace velnote {
namespace {
namespace fs = std::filesystem;
using Snapshots = SnapshotPublisher::Snapshots;
using SteadyClock = std::chrono::steady_clock;

constexpr int kSessions = 10000;
constexpr int kBurst = 250;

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

double millisecondsSince(SteadyClock::time_point start) {
    return std::chrono::duration<double, std::milli>(SteadyClock::now() - start).count();
}

// A prompt of about `length` characters, different for each session.
std::string prompt(std::size_t length, int session) {
    std::string text = "Session " + std::to_string(session) + ": ";
    while (text.size() < length)
        text += "Summarize the meeting as Markdown with decisions, action items and open questions. ";
    text.resize(length);
    return text;
}

std::string folderName(int session) {
    return "2024-01-01T00-00-" + std::to_string(100000 + session) + "Z";
}

struct Folders {
    fs::path root = fs::temp_directory_path() / ("velnote-bench-monitor-" + std::to_string(::getpid()));
    fs::path working = root / "WorkingSessions";
    fs::path saved = root / "Saved";

    Folders() {
        fs::remove_all(root);
        for (int i = 0; i < kSessions; ++i) {
            SessionConfig config;
            config.transcription.whisperModel = i % 3 == 0 ? "medium" : "base";
            config.summary.provider = "local";
            // Each session freezes its prompts when it starts: about 4 KB of text, as real ones carry.
            config.summary.resolvedPrompt = prompt(1800, i);
            config.summary.intermediateResolvedPrompt = prompt(1200, i);
            config.liveSummary.prompt = prompt(900, i);
            config.summary.promptKey = "meeting";
            config.summary.localModelPath = "/home/user/Models/qwen2.5-3b-instruct-q4_k_m.gguf";
            auto metadata = SessionMetadata::initial(config, platform::SystemClock::shared());
            metadata.steps.transcription.status = StepStatus::done;
            metadata.steps.diarization.status = StepStatus::skipped;
            metadata.steps.summary.status = StepStatus::done;
            metadata.summaryHeadline = "Weekly planning " + std::to_string(i);
            metadata.recordingDuration = 1800.0 + i;
            // Most sessions are closed into the saved folder; a few are still being worked on.
            const fs::path dir = (i % 20 == 0 ? working : saved) / folderName(i);
            fs::create_directories(dir);
            write(dir, metadata);
        }
    }
    // As the store writes it (a whole new file renamed over the old one), without waiting for the
    // disk: ten thousand syncs would take minutes here.
    static void write(const fs::path& dir, const SessionMetadata& metadata) {
        const fs::path file = SessionMetadataStore::fileIn(dir);
        const fs::path temporary = dir / ".session.json.new";
        std::ofstream(temporary, std::ios::binary) << SessionMetadataStore::encode(metadata);
        fs::rename(temporary, file);
    }
    ~Folders() {
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }
    fs::path session(int i) const { return (i % 20 == 0 ? working : saved) / folderName(i); }
};

// The shown monitor fed as the application feeds it: the publisher builds from the folders on its
// executor and hands each list to the main thread, where it is applied and painted.
struct Monitor {
    Folders folders;
    fs::path settingsFile = folders.root / "settings.json";
    platform::SettingsStore settings{settingsFile};
    platform::ThreadPool pool{1};
    AppState state{AppState::Dependencies{.settings = &settings,
                                          .clock = &platform::SystemClock::shared(),
                                          .mainDispatcher = &platform::MainDispatcher::shared(),
                                          .metadataExecutor = &pool}};
    std::unique_ptr<SessionMonitorView> view;
    SessionSnapshotBuilder builder{{[this] { return folders.working; },
                                    [this] { return ResolvedDirectory{.url = folders.saved}; }, nullptr}};
    int publications = 0;
    double publishMilliseconds = 0; // main-thread time of the publications so far
    SnapshotPublisher publisher{{.clock = &platform::SystemClock::shared(),
                                 .mainDispatcher = &platform::MainDispatcher::shared(),
                                 .publish = [this](Snapshots list) {
                                     const auto start = SteadyClock::now();
                                     state.setSessionSnapshots(std::move(list));
                                     paint();
                                     publishMilliseconds += millisecondsSince(start);
                                     ++publications;
                                 }}};
    platform::SerialExecutor builds;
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
        publishAndWait(SnapshotPush::forced);
    }
    ~Monitor() {
        publisher.stopWaiting();
        view.reset();
    }
    // As the event loop does after a change: the view's delayed relayout first, then one paint.
    // (Painting first would paint the old layout and leave the relayout to whatever runs next.)
    void paint() {
        QApplication::processEvents();
        view->listView()->viewport()->repaint();
        QApplication::processEvents();
    }
    void request(SnapshotPush push) {
        publisher.request(
            push, [this] { return builder.snapshotAll({}, {}); }, builds);
    }
    // Runs the main thread until the builds asked for so far are done and their lists applied.
    void settle() {
        auto built = builds.submit([] {});
        while (built.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready)
            QApplication::processEvents();
        QApplication::processEvents();
    }
    void publishAndWait(SnapshotPush push) {
        request(push);
        settle();
    }
    void rewrite(int session, const std::function<void(SessionMetadata&)>& change) {
        SessionMetadata metadata = SessionMetadataStore::read(folders.session(session));
        change(metadata);
        Folders::write(folders.session(session), metadata);
    }
};

// Made by main() once the application exists, and gone before it.
Monitor* shownMonitor = nullptr;

Monitor& monitor() {
    return *shownMonitor;
}

void BM_PublicationChangingOneSession(benchmark::State& state) {
    Monitor& m = monitor();
    state.counters["rss_mb_above_empty"] = residentMegabytes() - m.emptyMegabytes;
    int round = 0;
    for (auto _ : state) {
        m.rewrite(round % 40,
                  [&](SessionMetadata& s) { s.summaryHeadline = "Changed " + std::to_string(round); });
        ++round;
        const double before = m.publishMilliseconds;
        m.publishAndWait(SnapshotPush::forced);
        state.SetIterationTime((m.publishMilliseconds - before) / 1000.0);
    }
}
BENCHMARK(BM_PublicationChangingOneSession)->UseManualTime()->Unit(benchmark::kMillisecond);

// Typing into the search field from the full list and erasing back to it, then the status filter
// on and off; each key applied and painted.
void BM_FilterKeys(benchmark::State& state) {
    Monitor& m = monitor();
    const std::string typed = "weekly planning 4";
    double slowest = 0;
    for (auto _ : state) {
        std::vector<std::function<void()>> keys;
        for (std::size_t n = 1; n <= typed.size(); ++n)
            keys.emplace_back([&m, text = typed.substr(0, n)] { m.view->model().setFreeTextFilter(text); });
        for (std::size_t n = typed.size(); n-- > 0;)
            keys.emplace_back([&m, text = typed.substr(0, n)] { m.view->model().setFreeTextFilter(text); });
        keys.emplace_back(
            [&m] { m.view->model().setStatusFilter(SessionStatusSnapshot::OverallStatus::failed); });
        keys.emplace_back([&m] { m.view->model().setStatusFilter(std::nullopt); });
        double total = 0;
        for (const auto& key : keys) {
            const auto start = SteadyClock::now();
            key();
            m.paint();
            const double took = millisecondsSince(start);
            total += took;
            slowest = std::max(slowest, took);
        }
        state.SetIterationTime(total / 1000.0 / static_cast<double>(keys.size()));
    }
    state.counters["max_key_ms"] = slowest;
}
BENCHMARK(BM_FilterKeys)->UseManualTime()->Unit(benchmark::kMillisecond);

// 250 sessions failing at once (a mass retry, a nightly batch), each asking for a publication as
// its task ends.
void BM_BurstOfFinishedSessions(benchmark::State& state) {
    Monitor& m = monitor();
    int round = 0;
    double mainMilliseconds = 0;
    double addedMegabytes = 0;
    for (auto _ : state) {
        const double rssBefore = residentMegabytes();
        const double before = m.publishMilliseconds;
        const auto start = SteadyClock::now();
        for (int i = 0; i < kBurst; ++i) {
            m.rewrite(40 + i, [&](SessionMetadata& s) {
                s.steps.summary.status = round % 2 == 0 ? StepStatus::failed : StepStatus::done;
            });
            m.request(SnapshotPush::finished);
        }
        m.settle();
        state.SetIterationTime(millisecondsSince(start) / 1000.0);
        mainMilliseconds = m.publishMilliseconds - before;
        addedMegabytes = residentMegabytes() - rssBefore;
        ++round;
    }
    state.counters["main_thread_ms"] = mainMilliseconds;
    state.counters["rss_mb_added"] = addedMegabytes;
}
BENCHMARK(BM_BurstOfFinishedSessions)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);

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
    auto monitor = std::make_unique<velnote::Monitor>();
    velnote::shownMonitor = monitor.get();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    velnote::shownMonitor = nullptr;
    return 0;
}
