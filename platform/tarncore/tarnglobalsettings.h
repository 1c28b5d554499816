// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include <krcore/settingshandler.h>

#include <QJsonObject>
#include <QJsonValue>
#include <QMutex>

#include <initializer_list>
#include <memory>

// A process-wide settings object of type T read from a group of the framework settings. Each
// load builds a new object, so readers keep an unchanging copy. Used inside tarncore only.
template <typename T> class TarnGlobalSettings
{
public:
    // Values are read as JSON: numbers and booleans as such, everything else as text.
    bool load(const char *group, std::initializer_list<const char *> keys)
    {
        SettingsHandler *handler = SettingsHandler::getInstance();
        if (!handler)
            return false;
        QJsonObject json;
        for (const char *key : keys) {
            const QVariant value = handler->value(QLatin1String(group), QLatin1String(key));
            if (value.isValid())
                json.insert(QLatin1String(key), jsonValue(value));
        }
        auto settings = std::make_shared<T>();
        settings->loadJson(json);
        QMutexLocker locker(&m_mutex);
        m_current = std::move(settings);
        return true;
    }

    std::shared_ptr<const T> current()
    {
        QMutexLocker locker(&m_mutex);
        if (!m_current)
            m_current = std::make_shared<T>();
        return m_current;
    }

private:
    // INI files give every value back as text; numbers and booleans are recognised again.
    static QJsonValue jsonValue(const QVariant &value)
    {
        const QString text = value.toString().trimmed();
        bool isNumber = false;
        const double number = text.toDouble(&isNumber);
        if (isNumber)
            return number;
        if (text.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0)
            return true;
        if (text.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0)
            return false;
        return text;
    }

    QMutex m_mutex; // protects m_current
    std::shared_ptr<const T> m_current;
};
