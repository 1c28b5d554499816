// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "tarncore_export.h"
#include "tarnloggersettings.h"

#include <QFile>
#include <QFlags>
#include <QMutex>
#include <QString>
#include <QtGlobal>

class QDateTime;

// The process-wide logger. initLogsHandler() installs a Qt message handler that writes every
// message with its time stamp ("dd.MM.yyyy hh:mm:ss.zzz"), level, category, text, file, line
// and function to a daily log file "<prefix>_<yyyy-MM-dd>.log" in logDirectory(), from the
// settings' minimum level up (info unless debug is asked for). A day's file past the settings'
// part size goes on in "<prefix>_<yyyy-MM-dd>.<n>.log". The folder is kept within the
// settings' bound: files of the prefix older than the maximum age go, then the oldest until the
// rest fits; the file being written always stays. The local journal shares the disk, so the
// log must never fill it.
// Warnings and worse always go to stderr as well, so that a service that cannot start says why
// on its console; every message does when ConsoleLogger is set.
// All members are thread-safe; a message that cannot be written to the file is not lost from
// stderr when that is on, and never throws or crashes.
class TARNCORE_EXPORT TarnLogger
{
public:
    enum LoggerType {
        NoLogger = 0x0,
        ConsoleLogger = 0x1,
        FileLogger = 0x2,
    };
    Q_DECLARE_FLAGS(LoggerTypes, LoggerType)

    TarnLogger();
    ~TarnLogger();
    TarnLogger(const TarnLogger &) = delete;
    TarnLogger &operator=(const TarnLogger &) = delete;

    // Created on first use; null only while the process is shutting down.
    static TarnLogger *instance();

    // Installs the message handler of instance().
    static void initLogsHandler();

    void setLogFilePrefix(const QString &prefix);
    QString logFilePrefix() const;

    void setLoggerTypes(LoggerTypes types);
    void setLoggerTypes(int types);
    LoggerTypes loggerTypes() const;

    // Default: "logs" in the application folder (the working folder without an application).
    void setLogDirectory(const QString &directory);
    QString logDirectory() const;

    void setLoggerSettings(const TarnLoggerSettings &settings);
    TarnLoggerSettings loggerSettings() const;

    // Path of the file a message written now goes to.
    QString currentLogFilePath() const;

    void writeMessage(QtMsgType type, const QMessageLogContext &context, const QString &text);

    static QString formatMessage(const QDateTime &time, QtMsgType type,
                                 const QMessageLogContext &context, const QString &text);

private:
    // The *Locked helpers expect m_mutex held.
    QString directoryLocked() const;
    QString logFilePathLocked(const QDate &date, int part) const;
    bool openFileLocked(const QDate &date);
    void pruneFolderLocked();
    void writeToFile(const QDate &date, const QByteArray &line);

    mutable QMutex m_mutex; // protects every member below
    QString m_prefix;
    LoggerTypes m_types = FileLogger;
    QString m_directory;
    TarnLoggerSettings m_settings;
    QFile m_file;
    QDate m_fileDate;
    int m_part = 0;
    qint64 m_writtenSincePrune = 0;
};

Q_DECLARE_OPERATORS_FOR_FLAGS(TarnLogger::LoggerTypes)
