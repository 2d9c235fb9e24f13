#include "app/Shell.h"
#include "app/Version.h"
#include "platform/fs/AppFolders.h"
#include "platform/ml/networks/GgmlSupport.h"
#include "platform/process/FreedMemory.h"

#include <QApplication>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

namespace {
// A desktop may name Wayland alone as Qt's platform ("wayland", or a variant such as
// "wayland-egl"); where no compositor answers, Qt would end the process at start. X11 (a plain X
// server or Xwayland) is tried next instead.
void fallBackToX11() {
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    if (platform == nullptr) {
        return;
    }
    const std::string_view named(platform);
    if (named.starts_with("wayland") && named.find(';') == std::string_view::npos) {
        ::setenv("QT_QPA_PLATFORM", (std::string(named) + ";xcb").c_str(), 1);
    }
}

bool unsetOrEmpty(const char* variable) {
    const char* value = std::getenv(variable);
    return value == nullptr || *value == '\0';
}

// Started with no display at all (a text console, a remote shell), Qt would end the process with
// an abort that advises reinstalling. Where Qt is told a platform, or a Wayland session may name
// its display itself, Qt decides.
bool noDisplayNamed() {
    const char* session = std::getenv("XDG_SESSION_TYPE");
    return unsetOrEmpty("DISPLAY") && unsetOrEmpty("WAYLAND_DISPLAY") && unsetOrEmpty("QT_QPA_PLATFORM") &&
           (session == nullptr || std::strcmp(session, "wayland") != 0);
}

QtMessageHandler qtHandler = nullptr;

// Where Qt finds none of the displays it may use answering (one named that has gone, a Wayland
// session whose compositor is not up yet), it ends the process with an abort that advises
// reinstalling; the user is told what is missing instead, and the status is a plain failure.
void endWhereNoDisplayAnswers(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (type != QtFatalMsg || !message.contains(QLatin1String("platform plugin"))) {
        qtHandler(type, context, message);
        return;
    }
    std::fprintf(stderr, "%s: no display to run on: no Wayland compositor or X server answers\n",
                 velnote::kDisplayName);
    std::fflush(stderr);
    std::_Exit(1);
}

// --help and --version answer before anything else, with no display needed.
std::optional<int> answerInformationOption(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument(argv[i]);
        if (argument == "--help" || argument == "-h") {
            std::printf("Usage: velnote [options]\n"
                        "%s records meetings and transcribes and summarises them on this computer; it\n"
                        "runs in the system tray.\n\n"
                        "Options:\n"
                        "  -h, --help  show this help and exit\n"
                        "  --version   show the version and exit\n"
                        "\nQt's own options (such as -style or -session) are accepted as well.\n",
                        velnote::kDisplayName);
            return 0;
        }
        if (argument == "--version") {
            std::printf("%s %s\n", velnote::kDisplayName, velnote::kVersion);
            return 0;
        }
    }
    return std::nullopt;
}

// What is left once Qt has taken its own options (-platform, -display, -session, -reverse, ...
// which desktops and session managers pass): an option there is one the program does not know.
std::optional<int> refuseUnknownOption(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument(argv[i]);
        if (argument.size() > 1 && argument.front() == '-') {
            std::fprintf(stderr, "velnote: unknown option %s\nTry 'velnote --help' for the options.\n",
                         argv[i]);
            return 2;
        }
    }
    return std::nullopt;
}
} // namespace

int main(int argc, char** argv) {
    velnote::platform::ml::startWithShortSpinningWorkers(argv);
    velnote::platform::tuneAllocator();
    if (const auto status = answerInformationOption(argc, argv)) {
        return *status;
    }
    try {
        // Nothing can be recorded or kept without the application's own folders.
        velnote::platform::requiredApplicationSupportDirectory();
        velnote::platform::requiredCachesDirectory();
        velnote::platform::requiredConfigDirectory();
    } catch (const velnote::platform::NoHomeFolderError& e) {
        std::fprintf(stderr, "%s: %s\n", velnote::kDisplayName, e.what());
        return 1;
    }
    if (noDisplayNamed()) {
        std::fprintf(stderr, "%s: no display to run on: neither DISPLAY nor WAYLAND_DISPLAY is set\n",
                     velnote::kDisplayName);
        return 1;
    }
    fallBackToX11();
    qtHandler = qInstallMessageHandler(endWhereNoDisplayAnswers);
    QApplication application(argc, argv);
    qInstallMessageHandler(qtHandler);
    if (const auto status = refuseUnknownOption(argc, argv)) {
        return *status;
    }
    // Qt has put the user's locale in force in the C library. The windows take the user's number
    // formats from QLocale (the environment), not from it; printf and strtod, here and in the
    // libraries, write and read the numbers of files, requests and logs, which take "." whatever
    // the user's decimal mark.
    std::setlocale(LC_NUMERIC, "C");
    // The tray item's title and the X11 window class: the product's name, as the desktop shows it.
    QApplication::setApplicationName(QString::fromUtf8(velnote::kDisplayName));
    QApplication::setApplicationDisplayName(QString::fromUtf8(velnote::kDisplayName));
    QApplication::setApplicationVersion(QString::fromUtf8(velnote::kVersion));
    QApplication::setDesktopFileName(QStringLiteral("io.hushtape.velnote"));
    const int status = velnote::runShell(application);
    // What could be stopped has stopped; a thread that cannot be (a model still loading inside its
    // library) may still run, so the process ends without destroying what such a thread uses.
    std::fflush(nullptr);
    std::_Exit(status);
}
