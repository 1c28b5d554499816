// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "logcapture.h"

#include <QMutexLocker>

namespace TestSupport {

// Guards the current capture: a message logged on another thread while the capture is being
// destroyed must either finish its append first or see no capture at all.
static QMutex s_currentMutex;
static LogCapture *s_current = nullptr;

// Severity order differs from the enum order: QtInfoMsg (4) ranks between debug and warning.
static int severity(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg:
        return 0;
    case QtInfoMsg:
        return 1;
    case QtWarningMsg:
        return 2;
    case QtCriticalMsg:
        return 3;
    case QtFatalMsg:
        return 4;
    }
    return 0;
}

LogCapture::LogCapture()
{
    QMutexLocker locker(&s_currentMutex);
    Q_ASSERT_X(!s_current, "LogCapture", "only one capture may be alive");
    s_current = this;
    m_previous = qInstallMessageHandler(&LogCapture::handler);
}

LogCapture::~LogCapture()
{
    QMutexLocker locker(&s_currentMutex);
    qInstallMessageHandler(m_previous);
    s_current = nullptr;
}

void LogCapture::handler(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    QtMessageHandler previous = nullptr;
    {
        QMutexLocker currentLocker(&s_currentMutex);
        LogCapture *self = s_current;
        if (!self)
            return;
        QMutexLocker locker(&self->m_mutex);
        self->m_records.append(
            {type, QString::fromUtf8(context.category ? context.category : "default"), text});
        previous = self->m_previous;
    }
    if (previous)
        previous(type, context, text);
}

QList<LogRecord> LogCapture::records() const
{
    QMutexLocker locker(&m_mutex);
    return m_records;
}

bool LogCapture::contains(const QString &text, QtMsgType minimumType) const
{
    QMutexLocker locker(&m_mutex);
    for (const LogRecord &record : m_records) {
        if (severity(record.type) >= severity(minimumType) && record.text.contains(text))
            return true;
    }
    return false;
}

QString LogCapture::allText() const
{
    QMutexLocker locker(&m_mutex);
    QStringList lines;
    for (const LogRecord &record : m_records)
        lines.append(record.text);
    return lines.join(QLatin1Char('\n'));
}

void LogCapture::clear()
{
    QMutexLocker locker(&m_mutex);
    m_records.clear();
}

} // namespace TestSupport
