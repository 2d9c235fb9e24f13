#include "ui/settings/DesktopPermissionProbe.h"

#include "platform/audio/PulseClient.h"
#include "platform/desktop/X11Desktop.h"
#include "shell/NotificationPermission.h"

#include <QProcess>
#include <QStandardPaths>
#include <QStringList>
#include <algorithm>
#include <exception>

namespace velnote {
namespace {

// What the recorder can take the user's voice from, by its own rule: a capture device, or the
// sound server's default source even when that is an output's monitor (recording then works,
// so the window must not say otherwise).
bool soundServerHasMicrophone() {
    try {
        platform::PulseClient client(
            platform::PulseClient::Options{.clientName = "Hushtape", .timeout = std::chrono::seconds(2)});
        client.connect();
        const std::string defaultSource = client.serverInfo().defaultSourceName;
        const auto sources = client.sources();
        return std::any_of(sources.begin(), sources.end(), [&](const platform::AudioSourceInfo& source) {
            return !source.isMonitor || source.name == defaultSource;
        });
    } catch (const std::exception&) {
        return false;
    }
}

} // namespace

DesktopPermissionProbe::DesktopPermissionProbe(platform::Executor& worker, platform::Executor& main,
                                               std::function<bool()> liveSpeechModelAvailable)
    : worker_(worker), main_(main), liveSpeechModelAvailable_(std::move(liveSpeechModelAvailable)) {}

PermissionFlags DesktopPermissionProbe::readImmediate() {
    // Read without asking anything: the front window can be followed when the window manager
    // publishes it, and the screen can be captured when a pixel of the root window can.
    const auto desktop = platform::X11Desktop::connect();
    const bool accessibility = desktop && desktop->publishesActiveWindow();
    const bool screen = desktop && desktop->capture(desktop->rootWindow(), 0, 0, 1, 1).has_value();
    return {.accessibility = accessibility, .screenRecording = screen};
}

void DesktopPermissionProbe::readSlow(std::function<void(const PermissionFlags& slow)> completion) {
    worker_.post([&main = main_, speech = liveSpeechModelAvailable_, completion = std::move(completion)] {
        PermissionFlags slow;
        slow.microphone = soundServerHasMicrophone();
        // Linux asks no speech permission: what stands for it is a model for the input language,
        // looked for in the model folders.
        try {
            slow.speechRecognition = speech && speech();
        } catch (const std::exception&) {
            slow.speechRecognition = false;
        }
        slow.notifications = NotificationPermission::isAuthorized();
        main.post([completion, slow] { completion(slow); });
    });
}

bool launchDetached(const std::string& program, const std::vector<std::string>& arguments) {
    const QString found = QStandardPaths::findExecutable(QString::fromStdString(program));
    if (found.isEmpty()) {
        return false;
    }
    QStringList list;
    for (const std::string& argument : arguments) {
        list << QString::fromStdString(argument);
    }
    return QProcess::startDetached(found, list);
}

} // namespace velnote
