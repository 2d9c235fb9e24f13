#include "app/Shell.h"

#include "app/ServiceInstalls.h"
#include "app/Version.h"
#include "capture/autodetect/MicAutoDetectionCoordinator.h"
#include "capture/controller/AudioCaptureManager.h"
#include "capture/controls/AudioMuteState.h"
#include "capture/controls/RecordingRuntimeSettings.h"
#include "context/ocr/OCRService.h"
#include "platform/concurrency/MainDispatcher.h"
#include "platform/concurrency/ThreadPool.h"
#include "platform/fs/AppFolders.h"
#include "platform/fs/Files.h"
#include "platform/ml/kernels/CpuSupport.h"
#include "platform/notifications/FreedesktopNotificationCenter.h"
#include "platform/settings/SettingsStore.h"
#include "platform/text/DefaultTimeZone.h"
#include "platform/wake/TimeZoneObserver.h"
#include "processing/cache/SpeechResultCache.h"
#include "processing/queue/ProcessingQueue.h"
#include "processing/sessions/NightlyBatchScheduler.h"
#include "processing/sessions/SessionListController.h"
#include "session/VelnoteLogger.h"
#include "session/folder/SessionDirectoryResolver.h"
#include "shell/AppDelegate.h"
#include "shell/CompletionNotificationRouter.h"
#include "shell/FolderErrorReporting.h"
#include "shell/InstanceActivation.h"
#include "shell/LaunchAtLoginManager.h"
#include "shell/MenuActions.h"
#include "shell/NotificationPermission.h"
#include "shell/SingleInstanceLock.h"
#include "ui/controls/KeyboardFocusStyle.h"
#include "ui/controls/WheelGuard.h"
#include "ui/preview/SummaryPreviewWindowController.h"
#include "ui/recording/RecordingFloatingWindowController.h"
#include "ui/shell/DesktopSessionEnd.h"
#include "ui/shell/MenuAccessibility.h"
#include "ui/shell/MenuBarController.h"
#include "ui/shell/MicDetectionAdapter.h"
#include "ui/shell/OwnWindowTracking.h"
#include "ui/shell/QtApplicationHost.h"
#include "ui/shell/QtErrorAlertPresenter.h"
#include "ui/shell/QtMainLoop.h"
#include "ui/shell/QtPromptAlertPresenter.h"
#include "ui/shell/UnixSignalQuit.h"

#include <QApplication>
#include <QMessageBox>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <future>
#include <memory>

namespace velnote {
namespace fs = std::filesystem;

namespace {

// A process-wide object the state only borrows.
template <class Base, class T> std::shared_ptr<Base> borrowed(T& object) {
    return std::shared_ptr<Base>(&object, [](Base*) {});
}

// Microphone auto-detection whose coordinator (and its sound-server monitor) is made only once
// the launch has got past the instance lock.
class LazyMicDetection final : public AppDelegate::MicDetection {
  public:
    void setup() override {
        MicAutoDetectionCoordinator::Dependencies dependencies;
        dependencies.presenter = std::make_shared<QtPromptAlertPresenter>();
        coordinator_ = std::make_unique<MicAutoDetectionCoordinator>(std::move(dependencies));
        adapter_ = std::make_unique<MicDetectionAdapter>(*coordinator_);
        adapter_->setup();
    }
    void startMonitoring() override {
        if (adapter_) {
            adapter_->startMonitoring();
        }
    }
    void stopMonitoring() override {
        if (adapter_) {
            adapter_->stopMonitoring();
        }
    }
    bool isEnabled() const override { return adapter_ && adapter_->isEnabled(); }
    bool currentInputDeviceIsRunning() override {
        return adapter_ && adapter_->currentInputDeviceIsRunning();
    }
    void willTerminate() override {
        if (adapter_) {
            adapter_->willTerminate();
        }
    }

