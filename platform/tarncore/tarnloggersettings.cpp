// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "tarnloggersettings.h"

#include <algorithm>
#include <array>
#include <utility>

// Reads the logger's settings from JSON, writes them back and ranks message types. Loading works
// as an overlay: a key that is missing or unusable leaves the current value, so several objects
// can be applied one after another. Sizes are whole MiB in JSON and bytes in memory.
static constexpr char minLevelKey[] = "min_level";
static constexpr char logPathKey[] = "log_path";
static constexpr char maxFolderKey[] = "max_folder_mb";
static constexpr char maxAgeKey[] = "max_age_days";
static constexpr char maxFileKey[] = "max_file_mb";
static constexpr qint64 mebibyte = 1LL << 20;

// A positive whole number under key, or 0.
static qint64 positive(const QJsonObject &json, const char *key)
{
    const QJsonValue value = json.value(QLatin1String(key));
    // The upper limit keeps a day count within int and a size in MiB within qint64 once
    // multiplied. Fractions are cut, so 1.9 gives 1; the text "5" is no number and gives 0, which
    // callers take as "leave the value".
    if (!value.isDouble() || value.toDouble() < 1 || value.toDouble() > 1e9)
        return 0;
    return qint64(value.toDouble());
}

// Fatal has no name here, so jsonSettings() leaves out the level when it was set to that through
// setMinimumLevel().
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
    // An empty string is accepted and clears the folder, unlike a missing key.
    const QJsonValue path = json.value(QLatin1String(logPathKey));
    if (path.isString())
        m_logDirectory = path.toString();
    if (const qint64 megabytes = positive(json, maxFolderKey))
        m_maxFolderBytes = megabytes * mebibyte;
    if (const qint64 days = positive(json, maxAgeKey))
        m_maxAgeDays = int(days);
    if (const qint64 megabytes = positive(json, maxFileKey))
        m_maxFileBytes = megabytes * mebibyte;
}

qint64 TarnLoggerSettings::maxFileBytes() const
{
    // With a folder bound of 100 MiB, a part size of 64 MiB is cut to 25. The lower limit of 1
    // covers bounds under 4 bytes, where the quarter is 0, and the logger's search for a free part
    // depends on it.
    return std::max<qint64>(1, std::min(m_maxFileBytes, m_maxFolderBytes / 4));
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
    json.insert(QLatin1String(maxFolderKey), double(m_maxFolderBytes / mebibyte));
    json.insert(QLatin1String(maxAgeKey), m_maxAgeDays);
    // Writes the configured size and not the capped one of maxFileBytes(), so it survives a later
    // rise of the folder bound. The division drops a remainder: a size below 1 MiB is written as
    // 0, which loading ignores.
    json.insert(QLatin1String(maxFileKey), double(m_maxFileBytes / mebibyte));
    return json;
}

int TarnLoggerSettings::severity(QtMsgType type)
{
    // Mapped by hand because Qt's enum values do not follow severity: QtInfoMsg was added last and
    // has the highest number.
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
