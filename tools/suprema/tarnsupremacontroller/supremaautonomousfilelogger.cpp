// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "supremaautonomousfilelogger.h"

#include "supremalogger.h"

#include <QCoreApplication>

namespace Logging {

namespace {

// Stores device events as text lines in a single file and reads or prunes them by parsing those
// lines back. Adding, reading and clearing all take the mutex and then call ensureOpen(), which
// retries a failed opening and writes the waiting events first, so these land in the file before
// anything newer. Both clearing methods read the whole file into memory and rewrite it from the
// lines they keep. Problems are reported through SupremaLogger when there is one.
QString loggerTr(const char *text)
{
    return QCoreApplication::translate(SupremaAutonomousFileLogger::LOGGER_CONTEXT_NAME, text);
}

QString openErrorReason(QFileDevice::FileError error)
{
    switch (error) {
    case QFileDevice::FatalError:
        return loggerTr("критическая ошибка");
    case QFileDevice::ResourceError:
        return loggerTr("недостаточно системных ресурсов");
    case QFileDevice::OpenError:
        return loggerTr("этот файл не может быть открыт");
    case QFileDevice::AbortError:
        return loggerTr("операция отменена");
    case QFileDevice::TimeOutError:
        return loggerTr("превышено время ожидания");
    case QFileDevice::PermissionsError:
        return loggerTr("недостаточно прав");
    default:
        return loggerTr("неизвестная ошибка");
    }
}

void warn(const QString &text)
{
    if (SupremaLogger *logger = SupremaLogger::getInstance())
        logger->warning(text);
}

// The line's three fields, or false.
bool parseLine(const QByteArray &line, TarnAutonomousControllerEvent *event)
{
    // Only the number of fields decides the result. A field that cannot be converted gives a null
    // id, type 0 or second 0, and the line still counts as parsed.
    const QList<QByteArray> parts = line.trimmed().split(';');
    if (parts.size() != 3)
        return false;
    event->deviceId = QUuid(QString::fromUtf8(parts[0].trimmed()));
    event->eventType = parts[1].trimmed().toInt();
    // 64-bit seconds: times after 2038 read back as they were written.
    event->dateTime = QDateTime::fromSecsSinceEpoch(parts[2].trimmed().toLongLong());
    return true;
}

} // namespace

SupremaAutonomousFileLogger::SupremaAutonomousFileLogger()
    : SupremaAutonomousFileLogger(
          makeObjectNameInStandardFolder(LOG_FILE_NAME, LOGGER_CONTEXT_NAME))
{
}

SupremaAutonomousFileLogger::SupremaAutonomousFileLogger(const QString &path) : m_file(path)
{
    QMutexLocker locker(&m_mutex);
    ensureOpen();
}

SupremaAutonomousFileLogger::~SupremaAutonomousFileLogger()
{
    // Makes a last attempt to write the events still waiting in memory before the file is closed.
    QMutexLocker locker(&m_mutex);
    ensureOpen();
    m_file.close();
}

bool SupremaAutonomousFileLogger::ensureOpen()
{
    if (!m_file.isOpen()) {
        // ReadWrite creates a missing file and keeps the content of an existing one.
        if (!m_file.open(QIODevice::ReadWrite)) {
            if (SupremaLogger *logger = SupremaLogger::getInstance())
                logger->error(loggerTr("Не удалось открыть файл логирования %1: %2")
                                  .arg(m_file.fileName(), openErrorReason(m_file.error())));
            m_file.unsetError();
            return false;
        }
    }
    // The queue is emptied before writing, so each waiting event is handed to writeLine() once.
    const QList<TarnAutonomousControllerEvent> pending = std::exchange(m_pending, {});
    for (const TarnAutonomousControllerEvent &event : pending)
        writeLine(event);
    return true;
}

// Seeks to the end before each write, because readLines() and rewrite() move the same file
// position.
void SupremaAutonomousFileLogger::writeLine(const TarnAutonomousControllerEvent &event)
{
    const QByteArray line = QStringLiteral("%1;%2;%3\n")
                                .arg(event.deviceId.toString(QUuid::WithoutBraces))
                                .arg(event.eventType)
                                .arg(event.dateTime.toSecsSinceEpoch())
                                .toUtf8();
    // Every line reaches the file at once: a crash loses none.
    if (!m_file.seek(m_file.size()) || m_file.write(line) != line.size() || !m_file.flush())
        warn(loggerTr("Не удалось записать строку в файл логов %1").arg(m_file.fileName()));
}

void SupremaAutonomousFileLogger::addEvent(const TarnAutonomousControllerEvent &event)
{
    QMutexLocker locker(&m_mutex);
    if (ensureOpen()) {
        writeLine(event);
        return;
    }
    // With 10000 events waiting, the next one pushes out the first, so the queue is back at 10000
    // after the append.
    if (m_pending.size() >= MaxPending) {
        m_pending.removeFirst();
        warn(loggerTr("Файл логов %1 недоступен: самое старое ожидающее событие отброшено")
                 .arg(m_file.fileName()));
    }
    m_pending.append(event);
}

QList<QByteArray> SupremaAutonomousFileLogger::readLines()
{
    // Lines keep their line breaks, so callers can join them again unchanged for rewrite().
    QList<QByteArray> lines;
    if (!m_file.seek(0))
        return lines;
    while (!m_file.atEnd())
        lines.append(m_file.readLine());
    return lines;
}

bool SupremaAutonomousFileLogger::rewrite(const QByteArray &content)
{
    // Truncating first leaves no tail of old lines behind shorter content. The chain stops at the
    // first step that fails.
    return m_file.resize(0) && m_file.seek(0) && m_file.write(content) == content.size() &&
           m_file.flush();
}

bool SupremaAutonomousFileLogger::clearLogs(const QUuid &deviceId)
{
    QMutexLocker locker(&m_mutex);
    if (!ensureOpen())
        return false;
    QByteArray kept;
    // Lines that do not parse are dropped along with the device's own. The file is rewritten even
    // when the device had no lines.
    for (const QByteArray &line : readLines()) {
        TarnAutonomousControllerEvent event;
        if (parseLine(line, &event) && event.deviceId != deviceId)
            kept += line;
    }
    return rewrite(kept);
}

// Returns true only when lines were cut and the rest was written back; false also covers an empty
// file and one with nothing old in it.
bool SupremaAutonomousFileLogger::clearExpiredLogs()
{
    QMutexLocker locker(&m_mutex);
    if (!ensureOpen() || m_file.size() == 0)
        return false;
    // Local midnight seven days back: on the 15th this is 00:00:00 on the 8th. An event of exactly
    // that second still counts as old, one a second later is kept.
    const qint64 threshold =
        QDateTime(QDate::currentDate().addDays(-7), QTime(0, 0)).toSecsSinceEpoch();
    const QList<QByteArray> lines = readLines();
    qsizetype old = 0;
    // Counting stops at the first recent line, so with lines aged 9, 8, 2 and 9 days, old becomes
    // 2 and the last line stays. Unreadable lines before that point are cut too.
    for (const QByteArray &line : lines) {
        TarnAutonomousControllerEvent event;
        if (parseLine(line, &event) && event.dateTime.toSecsSinceEpoch() > threshold)
            break;
        ++old;
    }
    if (old == 0)
        return false;
    QByteArray rest;
    for (qsizetype i = old; i < lines.size(); ++i)
        rest += lines[i];
    return rewrite(rest);
}

QList<TarnAutonomousControllerEvent> SupremaAutonomousFileLogger::getLogs(const QUuid &deviceId,
                                                                          const QDateTime &from,
                                                                          const QDateTime &to)
{
    // An empty result can mean either no matching events or a file that could not be opened.
    QMutexLocker locker(&m_mutex);
    QList<TarnAutonomousControllerEvent> events;
    if (!ensureOpen())
        return events;
    const QList<QByteArray> lines = readLines();
    for (qsizetype i = 0; i < lines.size(); ++i) {
        TarnAutonomousControllerEvent event;
        if (!parseLine(lines[i], &event)) {
            warn(loggerTr("Не удалось прочитать структуру из строки %1").arg(i));
            continue;
        }
        if (event.deviceId != deviceId)
            continue;
        // The upper bound is exclusive, so two adjacent ranges sharing a bound return an event on
        // it once.
        if ((!from.isValid() || from <= event.dateTime) && (!to.isValid() || event.dateTime < to))
            events.append(event);
    }
    return events;
}

} // namespace Logging
