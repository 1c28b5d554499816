// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "tarnsupremacontroller_export.h"

#include <tarnautonomouscontrollerevent.h>

#include <QDateTime>
#include <QFile>
#include <QList>
#include <QMutex>

namespace Logging {

// The events the autonomous Suprema devices reported while the service ran, one line
// "device;type;seconds" each, in one file shared by every device of the process. Each line is
// flushed when written; events that arrive while the file cannot be opened wait in memory
// (the newest MaxPending) and are written as soon as it opens.
class TARNSUPREMACONTROLLER_EXPORT SupremaAutonomousFileLogger
{
public:
    static constexpr const char *LOG_FILE_NAME = "suprema_device_events_log.txt";
    static constexpr const char *LOGGER_CONTEXT_NAME = "SupremaAutonomousFileLogger";
    static constexpr int MaxPending = 10000;

    // The file in the application's cache folder.
    SupremaAutonomousFileLogger();
    explicit SupremaAutonomousFileLogger(const QString &path);
    ~SupremaAutonomousFileLogger();

    void addEvent(const TarnAutonomousControllerEvent &event);
    // Removes the lines of the device.
    bool clearLogs(const QUuid &deviceId);
    // Cuts the leading lines older than a week.
    bool clearExpiredLogs();
    // The device's events of [from, to) (an invalid bound: no limit), in file order.
    QList<TarnAutonomousControllerEvent> getLogs(const QUuid &deviceId, const QDateTime &from,
                                                 const QDateTime &to);
    QString fileName() const { return m_file.fileName(); }

private:
    // Called with the mutex held: opens the file when closed, then writes what waits.
    bool ensureOpen();
    void writeLine(const TarnAutonomousControllerEvent &event);
    QList<QByteArray> readLines();
    bool rewrite(const QByteArray &content);

    QMutex m_mutex;
    QFile m_file;
    QList<TarnAutonomousControllerEvent> m_pending;
};

} // namespace Logging
