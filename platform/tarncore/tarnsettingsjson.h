// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "tarncore_export.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QTime>
#include <QUuid>

// Typed reads of settings values. A missing key gives the default silently; a value of the
// wrong type or out of range gives the default and a warning naming the key.
namespace TarnSettingsJson {

TARNCORE_EXPORT int positiveInt(const QJsonObject &json, const char *key, int defaultValue);
TARNCORE_EXPORT bool boolean(const QJsonObject &json, const char *key, bool defaultValue);
TARNCORE_EXPORT QString text(const QJsonObject &json, const char *key, const QString &defaultValue);
// "hh:mm" or "hh:mm:ss".
TARNCORE_EXPORT QTime timeOfDay(const QJsonObject &json, const char *key, QTime defaultValue);
// An array of UUID texts; unreadable elements are left out with a warning.
TARNCORE_EXPORT QList<QUuid> uuidList(const QJsonObject &json, const char *key);
TARNCORE_EXPORT QJsonArray toJsonArray(const QList<QUuid> &list);

} // namespace TarnSettingsJson
