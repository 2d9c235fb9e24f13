#include "ui/shell/QtMainLoop.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <deque>
#include <mutex>

namespace velnote {
namespace {

// Posted jobs wait here under a lock of our own, and the event loop is handed only a call that
// carries no data and takes the next job. Qt passes a queued call's own data between threads in
// its library, out of the sight of the race detector, so a job handed over inside the call would
// look like a race on every post from another thread.
class WaitingMainJobs {
  public:
    // Never destroyed: a worker may still post while the process exits, after static objects
    // are gone (the race detector saw one post race the queue's destructor at exit). What still
    // waits then was dropped with the application's queued calls.
    static WaitingMainJobs& shared() {
        static auto* jobs = new WaitingMainJobs;
        return *jobs;
    }

    void add(platform::Job job) {
        std::lock_guard hold(lock_);
        waiting_.push_back(std::move(job));
    }

    void runNext() {
        platform::Job job;
        {
            std::lock_guard hold(lock_);
            if (waiting_.empty()) {
                return;
            }
            job = std::move(waiting_.front());
            waiting_.pop_front();
        }
        job();
    }

    // Jobs still waiting when the application goes are dropped with its queued calls.
    void dropAll() {
        std::deque<platform::Job> dropped;
        {
            std::lock_guard hold(lock_);
            dropped.swap(waiting_);
        }
    }

  private:
    std::mutex lock_;
    std::deque<platform::Job> waiting_;
};

} // namespace

void bindMainDispatcherToQt(QCoreApplication& application, platform::MainDispatcher& dispatcher) {
    QPointer<QCoreApplication> target(&application);
    QObject::connect(&application, &QObject::destroyed, [] { WaitingMainJobs::shared().dropAll(); });
    dispatcher.setPoster([target](platform::Job job) {
        // Queued: the job runs from the event loop even when posted on the main thread itself.
        // Jobs posted after the application object is gone are dropped with it.
        if (target) {
            WaitingMainJobs::shared().add(std::move(job));
            QMetaObject::invokeMethod(
                target.data(), [] { WaitingMainJobs::shared().runNext(); }, Qt::QueuedConnection);
        }
    });
}

} // namespace velnote
