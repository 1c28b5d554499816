// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "tarnsettingsjson.h"

#include <QLoggingCategory>

#include <limits>

// Reads typed values out of a settings object. Each reader first separates an absent key, which is
// silent, from a present but unusable value, which is logged through one shared warning before the
// fallback is returned. The list reader falls back to an empty list and judges its elements one by
// one.
static Q_LOGGING_CATEGORY(lcSettings, "platform.tarncore.settings");

// An explicit JSON null counts as a missing key, so a setting can be written as null to get its
// default without a warning.
static bool isAbsent(const QJsonValue &value)
{
    return value.isUndefined() || value.isNull();
}

static void warnBadValue(const char *key, const QJsonValue &value)
{
    qCWarning(lcSettings).noquote()
        << "setting" << key << "has an unusable value" << value << "- the default is used";
}

namespace TarnSettingsJson {

int positiveInt(const QJsonObject &json, const char *key, int defaultValue)
{
    const QJsonValue value = json.value(QLatin1String(key));
    if (isAbsent(value))
        return defaultValue;
    const double number = value.toDouble(-1);
    // The range is checked before the cast because converting a double outside int's range is
    // undefined. The last test rejects fractions: 2.5 casts to 2, which differs from 2.5, while
    // 3.0 passes as 3.
    if (!value.isDouble() || number < 1 || number > std::numeric_limits<int>::max() ||
        number != static_cast<double>(static_cast<int>(number))) {
        warnBadValue(key, value);
        return defaultValue;
    }
    return static_cast<int>(number);
}

bool boolean(const QJsonObject &json, const char *key, bool defaultValue)
{
    const QJsonValue value = json.value(QLatin1String(key));
    if (isAbsent(value))
        return defaultValue;
    if (!value.isBool()) {
        warnBadValue(key, value);
        return defaultValue;
    }
    return value.toBool();
}

QString text(const QJsonObject &json, const char *key, const QString &defaultValue)
{
    const QJsonValue value = json.value(QLatin1String(key));
    if (isAbsent(value))
        return defaultValue;
    if (!value.isString()) {
        warnBadValue(key, value);
        return defaultValue;
    }
    return value.toString();
}

QTime timeOfDay(const QJsonObject &json, const char *key, QTime defaultValue)
{
    const QJsonValue value = json.value(QLatin1String(key));
    if (isAbsent(value))
        return defaultValue;
    // A value that is no string gives an empty text here, which neither format accepts, so it ends
    // in the warning below.
    const QString textValue = value.toString().trimmed();
    QTime time = QTime::fromString(textValue, QStringLiteral("hh:mm:ss"));
    // The longer format is tried first; "08:30" fails it, matches this one and gives 08:30:00.
    if (!time.isValid())
        time = QTime::fromString(textValue, QStringLiteral("hh:mm"));
    if (!time.isValid()) {
        warnBadValue(key, value);
        return defaultValue;
    }
    return time;
}

QList<QUuid> uuidList(const QJsonObject &json, const char *key)
{
    QList<QUuid> list;
    const QJsonValue value = json.value(QLatin1String(key));
    if (isAbsent(value))
        return list;
    if (!value.isArray()) {
        warnBadValue(key, value);
        return list;
    }
    const QJsonArray array = value.toArray();
    for (const QJsonValue &element : array) {
        const QUuid id = QUuid::fromString(element.toString());
        // One bad element costs only itself: the warning names the key and shows the element, and
        // the rest of the array is still read.
        if (id.isNull())
            warnBadValue(key, element);
        else
            list.append(id);
    }
    return list;
}

QJsonArray toJsonArray(const QList<QUuid> &list)
{
    QJsonArray array;
    // Written without braces; uuidList reads this form back, as QUuid::fromString accepts UUIDs
    // with or without them.
    for (const QUuid &id : list)
        array.append(id.toString(QUuid::WithoutBraces));
    return array;
}

} // namespace TarnSettingsJson