  private:
    std::unique_ptr<MicAutoDetectionCoordinator> coordinator_;
    std::unique_ptr<MicDetectionAdapter> adapter_;
};

void startProcessingQueue(SessionListController& sessions) {
    // Said once, before any transcription or local summary refuses for the same reason.
    if (const std::string& problem = platform::ml::cpuSupportProblem(); !problem.empty())
        VelnoteLogger::processing().error("local models cannot run: {}", problem);
    const fs::path working = SessionDirectoryResolver::resolveWorkingDir();
    try {
        platform::createDirectories(working);
        SessionDirectoryResolver::applyFileProtection(working);
    } catch (const std::exception& e) {
        VelnoteLogger::processing().error("failed to create working directory: {}", e.what());
    }
    sessions.install();
    auto started = std::make_shared<std::future<void>>(
        ProcessingQueue::shared().start(working, [] { return SessionDirectoryResolver::resolveUserDir(); }));
    platform::ThreadPool::shared().executor(platform::Priority::utility).post([started, working] {
        started->wait();
        VelnoteLogger::processing().info("ProcessingQueue started baseDir={}", working.string());
    });
}

void trimSpeechCache() {
    // File work: on the pool, so the first menu opening never waits for it.
    platform::ThreadPool::shared().executor(platform::Priority::background).post([] {
        try {
            SpeechResultCache().enforceCacheSizeLimit(AppDelegate::kSpeechCacheLimitBytes);
        } catch (const std::exception& e) {
            VelnoteLogger::processing().error("speech cache not trimmed: {}", e.what());
        }
    });
}

void requestNotificationAuthorization() {
    platform::ThreadPool::shared().executor(platform::Priority::utility).post([] {
        VelnoteLogger::processing().info("notification authorization granted={}",
                                         NotificationPermission::isAuthorized());
    });
}

// ICU finds the system's zone once; the dates the windows show follow a change of it, as the
// C library's already do, and then `changed` runs. With TZ set the zone cannot change.
std::unique_ptr<platform::TimeZoneObserver> followTimeZoneChanges(platform::MainDispatcher& main,
                                                                  std::function<void()> changed) {
    if (!platform::TimeZoneObserver::followsSystemZone())
        return nullptr;
    return std::make_unique<platform::TimeZoneObserver>(main, [changed = std::move(changed)] {
        platform::followHostTimeZone();
        changed();
    });
}

} // namespace

int runShell(QApplication& application) {
    platform::MainDispatcher& main = platform::MainDispatcher::shared();
    bindMainDispatcherToQt(application, main);
    installWheelGuard(application);
    trackOwnWindows(application, OwnWindows::shared()); // the screenshots leave them out
    installKeyboardFocusStyle(application);
    exposeMenusToAssistiveTools(application);

    AppState& state = AppState::shared();
    state.setErrorAlertPresenter(std::make_shared<QtErrorAlertPresenter>());
    state.setSharedMuteFlags(borrowed<SharedMuteFlags>(AudioMuteState::shared()));
    state.setSharedInputGains(borrowed<SharedInputGains>(RecordingRuntimeSettings::shared()));
    SessionDirectoryResolver::setErrorReporter(savedSessionsFolderErrorReporter(state, main));

    ShellWindows windows = ShellWindows::standIns();
    RecordingServices recordingServices;
    QtApplicationHost host;
    LazyMicDetection micDetection;
    // Never destroyed, like the processing queue whose completion notifier posts through it.
    auto& notifications = *new platform::FreedesktopNotificationCenter(main);
    std::unique_ptr<SessionListController> sessions;
    std::unique_ptr<NightlyBatchScheduler> nightly;
    std::unique_ptr<MenuActions> menuActions;
    std::unique_ptr<MenuBarController> menuBar;
    std::unique_ptr<InstanceActivation> activation;
    std::unique_ptr<platform::TimeZoneObserver> timeZone;
    CompletionNotificationRouter router({.windows = &windows});
    AppDelegate* delegatePointer = nullptr;

    // Everything past the instance lock is made in the step that first needs it, so a second
    // launch builds none of it.
    const auto recorder = [&recordingServices]() -> AudioCaptureManager& {
        static AudioCaptureManager& manager = [&]() -> AudioCaptureManager& {
            AudioCaptureManager& shared = AudioCaptureManager::shared();
            shared.installServices(recordingServices);
            return shared;
        }();
        return manager;
    };
    const auto sessionList = [&]() -> SessionListController& {
        if (!sessions) {
            SessionListController::Dependencies dependencies;
            dependencies.notifications = &notifications;
            sessions =
                std::make_unique<SessionListController>(ProcessingQueue::shared(), std::move(dependencies));
        }
        return *sessions;
    };
    ServiceInstallContext installs{recordingServices, windows, sessionList};
    installServices(installs);

    AppDelegate delegate({
        .application = &host,
        .micDetection = &micDetection,
        .acquireSingleInstanceLock =
            [&](std::chrono::milliseconds waitForRelease) {
                auto lock =
                    SingleInstanceLock::acquire(platform::applicationSupportDirectory(), waitForRelease);
                if (lock.outcome != SingleInstanceLock::Outcome::held) {
                    return lock;
                }
                // One watch of the zone for the process: the nightly batch hears of a change here.
                timeZone = followTimeZoneChanges(main, [&nightly] {
                    if (nightly)
                        nightly->handleTimeZoneChange();
                });
                try {
                    activation = std::make_unique<InstanceActivation>(main, [&delegatePointer, &menuBar] {
                        // Without a tray the main window is the way in: a launch shows it.
                        if (menuBar && menuBar->presentMainWindowWithoutTray()) {
                            return;
                        }
                        if (delegatePointer != nullptr) {
                            delegatePointer->applicationShouldHandleReopen();
                        }
                    });
                } catch (const std::exception& e) {
                    VelnoteLogger::app().error("later launches cannot reach this one: {}", e.what());
                }
                return lock;
            },
        .activateRunningInstance = [] { return InstanceActivation::activateRunningInstance(); },
        .refuseLaunch =
            [](const std::string& message) {
                std::fprintf(stderr, "%s\n", message.c_str());
                QMessageBox box(QMessageBox::Critical, QString::fromUtf8(kDisplayName),
                                QString::fromStdString(message), QMessageBox::Ok);
                box.setTextFormat(Qt::PlainText);
                box.exec();
            },
        .applyLaunchAtLogin = [](bool enabled) { LaunchAtLoginManager::apply(enabled); },
        .setupMenuBar =
            [&] {
                menuActions = std::make_unique<MenuActions>(MenuActions::Dependencies{
                    .recorder = &recorder(),
                    .windows = &windows,
                    .configForNewRecording =
                        [] {
                            return SessionConfig::fromUserDefaults(
                                OCRService::supportedVisionRecognitionLanguages());
                        },
                });
                menuBar = std::make_unique<MenuBarController>(MenuBarController::Dependencies{
                    .actions = menuActions.get(),
                    .quit = [&host] { host.terminate(); },
                    .notificationsDenied = [] { return !NotificationPermission::isAuthorized(); },
                });
                menuBar->setup();
            },
        // The recording panel follows the recording state by itself; `windows` keeps it alive.
        .attachRecordingWindow =
            [&] { windows.recordingWindow = std::make_shared<RecordingFloatingWindowController>(); },
        .startProcessingQueue = [&] { startProcessingQueue(sessionList()); },
        .scheduleNightlyBatch =
            [&] {
                if (!nightly) {
                    NightlyBatchScheduler::Dependencies dependencies;
                    // The launch's own watch of the zone tells it of a change (above).
                    dependencies.observeTimeZone = [](std::function<void()>) {
                        return std::shared_ptr<void>();
                    };
                    nightly = std::make_unique<NightlyBatchScheduler>(sessionList().nightlyBatchAction(),
                                                                      std::move(dependencies));
                }
                nightly->schedule();
            },
        .cleanupExpiredSessions = [&] { recorder().cleanupExpiredSessions(); },
        .trimSpeechCache = trimSpeechCache,
        .setupUserNotifications =
            [&] {
                router.setup(notifications);
                requestNotificationAuthorization();
            },
        .stopAnsweringLaunches = [&] { activation.reset(); },
        .stopRecordingForQuit =
            [&](std::function<void()> done) { recorder().stopRecordingForQuit(std::move(done)); },
        .stopNightlyTimer = [&] { nightly.reset(); },
        .openSessionMonitor = [&] { windows.sessionMonitor->show(); },
    });
    delegatePointer = &delegate;
    host.setDelegate(&delegate);
    UnixSignalQuit signalQuit([&host] { host.terminate(); });
    // What the process does once its event loop is over, whatever ended it.
    const auto windDown = [&] {
        // A launch from here on finds no instance to bring forward and waits for the lock, which
        // comes free when this process ends.
        activation.reset();
        // The windows stay as they are until the process ends: an edit typed in the last moment
        // is written now, or it would be lost.
        SummaryPreviewWindowController::saveEditsBeforeQuit(std::chrono::seconds(5));
        // Jobs posted from now on (by threads still winding down) are kept, never run.
        main.setPoster({});
        // The session being processed is cancelled and runs again at the next launch: a quit must
        // not count as the process dying in its step, and no step may still run while the process
        // ends.
        if (sessions && !ProcessingQueue::shared().shutDown(std::chrono::seconds(10)))
            VelnoteLogger::app().notice("quit: a processing step did not end within 10 s");
        // A change whose write failed (a full disk) waits for a retry that would not come now.
        platform::SettingsStore::standard().flush();
    };
    // Without its display nothing more can be shown or asked, and the event loop cannot go on. A
    // running recording keeps its chunks on disk, and its session is processed at the next launch.
    DesktopSessionEnd sessionEnd(
        [&host] {
            if (!host.finishing())
                host.terminate();
            return host.finishing();
        },
        [&] {
            VelnoteLogger::app().error("the display connection broke: ending");
            windDown();
            std::fflush(nullptr);
            std::_Exit(1);
        });

    delegate.applicationDidFinishLaunching();
    const int status = application.exec();
    windDown();
    host.setDelegate(nullptr);
    notifications.setResponseHandler({}); // the router goes with this function
    // The processing queue lives until the process ends and may still call its hooks: they stay.
    static_cast<void>(sessions.release());
    return status;
}

} // namespace velnote
