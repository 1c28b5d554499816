// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "logcapture.h"

#include <QMutexLocker>

#include <atomic>

namespace TestSupport {

static std::atomic<LogCapture *> s_current{nullptr};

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
    LogCapture *expected = nullptr;
    const bool first = s_current.compare_exchange_strong(expected, this);
    Q_ASSERT_X(first, "LogCapture", "only one capture may be alive");
    Q_UNUSED(first)
    m_previous = qInstallMessageHandler(&LogCapture::handler);
}

LogCapture::~LogCapture()
{
    qInstallMessageHandler(m_previous);
    s_current = nullptr;
}

void LogCapture::handler(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    LogCapture *self = s_current.load();
    if (!self)
        return;
    {
        QMutexLocker locker(&self->m_mutex);
        self->m_records.append(
            {type, QString::fromUtf8(context.category ? context.category : "default"), text});
    }
    if (self->m_previous)
        self->m_previous(type, context, text);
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
