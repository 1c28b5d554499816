// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include <QList>
#include <QMutex>
#include <QString>
#include <QtGlobal>

namespace TestSupport {

struct LogRecord
{
    QtMsgType type = QtDebugMsg;
    QString category;
    QString text;
};

// Collects every Qt log message while alive (from any thread) and forwards it to the
// handler that was installed before. Only one capture may be alive at a time.
class LogCapture
{
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    QList<LogRecord> records() const;
    bool contains(const QString &text, QtMsgType minimumType = QtDebugMsg) const;
    // All captured text joined by line feeds: handy for "the secret never appears".
    QString allText() const;
    void clear();

private:
    static void handler(QtMsgType type, const QMessageLogContext &context, const QString &text);

    mutable QMutex m_mutex; // protects m_records
    QList<LogRecord> m_records;
    QtMessageHandler m_previous = nullptr;
};

} // namespace TestSupport
