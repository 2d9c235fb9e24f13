#include "context/activity/monitor/DefaultForegroundAppSessionMonitor.h"

#include "context/activity/window/WaylandFrontWindowAccess.h"
#include "context/activity/window/X11FrontWindowAccess.h"
#include "platform/concurrency/MainDispatcher.h"
#include "platform/concurrency/StoppableSleep.h"
#include "platform/concurrency/SystemClock.h"
#include "platform/concurrency/ThreadPool.h"
#include "platform/desktop/DesktopSession.h"
#include "platform/json/IsoDate.h"
#include "providers/ondevice/AppleFoundationModelService.h"
#include "session/VelnoteLogger.h"

#include <filesystem>

namespace velnote {

std::shared_ptr<DefaultForegroundAppSessionMonitor>
DefaultForegroundAppSessionMonitor::make(const std::filesystem::path& sessionDir, Dependencies dependencies) {
    return std::shared_ptr<DefaultForegroundAppSessionMonitor>(
        new DefaultForegroundAppSessionMonitor(sessionDir, std::move(dependencies)));
}

DefaultForegroundAppSessionMonitor::DefaultForegroundAppSessionMonitor(
    const std::filesystem::path& sessionDir, Dependencies dependencies)
    : workspace_(std::move(dependencies.workspace)), windows_(std::move(dependencies.windows)),
      queue_(std::make_shared<ForegroundAppEventQueue>(
          sessionDir / "foreground_app_log.jsonl", sessionDir / "activity_state.json",
          sessionDir / "activity_log.jsonl", std::move(dependencies.queue))),
      clock_(dependencies.clock ? *dependencies.clock : platform::SystemClock::shared()),
      timers_(dependencies.timers ? *dependencies.timers : platform::TimerScheduler::shared()),
      main_(dependencies.main ? *dependencies.main : platform::MainDispatcher::shared()),
      analysisExecutor_(dependencies.analysisExecutor
                            ? *dependencies.analysisExecutor
                            : platform::ThreadPool::shared().executor(platform::Priority::utility)) {}

void DefaultForegroundAppSessionMonitor::subscribeToAppActivation() {
    auto token = workspace_->observeActivation(
        [weak = weak_from_this(), main = &main_](std::optional<RunningApplication> application) {
            if (!application) {
                VelnoteLogger::app().error(
                    "ForegroundAppSessionMonitor: Activation notification missing application info.");
                return;
            }
            main->post([weak, application = std::move(*application)] {
                if (const auto monitor = weak.lock()) {
                    monitor->logForegroundAppChange(application);
                }
            });
        });
    std::lock_guard lock(mutex_);
    if (!stopped_) {
        observer_ = std::move(token);
    }
}

void DefaultForegroundAppSessionMonitor::startPolling() {
    auto timer = timers_.repeating(kPollInterval, main_, [weak = weak_from_this()] {
        const auto monitor = weak.lock();
        if (!monitor) {
            return;
        }
        if (const auto front = monitor->workspace_->frontmostApplication()) {
            monitor->logForegroundAppChange(*front);
        }
    });
    std::lock_guard lock(mutex_);
    if (!stopped_) {
        pollTimer_ = std::move(timer);
    }
}

void DefaultForegroundAppSessionMonitor::logForegroundAppChange(const RunningApplication& application) {
    Observation observation{.application = application,
                            .appName = application.name,
                            .bundleID = application.bundleIdentifier.value_or("unknown"),
                            .pid = application.pid,
                            .timestamp = platform::formatIsoDate(clock_.wallNow())};
    if (observation.appName.empty()) {
        observation.appName = application.bundlePath
                                  ? std::filesystem::path(*application.bundlePath).stem().string()
                                  : std::string();
        if (observation.appName.empty()) {
            observation.appName = "Unknown";
        }
    }
    std::lock_guard lock(mutex_);
    if (stopped_) {
        return;
    }
    std::erase_if(analyses_, [](const Analysis& a) { return a.task->waitFor(std::chrono::seconds(0)); });
    for (const Analysis& earlier : analyses_) {
        cancel(earlier);
    }
    auto grant = std::make_shared<std::atomic<std::uint64_t>>(0);
    // Not startTask: an analysis cancelled before its turn must still run, to log its observation.
    std::stop_source stop;
    auto done = analysisExecutor_.submit([observation, windows = windows_, throttle = throttle_,
                                          queue = queue_, clock = &clock_, grant, token = stop.get_token()] {
        analyse(observation, windows, throttle, queue, *clock, token, *grant);
    });
    auto task = std::make_shared<platform::Task<void>>(std::move(done), std::move(stop));
    analyses_.push_back({.task = std::move(task), .grant = std::move(grant)});
}

void DefaultForegroundAppSessionMonitor::cancel(const Analysis& analysis) {
    analysis.task->cancel();
    // An analysis that does not notice its stop must not keep every later one waiting: its
    // in-flight mark ends with the cancel. Read after the cancel: an analysis granted later sees
    // the stop before it captures (see analyse).
    if (const std::uint64_t granted = analysis.grant->load()) {
        throttle_->endHeavyAnalysis(granted);
    }
}

void DefaultForegroundAppSessionMonitor::analyse(const Observation& observation,
                                                 const std::shared_ptr<FrontWindowAccess>& windows,
                                                 const std::shared_ptr<ForegroundAnalysisThrottle>& throttle,
                                                 const std::shared_ptr<ForegroundAppEventQueue>& queue,
                                                 platform::Clock& clock, const std::stop_token& stop,
                                                 std::atomic<std::uint64_t>& grant) {
    // A cancelled analysis skips the work it has not begun, but its observation is still logged
    // and reaches the activity engine.
    std::optional<std::string> title = windows->getFrontWindowTitle(observation.application);
    if (!throttle->shouldLog(observation.bundleID, title, clock.now())) {
        return;
    }
    // A window that has just come up often has no title yet.
    if (!title && platform::sleepUntil(clock, clock.now() + kTitleRetryDelay, stop)) {
        title = windows->getFrontWindowTitle(observation.application);
    }
    ForegroundAppEventQueue::EnqueueRequest request{.appName = observation.appName,
                                                    .bundleID = observation.bundleID,
                                                    .pid = observation.pid,
                                                    .windowTitle = title,
                                                    .timestamp = observation.timestamp,
                                                    .captureError = "analysis_throttled"};
    const auto granted = stop.stop_requested()
                             ? std::nullopt
                             : throttle->grantHeavyAnalysis(observation.bundleID, title, clock.now());
    if (!granted) {
        queue->enqueue(request, stop);
        return;
    }
    grant = *granted;
    struct EndGrant {
        ForegroundAnalysisThrottle& throttle;
        std::uint64_t grant;
        ~EndGrant() { throttle.endHeavyAnalysis(grant); }
    } end{*throttle, *granted};
    if (!stop.stop_requested()) {
        CaptureAttempt attempt = windows->captureFrontWindowImageWithReason(observation.application);
        request.screenshot = std::move(attempt.image);
        request.captureError = std::move(attempt.reason);
    }
    queue->enqueue(request, stop);
}

std::future<void> DefaultForegroundAppSessionMonitor::stop() {
    platform::ObserverToken observer;
    platform::Timer timer;
    std::vector<Analysis> analyses;
    {
        std::lock_guard lock(mutex_);
        stopped_ = true;
        observer = std::move(observer_);
        timer = std::move(pollTimer_);
        analyses = std::move(analyses_);
    }
    // Outside the lock: ending the observer and the timer waits for a call in progress, which
    // takes the lock itself.
    observer.reset();
    timer.cancel();
    for (const Analysis& analysis : analyses) {
        cancel(analysis);
    }
    for (const Analysis& analysis : analyses) {
        analysis.task->wait();
    }
    return queue_->flushActivities();
}

void DefaultForegroundAppSessionMonitor::waitForAnalysis() {
    std::vector<Analysis> analyses;
    {
        std::lock_guard lock(mutex_);
        analyses = analyses_;
    }
    for (const Analysis& analysis : analyses) {
        analysis.task->wait();
    }
}

DefaultForegroundActivityTracking::DefaultForegroundActivityTracking(
    std::shared_ptr<StructuredTextRegionSource> regions) {
    if (const auto toplevels = platform::WaylandToplevels::connect()) {
        workspace_ = std::make_shared<WaylandWorkspace>(toplevels, platform::kApplicationId);
        windows_ = std::make_shared<WaylandFrontWindowAccess>(toplevels);
    } else {
        std::shared_ptr<platform::X11Desktop> desktop = platform::X11Desktop::connect();
        if (!desktop) {
            VelnoteLogger::app().error("ForegroundAppSessionMonitor: {}",
                                       "no X display; the front window cannot be read");
        }
        if (platform::isWaylandSession()) {
            view_ = FrontWindowView::xwaylandOnly;
        }
        workspace_ = std::make_shared<X11Workspace>(desktop);
        windows_ = std::make_shared<X11FrontWindowAccess>(desktop);
    }
    inference_ = std::make_shared<ScreenInference>(ScreenInference::Dependencies{
        .ocr = regions ? std::move(regions) : std::make_shared<NoTextRegions>(),
        .model =
            [](const std::string& system, const std::string& user, std::stop_token stop) {
                return AppleFoundationModelService::shared().summarize(system, user, false, std::nullopt, {},
                                                                       stop);
            },
        .timers = nullptr});
}

std::shared_ptr<ForegroundAppSessionMonitor>
DefaultForegroundActivityTracking::makeMonitor(const std::filesystem::path& sessionDir) {
    return DefaultForegroundAppSessionMonitor::make(
        sessionDir, {.workspace = workspace_, .windows = windows_, .queue = {.inference = inference_}});
}

std::optional<RunningApplication> DefaultForegroundActivityTracking::frontmostApplication() {
    return workspace_->frontmostApplication();
}

bool DefaultForegroundActivityTracking::showsFrontWindow() {
    return workspace_->showsFrontWindow();
}

} // namespace velnote
