// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include <QMutex>
#include <QWaitCondition>

#include <functional>

// A worker thread kept for its next run: the local saver's (a run stores the queue until it is
// empty) and the remote saver's (a run is a pass over the marked rows). A run ends and the
// next request starts another, but on the same thread while it waits (up to expiryMs): a
// thread made and ended for each own row (5 to 13 a second at a site's pace) cost more in the
// kernel and in faulting a new stack and heap back in than the rows' own saves. Whoever claims
// the work hands the next run over; only when no thread runs does it start one.
class WorkerHandover
{
public:
    static constexpr int defaultExpiryMs = 30 * 1000;
    // How soon a waiting thread sees a stop request or a cancel, which wake nothing.
    static constexpr int stopCheckMs = 50;

    // On the worker's thread as it starts.
    void beginThread();
    // By the one that claimed the work: true when the worker's thread takes the next run
    // (storing or waiting); false when none runs any more and the caller starts it.
    bool handOver();
    // On the worker's thread after a run: true for the next run; false when the thread ends
    // (expired, stopped, or ending set).
    bool awaitNextRun(const std::function<bool()> &shouldStop);
    // While set, the thread ends as soon as no run is handed over (a drain, the destructor).
    void setEnding(bool ending);
    void setExpiry(int milliseconds);

private:
    QMutex m_mutex;
    QWaitCondition m_wake;
    bool m_running = false;
    bool m_next = false;
    bool m_ending = false;
    int m_expiryMs = defaultExpiryMs;
};
