// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "taskthread.h"

#include <QDeadlineTimer>
#include <QLoggingCategory>

static Q_LOGGING_CATEGORY(lcTask, "platform.tarncore.thread");

TaskThread::TaskThread(QObject *parent) : QThread(parent) {}

TaskThread::~TaskThread() = default;

bool TaskThread::stopThread(std::chrono::milliseconds timeout)
{
    if (!isRunning())
        return true;
    requestInterruption();
    quit();
    if (wait(QDeadlineTimer(timeout)))
        return true;
    qCWarning(lcTask).noquote() << "thread" << objectName() << "did not stop in" << timeout.count()
                                << "ms, terminating it";
    terminate();
    wait();
    return false;
}
