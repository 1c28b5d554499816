// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "tarnlocaldbapicontroller_export.h"

#include <QJsonValue>
#include <QString>
#include <QVariant>

// Column values of the list answers ("statistic", "client").
namespace ListRows {

// A column named "..._array" holding text ("{1,2}" or "1,2") becomes the array of its parts
// (empty parts kept); any other value its JSON form.
TARNLOCALDBAPICONTROLLER_EXPORT QJsonValue columnValue(const QString &column,
                                                       const QVariant &value);

} // namespace ListRows
