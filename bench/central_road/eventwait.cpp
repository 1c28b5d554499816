// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "eventwait.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTimer>

// Nests an event loop that a 2 ms timer quits once done() holds or time is up; done() is asked
// again for the result, so it must bear repeated calls.
bool waitForEvents(const std::function<bool()> &done, int timeoutMs)
{
    if (done())
        return true;
    const QDeadlineTimer deadline(timeoutMs);
    QEventLoop loop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (done() || deadline.hasExpired())
            loop.quit();
    });
    check.start(2);
    loop.exec();
    return done();
}
