// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "tarnlogger.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QGlobalStatic>

#include <algorithm>

#include <cstdio>

// Formats Qt messages as single lines and writes them to daily log files, to stderr or to both.
// The installed handler passes each message to writeMessage(), which applies the filters and
// formats the line once; writeToFile() then picks the day and part, opens the file when needed and
// prunes the folder from time to time. Settings and file state share one non-recursive mutex. A
// setter that changes the file's path only closes the file, and the next message opens the new
// one.
Q_GLOBAL_STATIC(TarnLogger, globalLogger)

static const char *levelName(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg:
        return "DEBUG";
    case QtInfoMsg:
        return "INFO";
    case QtWarningMsg:
        return "WARNING";
    case QtCriticalMsg:
        return "CRITICAL";
    case QtFatalMsg:
        return "FATAL";
    }
    // Reached only by a value outside the enum.
    return "DEBUG";
}

// Bytes written between two looks at the log folder.
static qint64 pruneStep(const TarnLoggerSettings &settings)
{
    // With the default bound of 512 MiB the folder is looked at every 8 MiB. The floor of 4 KiB
    // takes over for bounds below 256 KiB, so that a tiny bound does not cause a scan with nearly
    // every line.
    return std::max<qint64>(4 << 10, settings.maxFolderBytes() / 64);
}

// Control characters of a message as printable escapes: a text from outside (a method name,
// a quote of a request) holding a line break or a NUL could otherwise start a line of its own,
// with a forged time stamp, or make the file binary. Besides C0, DEL and C1 (NEL among them),
// the Unicode line and paragraph separators end a line for many viewers and for Python's
// splitlines(). Every entry stays one line.
static QString withControlsEscaped(const QString &text)
{
    const auto isControl = [](QChar c) {
        const char16_t u = c.unicode();
        return u < 0x20 || (u >= 0x7f && u <= 0x9f) || u == 0x2028 || u == 0x2029;
    };
    // The usual text has no control characters and is returned as it is, without building a copy
    // character by character.
    if (std::none_of(text.cbegin(), text.cend(), isControl))
        return text;
    QString escaped;
    escaped.reserve(text.size() + 16);
    for (const QChar c : text) {
        if (!isControl(c)) {
            escaped += c;
            continue;
        }
        switch (c.unicode()) {
        case '\n':
            escaped += QLatin1String("\\n");
            break;
        case '\r':
            escaped += QLatin1String("\\r");
            break;
        case '\t':
            escaped += QLatin1String("\\t");
            break;
        case 0:
            escaped += QLatin1String("\\0");
            break;
        case 0x2028:
        case 0x2029:
            escaped += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
            break;
        default:
            // Two hex digits are enough here, since what is left lies below 0x20 or between 0x7f
            // and 0x9f: ESC becomes \x1b and NEL \x85.
            escaped += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
        }
    }
    return escaped;
}

static void writeToStderr(const QByteArray &line)
{
    // Written by length and flushed at once, so the line is out before Qt ends the process after a
    // fatal message.
    std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
    std::fflush(stderr);
}

static void tarnMessageHandler(QtMsgType type, const QMessageLogContext &context,
                               const QString &text)
{
    // A message logged while this thread is inside the logger (Qt warning from file code)
    // goes to stderr instead of dead-locking on the logger's mutex.
    static thread_local bool insideLogger = false;
    // The logger is also null during shutdown. Both cases take the stderr path at the end, where
    // neither the minimum level nor the logger types are applied.
    TarnLogger *logger = insideLogger ? nullptr : TarnLogger::instance();
    if (logger) {
        insideLogger = true;
        logger->writeMessage(type, context, text);
        insideLogger = false;
        return;
    }
    writeToStderr(
        TarnLogger::formatMessage(QDateTime::currentDateTime(), type, context, text).toUtf8());
}

TarnLogger::TarnLogger() = default;

TarnLogger::~TarnLogger() = default;

TarnLogger *TarnLogger::instance()
{
    return globalLogger();
}

void TarnLogger::initLogsHandler()
{
    // Replaces the handler of the whole process; the previous one is not kept or called.
    qInstallMessageHandler(tarnMessageHandler);
}

void TarnLogger::setLogFilePrefix(const QString &prefix)
{
    QMutexLocker locker(&m_mutex);
    // Setting the same prefix again keeps the open file and its part number.
    if (m_prefix == prefix)
        return;
    m_prefix = prefix;
    m_file.close();
    // openFileLocked() resets the part only when the day changes, so without this the new prefix
    // would start at the old prefix's part number.
    m_part = 0;
}

