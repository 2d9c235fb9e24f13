#pragma once

#include <QObject>
#include <functional>

namespace velnote {

// How the end of the desktop session reaches the application, besides signals (UnixSignalQuit):
// - The session manager asks Qt to end the application (at logout): Qt would end the event loop
//   there and then, under a running recording. Qt's quit request (a Quit event from the platform,
//   as the application's own QCoreApplication::quit is too) goes to `quit` first: it asks the
//   application to quit unless it already ends, and tells whether it ends now; only then does the
//   request end the loop.
// - The connection to the X server breaks (the server killed, the session gone): Qt ends the process
//   with exit(), and the destruction of static objects under threads still at work waits for a
//   processing step to finish. `displayLost` runs first, on the main thread, and must end the
//   process itself.
// One instance per process, made on the main thread once the QApplication exists.
class DesktopSessionEnd final : public QObject {
  public:
    DesktopSessionEnd(std::function<bool()> quit, std::function<void()> displayLost);
    ~DesktopSessionEnd() override;

    DesktopSessionEnd(const DesktopSessionEnd&) = delete;
    DesktopSessionEnd& operator=(const DesktopSessionEnd&) = delete;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    std::function<bool()> quit_;
};

} // namespace velnote
