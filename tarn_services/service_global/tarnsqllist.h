// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "tarnserviceglobal_export.h"

#include <QString>
#include <QVariantList>

// "column is one of these values" as one statement with one bound value, whatever the list's
// length: SQLite reads the values from a JSON text ("IN (SELECT value FROM json_each(?))"),
// PostgreSQL from an array literal ("= ANY(?)"). Each element binds as it would alone, so the
// cost of a list grows linearly and the statement text stays the same for every length.
class TARNSERVICEGLOBAL_EXPORT TarnSqlList
{
public:
    // The condition for the connection's database; its one value is appended to *values. An
    // empty list matches nothing.
    static QString inCondition(const QString &column, const QVariantList &elements,
                               const QString &connection, QVariantList *values);
    static QString inCondition(const QString &column, const QVariantList &elements, bool sqlite,
                               QVariantList *values);
    // PostgreSQL's array literal of the elements, each quoted (NULL for a null element).
    static QString pgArrayLiteral(const QVariantList &elements);
};
