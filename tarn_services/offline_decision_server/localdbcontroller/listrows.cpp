// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "listrows.h"

#include <service_global/tarndbapicontroller.h>

#include <QStringList>

namespace ListRows {

// Turns one column value of a list answer into JSON. Text such as "{1,2}" in an "_array" column
// loses its outer braces and is split at the commas into the strings "1" and "2"; other values are
// converted unchanged.
QJsonValue columnValue(const QString &column, const QVariant &value)
{
    if (!column.endsWith(QLatin1String("_array")) || value.typeId() != QMetaType::QString)
        return TarnDbApiController::variantToJsonValue(value);
    QString text = value.toString();
    if (text.startsWith(QLatin1Char('{')) && text.endsWith(QLatin1Char('}')))
        text = text.mid(1, text.size() - 2);
    return TarnDbApiController::variantToJsonValue(text.split(QLatin1Char(',')));
}

} // namespace ListRows
