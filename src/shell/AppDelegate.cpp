#include "shell/AppDelegate.h"

#include "platform/settings/SettingsValue.h"
#include "session/VelnoteLogger.h"
#include "session/l10n/L10n.h"
#include "session/settings/UserDefaultsKey.h"

#include <string>

namespace velnote {

AppDelegate::AppDelegate(Dependencies d)
    : dependencies_(std::move(d)),
      appState_(dependencies_.appState ? *dependencies_.appState : AppState::shared()),
      main_(dependencies_.mainDispatcher ? *dependencies_.mainDispatcher
                                         : platform::MainDispatcher::shared()),
      settings_(dependencies_.settings ? *dependencies_.settings : platform::SettingsStore::standard()) {}

AppDelegate::~AppDelegate() {
    alive_.reset();
    settingsToken_.reset();
}

bool AppDelegate::applicationDidFinishLaunching() {
    Application& application = *dependencies_.application;
    MicDetection& micDetection = *dependencies_.micDetection;

    if (!takeInstanceLock()) {
        application.terminate();
        return false;
    }
    // The direct flavour's software updater has no counterpart here: there is none to start.
    settings_.registerDefaults({
        {std::string(rawValue(UserDefaultsKey::outputLanguage)),
         platform::SettingsValue(L10n::defaultLanguageCode())},
        {std::string(rawValue(UserDefaultsKey::enableVoiceProcessing)), platform::SettingsValue(true)},
    });
    application.setAccessoryActivationPolicy();
    application.installMainMenu();
    dependencies_.applyLaunchAtLogin(settings_.boolean(rawValue(UserDefaultsKey::launchAtLogin)));
    dependencies_.setupMenuBar();
    dependencies_.attachRecordingWindow();
    micDetection.setup();
    observeSettings();
    if (micDetection.isEnabled() && micDetection.currentInputDeviceIsRunning() &&
        appState_.recordingState() == RecordingState::idle()) {
        // A meeting already under way at launch: offer the recording once the launch is over.
        // Asking again does nothing while monitoring already runs.
        main_.post([&micDetection, alive = std::weak_ptr<bool>(alive_)] {
            if (!alive.expired()) {
                micDetection.startMonitoring();
            }
        });
    }
    main_.post([this, alive = std::weak_ptr<bool>(alive_)] {
        if (!alive.expired()) {
            dependencies_.startProcessingQueue();
        }
    });
    dependencies_.scheduleNightlyBatch();
    dependencies_.cleanupExpiredSessions();
    main_.post([this, alive = std::weak_ptr<bool>(alive_)] {
        if (!alive.expired()) {
            dependencies_.trimSpeechCache();
        }
    });
    dependencies_.setupUserNotifications();
    return true;
}

bool AppDelegate::takeInstanceLock() {
    SingleInstanceLock::Result lock = dependencies_.acquireSingleInstanceLock(std::chrono::milliseconds(0));
    if (lock.outcome == SingleInstanceLock::Outcome::heldElsewhere) {
        VelnoteLogger::app().info("another instance is running: activating it");
        if (dependencies_.activateRunningInstance())
            return false;
        // It may be quitting: then its lock comes free when its process ends, and this launch runs.
        VelnoteLogger::app().notice("the running instance did not answer: waiting for its lock");
        lock = dependencies_.acquireSingleInstanceLock(kInstanceLockWait);
    }
    if (lock.outcome == SingleInstanceLock::Outcome::heldElsewhere) {
        VelnoteLogger::app().error("the instance holding the lock neither answers nor ends: quitting");
        dependencies_.refuseLaunch(SingleInstanceLock::unansweredMessage(lock));
        return false;
    }
    if (lock.outcome == SingleInstanceLock::Outcome::unusable) {
        // Unlocked, a second launch would run beside this one on the same sessions.
        VelnoteLogger::app().error("no instance lock: quitting");
        dependencies_.refuseLaunch(SingleInstanceLock::unusableMessage(lock));
        return false;
    }
    return true;
}

void AppDelegate::observeSettings() {
    const std::string micKey(rawValue(UserDefaultsKey::enableAutoMicDetection));
    const std::string nightlyKey(rawValue(UserDefaultsKey::nightlyBatch));
    const std::string nightlyHourKey(rawValue(UserDefaultsKey::nightlyBatchHour));
    // Changes come on the writer's thread; the reactions belong to the main thread.
    settingsToken_ =
        settings_.observe([=, this, alive = std::weak_ptr<bool>(alive_)](const std::string& key) {
            if (key == micKey) {
                main_.post([this, alive] {
                    if (!alive.expired()) {
                        handleMicDetectionSettingChanged();
                    }
                });
            } else if (key == nightlyKey || key == nightlyHourKey) {
                main_.post([this, alive] {
                    if (!alive.expired()) {
                        handleNightlyBatchSettingsChanged();
                    }
                });
            }
        });
}

void AppDelegate::handleMicDetectionSettingChanged() {
    MicDetection& micDetection = *dependencies_.micDetection;
    if (micDetection.isEnabled()) {
        micDetection.startMonitoring();
    } else {
        micDetection.stopMonitoring();
    }
}

void AppDelegate::handleNightlyBatchSettingsChanged() {
    dependencies_.scheduleNightlyBatch();
}

AppDelegate::TerminateReply AppDelegate::applicationShouldTerminate() {
    // The quit is decided: a launch from now on must wait for the lock, not bring forward an
    // instance that ends as soon as a recording's stop is written.
    dependencies_.stopAnsweringLaunches();
    // Once a fatal error's alert is closed the state shows `idle` while that error's stop still
    // writes the recording; the session stays active until its files are final.
    if (appState_.recordingState() == RecordingState::idle() && !appState_.activeSessionDir()) {
        return TerminateReply::now;
    }
    if (!quitting_) {
        // A second quit request while the first still stops the recording waits for the same end.
        quitting_ = true;
        dependencies_.stopRecordingForQuit([this, alive = std::weak_ptr<bool>(alive_)] {
            if (!alive.expired()) {
                dependencies_.application->replyToTerminate();
            }
        });
    }
    return TerminateReply::later;
}

void AppDelegate::applicationWillTerminate() {
    dependencies_.micDetection->willTerminate();
    dependencies_.stopNightlyTimer();
}

bool AppDelegate::applicationShouldHandleReopen() {
    if (!dependencies_.application->reopenWindows() && dependencies_.openSessionMonitor) {
        dependencies_.openSessionMonitor();
    }
    return true;
}

} // namespace velnote
