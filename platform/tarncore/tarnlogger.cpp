// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "tarnlogger.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QGlobalStatic>

#include <cstdio>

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
    return "DEBUG";
}

static void writeToStderr(const QByteArray &line)
{
    std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
    std::fflush(stderr);
}

static void tarnMessageHandler(QtMsgType type, const QMessageLogContext &context,
                               const QString &text)
{
    // A message logged while this thread is inside the logger (Qt warning from file code)
    // goes to stderr instead of dead-locking on the logger's mutex.
    static thread_local bool insideLogger = false;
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
    qInstallMessageHandler(tarnMessageHandler);
}

void TarnLogger::setLogFilePrefix(const QString &prefix)
{
    QMutexLocker locker(&m_mutex);
    if (m_prefix == prefix)
        return;
    m_prefix = prefix;
    m_file.close();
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
}

QString TarnLogger::logDirectory() const
{
    QMutexLocker locker(&m_mutex);
    if (!m_directory.isEmpty())
        return m_directory;
    const QString base =
        QCoreApplication::instance() ? QCoreApplication::applicationDirPath() : QDir::currentPath();
    return base + QStringLiteral("/logs");
}

void TarnLogger::setLoggerSettings(const TarnLoggerSettings &settings)
{
    {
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
    return logFilePathFor(QDate::currentDate());
}

QString TarnLogger::logFilePathFor(const QDate &date) const
{
    const QString prefix = logFilePrefix();
    const QString name = (prefix.isEmpty() ? QString() : prefix + QLatin1Char('_')) +
                         date.toString(Qt::ISODate) + QStringLiteral(".log");
    return QDir(logDirectory()).filePath(name);
}

QString TarnLogger::formatMessage(const QDateTime &time, QtMsgType type,
                                  const QMessageLogContext &context, const QString &text)
{
    QString line = time.toString(QStringLiteral("dd.MM.yyyy hh:mm:ss.zzz")) + QLatin1Char(' ') +
                   QLatin1String(levelName(type)) + QStringLiteral(" [") +
                   QLatin1String(context.category ? context.category : "default") +
                   QStringLiteral("] ") + text;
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
    const TarnLoggerSettings settings = loggerSettings();
    const LoggerTypes types = loggerTypes();
    const int severity = TarnLoggerSettings::severity(type);
    const bool toFile = types.testFlag(FileLogger) &&
                        severity >= TarnLoggerSettings::severity(settings.minimumLevel());
    const bool toConsole =
        types.testFlag(ConsoleLogger) || severity >= TarnLoggerSettings::severity(QtWarningMsg);
    if (!toFile && !toConsole)
        return;
    const QDateTime now = QDateTime::currentDateTime();
    const QByteArray line = formatMessage(now, type, context, text).toUtf8();
    if (toFile)
        writeToFile(now.date(), line);
    if (toConsole)
        writeToStderr(line);
}

void TarnLogger::writeToFile(const QDate &date, const QByteArray &line)
{
    const QString path = logFilePathFor(date);
    QMutexLocker locker(&m_mutex);
    if (!m_file.isOpen() || m_fileDate != date || m_file.fileName() != path) {
        m_file.close();
        QDir().mkpath(QFileInfo(path).absolutePath());
        m_file.setFileName(path);
        // A file that cannot be opened is retried with the next message.
        if (!m_file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text))
            return;
        m_fileDate = date;
    }
    m_file.write(line);
    m_file.flush();
}
