// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "tarncore_export.h"

#include <QJsonObject>
#include <QString>
#include <QtGlobal>

// Logger settings as a service's configuration JSON gives them ("logger_settings"):
//   "min_level":      "debug" | "info" | "warning" | "critical": the lowest level written to
//                     the files (default "info"; "debug" on request)
//   "log_path":       folder of the log files (default: the logger's folder stays)
//   "max_folder_mb":  the log files together stay below this many MiB (default 512); the
//                     oldest files go first, the file being written stays
//   "max_age_days":   files last written longer ago are removed (default 30)
//   "max_file_mb":    a day's file goes on in a next part past this many MiB (default 64,
//                     at most a quarter of max_folder_mb)
// Unknown keys and values of the wrong type (or sizes and ages below 1) are ignored. A plain
// value type.
class TARNCORE_EXPORT TarnLoggerSettings
{
public:
    TarnLoggerSettings() = default;

    void setJsonSettings(const QJsonObject &json);
    QJsonObject jsonSettings() const;

    QtMsgType minimumLevel() const { return m_minimumLevel; }
    void setMinimumLevel(QtMsgType level) { m_minimumLevel = level; }

    QString logDirectory() const { return m_logDirectory; }
    void setLogDirectory(const QString &directory) { m_logDirectory = directory; }

    qint64 maxFolderBytes() const { return m_maxFolderBytes; }
    void setMaxFolderBytes(qint64 bytes) { m_maxFolderBytes = bytes; }
    int maxAgeDays() const { return m_maxAgeDays; }
    void setMaxAgeDays(int days) { m_maxAgeDays = days; }
    // The configured part size, never above a quarter of the folder's bound.
    qint64 maxFileBytes() const;
    void setMaxFileBytes(qint64 bytes) { m_maxFileBytes = bytes; }

    // Orders message types by severity: debug < info < warning < critical < fatal.
    static int severity(QtMsgType type);

private:
    QtMsgType m_minimumLevel = QtInfoMsg;
    QString m_logDirectory;
    qint64 m_maxFolderBytes = 512LL << 20;
    int m_maxAgeDays = 30;
    qint64 m_maxFileBytes = 64LL << 20;
};
