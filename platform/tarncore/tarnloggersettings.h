// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "tarncore_export.h"

#include <QJsonObject>
#include <QString>
#include <QtGlobal>

// Logger settings as a service's configuration JSON gives them ("logger_settings"):
//   "min_level": "debug" | "info" | "warning" | "critical" (default "debug")
//   "log_path":  folder of the log files (default: the logger's folder stays)
// Unknown keys and values of the wrong type are ignored. A plain value type.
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

    // Orders message types by severity: debug < info < warning < critical < fatal.
    static int severity(QtMsgType type);

private:
    QtMsgType m_minimumLevel = QtDebugMsg;
    QString m_logDirectory;
};
