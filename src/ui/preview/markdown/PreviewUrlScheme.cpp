#include "ui/preview/markdown/PreviewUrlScheme.h"

#include "session/VelnoteLogger.h"
#include "ui/theme/AppTheme.h"

#include <QApplication>
#include <QBuffer>
#include <QFile>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QWebEngineProfile>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>
#include <QWebEngineUrlSchemeHandler>
#include <cstdlib>
#include <map>

namespace velnote {
namespace {

constexpr const char* kMermaidResource = ":/velnote/preview/mermaid.min.js";
constexpr const char* kWebChannelResource = ":/qtwebchannel/qwebchannel.js";

std::map<QString, QByteArray>& pages() {
    static std::map<QString, QByteArray> served;
    return served;
}

class Handler final : public QWebEngineUrlSchemeHandler {
  public:
    using QWebEngineUrlSchemeHandler::QWebEngineUrlSchemeHandler;

    void requestStarted(QWebEngineUrlRequestJob* job) override {
        const QString path = job->requestUrl().path();
        if (auto page = pages().find(path); page != pages().end()) {
            reply(job, "text/html", page->second);
        } else if (path == QLatin1String("/mermaid.min.js")) {
            replyWithResource(job, kMermaidResource);
        } else if (path == QLatin1String("/qwebchannel.js")) {
            replyWithResource(job, kWebChannelResource);
        } else {
            job->fail(QWebEngineUrlRequestJob::UrlNotFound);
        }
    }

  private:
    static void reply(QWebEngineUrlRequestJob* job, const QByteArray& type, const QByteArray& body) {
        auto* buffer = new QBuffer(job);
        buffer->setData(body);
        buffer->open(QIODevice::ReadOnly);
        job->reply(type, buffer);
    }

    static void replyWithResource(QWebEngineUrlRequestJob* job, const char* resource) {
        QFile file(QString::fromLatin1(resource));
        if (!file.open(QIODevice::ReadOnly)) {
            VelnoteLogger::app().error("preview resource {} unreadable: {}", resource,
                                       file.errorString().toStdString());
            job->fail(QWebEngineUrlRequestJob::UrlNotFound);
            return;
        }
        reply(job, "text/javascript", file.readAll());
    }
};

void appendChromiumFlag(const char* flag) {
    QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    if (flags.contains(flag))
        return;
    if (!flags.isEmpty())
        flags.append(' ');
    flags.append(flag);
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags);
}

} // namespace

bool PreviewUrlScheme::isSoftwareRenderer(std::string_view renderer) {
    if (renderer.empty())
        return true;
    for (const std::string_view software : {"llvmpipe", "softpipe", "swrast", "Software Rasterizer"})
        if (renderer.find(software) != std::string_view::npos)
            return true;
    return false;
}

std::string PreviewUrlScheme::openGLRenderer() {
    QOpenGLContext context;
    if (!context.create())
        return {};
    QOffscreenSurface surface;
    surface.setFormat(context.format());
    surface.create();
    if (!surface.isValid() || !context.makeCurrent(&surface))
        return {};
    const auto* name = reinterpret_cast<const char*>(context.functions()->glGetString(GL_RENDERER));
    std::string renderer = name != nullptr ? name : "";
    context.doneCurrent();
    return renderer;
}

bool PreviewUrlScheme::webSandboxIsOff() {
    const QByteArray disabled = qgetenv("QTWEBENGINE_DISABLE_SANDBOX");
    return (!disabled.isEmpty() && disabled != "0") ||
           qgetenv("QTWEBENGINE_CHROMIUM_FLAGS").split(' ').contains("--no-sandbox");
}

namespace {

// Runs while the program starts, before main() can make the QApplication.
const bool kRegisteredAtStart = [] {
    PreviewUrlScheme::registerScheme();
    return true;
}();

} // namespace

void PreviewUrlScheme::registerScheme() {
    static const bool registered = [] {
        QWebEngineUrlScheme scheme(kName);
        scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
        scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::LocalScheme |
                        QWebEngineUrlScheme::LocalAccessAllowed);
        QWebEngineUrlScheme::registerScheme(scheme);
        // Qt WebEngine shares its GL context with the widgets; it must be said before the
        // QApplication exists.
        QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
        return true;
    }();
    (void)registered;
    (void)kRegisteredAtStart;
}

void PreviewUrlScheme::installHandler() {
    static const bool installed = [] {
        // Chromium decides the page appearance once, when it starts: it follows the palette the
        // application has then.
        if (!AppTheme::isLight(QApplication::palette()))
            appendChromiumFlag("--force-dark-mode");
        // Chromium's GPU process fails on a display without acceleration (its command buffers
        // cannot be made) and the page stays blank: there it draws in software, and its frames
        // reach the screen in software as well (through the display's software OpenGL they cost
        // main-thread time and kept the driver's shader compiler resident).
        if (const std::string renderer = openGLRenderer(); isSoftwareRenderer(renderer)) {
            appendChromiumFlag("--disable-gpu");
            QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
            VelnoteLogger::app().info("no GPU acceleration on this display (OpenGL renderer \"{}\"): summary "
                                      "pages are drawn in software",
                                      renderer.empty() ? "none" : renderer);
        }
        // Without the sandbox, Chromium's two helper processes that fork the pages' renderers (about
        // 100 MB together, for the rest of the run) protect nothing: each renderer is started on its
        // own instead, and no process of the engine outlives the last page.
        if (webSandboxIsOff()) {
            VelnoteLogger::app().error("the web page sandbox is off (QTWEBENGINE_DISABLE_SANDBOX or "
                                       "--no-sandbox): summary pages run without it");
            appendChromiumFlag("--no-zygote");
        }
        QWebEngineProfile::defaultProfile()->installUrlSchemeHandler(kName, new Handler(qApp));
        return true;
    }();
    (void)installed;
}

QUrl PreviewUrlScheme::addPage(QByteArray html) {
    static unsigned long long next = 0;
    const QString path = QStringLiteral("/page/%1.html").arg(++next);
    pages()[path] = std::move(html);
    QUrl url;
    url.setScheme(QString::fromLatin1(kName));
    url.setHost(QStringLiteral("local"));
    url.setPath(path);
    return url;
}

void PreviewUrlScheme::removePage(const QUrl& page) {
    pages().erase(page.path());
}

bool PreviewUrlScheme::hasBundledMermaid() {
    return QFile::exists(QString::fromLatin1(kMermaidResource));
}

} // namespace velnote