QString TarnLogger::logFilePrefix() const
{
    QMutexLocker locker(&m_mutex);
    return m_prefix;
}

void TarnLogger::setLoggerTypes(LoggerTypes types)
{
    QMutexLocker locker(&m_mutex);
    m_types = types;
}

void TarnLogger::setLoggerTypes(int types)
{
    // Takes no lock here, as the overload it calls does so.
    setLoggerTypes(LoggerTypes(QFlag(types)));
}

TarnLogger::LoggerTypes TarnLogger::loggerTypes() const
{
    QMutexLocker locker(&m_mutex);
    return m_types;
}

void TarnLogger::setLogDirectory(const QString &directory)
{
    QMutexLocker locker(&m_mutex);
    m_directory = directory;
    m_file.close();
    m_part = 0;
}

QString TarnLogger::logDirectory() const
{
    QMutexLocker locker(&m_mutex);
    return directoryLocked();
}

QString TarnLogger::directoryLocked() const
{
    if (!m_directory.isEmpty())
        return m_directory;
    // Worked out on each call, so the default folder can change once the application object
    // exists; a file already open stays where it is.
    const QString base =
        QCoreApplication::instance() ? QCoreApplication::applicationDirPath() : QDir::currentPath();
    return base + QStringLiteral("/logs");
}

void TarnLogger::setLoggerSettings(const TarnLoggerSettings &settings)
{
    {
        // The block frees the mutex before setLogDirectory(), which locks it again and would
        // otherwise deadlock. An empty directory in the settings leaves the logger's folder as it
        // is.
        QMutexLocker locker(&m_mutex);
        m_settings = settings;
    }
    if (!settings.logDirectory().isEmpty())
        setLogDirectory(settings.logDirectory());
}

TarnLoggerSettings TarnLogger::loggerSettings() const
{
    QMutexLocker locker(&m_mutex);
    return m_settings;
}

QString TarnLogger::currentLogFilePath() const
{
    const QDate today = QDate::currentDate();
    QMutexLocker locker(&m_mutex);
    // m_part belongs to m_fileDate; after midnight and before the first message it still counts
    // yesterday's parts, so part 0 is given.
    return logFilePathLocked(today, m_fileDate == today ? m_part : 0);
}

QString TarnLogger::logFilePathLocked(const QDate &date, int part) const
{
    const QString name = (m_prefix.isEmpty() ? QString() : m_prefix + QLatin1Char('_')) +
                         date.toString(Qt::ISODate) +
                         (part > 0 ? QLatin1Char('.') + QString::number(part) : QString()) +
                         QStringLiteral(".log");
    return QDir(directoryLocked()).filePath(name);
}

QString TarnLogger::formatMessage(const QDateTime &time, QtMsgType type,
                                  const QMessageLogContext &context, const QString &text)
{
    QString line = time.toString(QStringLiteral("dd.MM.yyyy hh:mm:ss.zzz")) + QLatin1Char(' ') +
                   QLatin1String(levelName(type)) + QStringLiteral(" [") +
                   QLatin1String(context.category ? context.category : "default") +
                   QStringLiteral("] ") + withControlsEscaped(text);
    // Qt leaves the file null when message context is not compiled in, as is usual in release
    // builds; the suffix is then dropped.
    if (context.file) {
        line += QStringLiteral(" (") + QString::fromUtf8(context.file) + QLatin1Char(':') +
                QString::number(context.line) + QStringLiteral(", ") +
                QString::fromUtf8(context.function ? context.function : "") + QLatin1Char(')');
    }
    return line + QLatin1Char('\n');
}

void TarnLogger::writeMessage(QtMsgType type, const QMessageLogContext &context,
                              const QString &text)
{
    // Both getters lock for a moment and return copies, so filtering and formatting run without
    // the mutex. It must not be held here, since writeToFile() takes it.
    const TarnLoggerSettings settings = loggerSettings();
    const LoggerTypes types = loggerTypes();
    const int severity = TarnLoggerSettings::severity(type);
    const bool toFile = types.testFlag(FileLogger) &&
                        severity >= TarnLoggerSettings::severity(settings.minimumLevel());
    // Independent of the minimum level: with "critical" as minimum, a warning is kept out of the
    // file but still reaches stderr.
    const bool toConsole =
        types.testFlag(ConsoleLogger) || severity >= TarnLoggerSettings::severity(QtWarningMsg);
    if (!toFile && !toConsole)
        return;
    // One time serves both the stamp and the file's day, so a line written around midnight lands
    // in the file that matches its stamp.
    const QDateTime now = QDateTime::currentDateTime();
    const QByteArray line = formatMessage(now, type, context, text).toUtf8();
    if (toFile)
        writeToFile(now.date(), line);
    if (toConsole)
        writeToStderr(line);
}

