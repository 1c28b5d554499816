// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "tarnloggersettings.h"

#include <array>
#include <utility>

static constexpr char minLevelKey[] = "min_level";
static constexpr char logPathKey[] = "log_path";

static const std::array<std::pair<const char *, QtMsgType>, 4> levelNames = {{
    {"debug", QtDebugMsg},
    {"info", QtInfoMsg},
    {"warning", QtWarningMsg},
    {"critical", QtCriticalMsg},
}};

void TarnLoggerSettings::setJsonSettings(const QJsonObject &json)
{
    const QString level = json.value(QLatin1String(minLevelKey)).toString().trimmed().toLower();
    for (const auto &[name, type] : levelNames) {
        if (level == QLatin1String(name))
            m_minimumLevel = type;
    }
    const QJsonValue path = json.value(QLatin1String(logPathKey));
    if (path.isString())
        m_logDirectory = path.toString();
}

QJsonObject TarnLoggerSettings::jsonSettings() const
{
    QJsonObject json;
    for (const auto &[name, type] : levelNames) {
        if (type == m_minimumLevel)
            json.insert(QLatin1String(minLevelKey), QLatin1String(name));
    }
    if (!m_logDirectory.isEmpty())
        json.insert(QLatin1String(logPathKey), m_logDirectory);
    return json;
}

int TarnLoggerSettings::severity(QtMsgType type)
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
