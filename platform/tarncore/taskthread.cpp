// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "taskthread.h"

#include <QDeadlineTimer>
#include <QLoggingCategory>

// Ends a worker thread in two stages, first by asking and then by force, and tells the caller
// which of the two it took. The category carries the one warning written when force is needed.
static Q_LOGGING_CATEGORY(lcTask, "platform.tarncore.thread");

TaskThread::TaskThread(QObject *parent) : QThread(parent) {}

TaskThread::~TaskThread() = default;

bool TaskThread::stopThread(std::chrono::milliseconds timeout)
{
    if (!isRunning())
        return true;
    // Interruption reaches a run() that polls for it, quit() one that sits in an event loop; a
    // worker may be of either kind.
    requestInterruption();
    quit();
    if (wait(QDeadlineTimer(timeout)))
        return true;
    // Workers are mostly unnamed: their class tells which one it is.
    const QString name =
        objectName().isEmpty() ? QString::fromLatin1(metaObject()->className()) : objectName();
    qCWarning(lcTask).noquote() << "thread" << name << "did not stop in" << timeout.count()
                                << "ms, terminating it";
    // The thread may be cut off at any point, with its locks held and its cleanup not run.
    terminate();
    // terminate() may take effect later, so this unbounded wait makes sure the thread has ended
    // before the caller goes on, perhaps to delete it.
    wait();
    return false;
}

#include "moc_taskthread.cpp"