void TarnLogger::writeToFile(const QDate &date, const QByteArray &line)
{
    QMutexLocker locker(&m_mutex);
    const qint64 partBytes = m_settings.maxFileBytes();
    // Checked before writing, so a part stays within its size: with a limit of 100 bytes and 90
    // written, a line of 20 starts the next part, while one of 10 still fits. The test for a
    // non-empty file lets a line longer than a whole part go into an empty one.
    if (m_file.isOpen() && m_fileDate == date && m_file.size() > 0 &&
        m_file.size() + line.size() > partBytes) {
        m_file.close();
        ++m_part;
    }
    // A file that cannot be opened is retried with the next message.
    if ((!m_file.isOpen() || m_fileDate != date) && !openFileLocked(date))
        return;
    m_file.write(line);
    // Flushed for each message, so the line has left the process even if it crashes right after.
    m_file.flush();
    m_writtenSincePrune += line.size();
    if (m_writtenSincePrune >= pruneStep(m_settings))
        pruneFolderLocked();
}

bool TarnLogger::openFileLocked(const QDate &date)
{
    m_file.close();
    // On the same day the part is kept, so a roll-over in writeToFile() or a retry after a failed
    // open goes on from it.
    if (m_fileDate != date)
        m_part = 0;
    m_fileDate = date;
    // A restarted service goes on in the day's last part that still has room.
    const qint64 partBytes = m_settings.maxFileBytes();
    // A missing file has size 0, so the search ends at the first part that is absent or has room:
    // with parts 0 and 1 full and part 2 half full, part 2 is continued. This relies on
    // maxFileBytes() being at least 1; with 0 the loop would not end.
    QString path = logFilePathLocked(date, m_part);
    while (QFileInfo(path).size() >= partBytes)
        path = logFilePathLocked(date, ++m_part);
    QDir().mkpath(QFileInfo(path).absolutePath());
    m_file.setFileName(path);
    if (!m_file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text))
        return false;
    // So the folder is checked at the first message, on each new day and on each new part,
    // whatever the byte counter says.
    pruneFolderLocked();
    return true;
}

void TarnLogger::pruneFolderLocked()
{
    // Reset even when nothing can be removed, so that the next scan waits for a full step.
    m_writtenSincePrune = 0;
    const QDir folder(directoryLocked());
    // Without a prefix the pattern takes in every .log file in the folder.
    const QString pattern =
        m_prefix.isEmpty() ? QStringLiteral("*.log") : m_prefix + QStringLiteral("_*.log");
    // Oldest first.
    const QFileInfoList files =
        folder.entryInfoList({pattern}, QDir::Files, QDir::Time | QDir::Reversed);
    // Made absolute to be comparable with the listed paths; both passes use it to spare the open
    // file.
    const QString current = QFileInfo(m_file.fileName()).absoluteFilePath();
    const QDateTime oldest = QDateTime::currentDateTime().addDays(-m_settings.maxAgeDays());
    qint64 total = 0;
    QFileInfoList kept;
    for (const QFileInfo &file : files) {
        // The tests run in this order, so removal is tried only on an outdated file that is not
        // the current one. If it fails, the file stays in the total.
        if (file.absoluteFilePath() != current && file.lastModified() < oldest &&
            QFile::remove(file.absoluteFilePath())) {
            continue;
        }
        total += file.size();
        kept.append(file);
    }
    // Room for what is written until the next look.
    const qint64 target = m_settings.maxFolderBytes() - pruneStep(m_settings);
    for (const QFileInfo &file : std::as_const(kept)) {
        if (total <= target)
            break;
        // The total drops only after a successful removal, so a file that cannot be deleted makes
        // the loop go on to newer ones.
        if (file.absoluteFilePath() != current && QFile::remove(file.absoluteFilePath()))
            total -= file.size();
    }
}
