#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <string>
#include <string_view>

namespace velnote {

// The preview pages' own URL scheme, "velnote-preview://local/...": each page, the diagram
// library from the resources and the web channel script are served from memory, so a page of any
// size loads without the network and without temporary files.
//
// Main thread only. The scheme must be known to Qt WebEngine before the QApplication exists; this
// library does that while the program starts, so callers need do nothing.
class PreviewUrlScheme {
  public:
    static constexpr const char* kName = "velnote-preview";

    // Registers the scheme (once) and gets Qt WebEngine ready to start. Safe to call again.
    static void registerScheme();
    // Installs the handler on the default profile; call once the QApplication exists, before the
    // first page loads: with a dark palette, pages see prefers-color-scheme dark. Logs a warning when
    // the environment has switched the web sandbox off. Safe to call again.
    static void installHandler();

    // Serves `html` at the returned address until removePage().
    static QUrl addPage(QByteArray html);
    static void removePage(const QUrl& page);

    // Whether the environment switches Chromium's sandbox off (never this program by itself).
    static bool webSandboxIsOff();
    // The OpenGL renderer the display offers ("" when it offers none), and whether that one draws
    // in software, where Chromium must not use its GPU process.
    static std::string openGLRenderer();
    static bool isSoftwareRenderer(std::string_view renderer);

    // Whether the resources hold the diagram library.
    static bool hasBundledMermaid();
};

} // namespace velnote
