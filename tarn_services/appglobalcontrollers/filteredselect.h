// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "tarnappglobalcontrollers_export.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QVariantList>

// A stored SELECT text run as a subquery with the caller's parameters as column filters:
// "SELECT * FROM (text) as f WHERE f.a = ? AND f.b IN (list) LIMIT n", a list bound as one
// value (TarnSqlList). A key is accepted only when it names a column of the text's result
// (read once per cache key with LIMIT 0); every value is bound, so no request text ever
// becomes SQL.
class TARNAPPGLOBALCONTROLLERS_EXPORT FilteredSelect
{
public:
    // How a JSON array value compares: one of its elements (IN), or the array's text (=).
    enum class ArrayForm { In, Text };

    FilteredSelect(const QString &text, ArrayForm arrayForm);

    // The text whose result names the columns, when the text itself carries placeholders.
    void setColumnSource(const QString &text) { m_columnSource = text; }

    // Turns every key of params into a condition. False, with nothing added, when a key names
    // no column of the result or the columns cannot be read (*queryFailed then set).
    bool addFilters(const QJsonObject &params, const QString &cacheKey, const QString &connection,
                    bool *queryFailed = nullptr);
    QString statement(qint64 limit) const;
    QVariantList values() const { return m_values; }
    bool hasFilters() const { return !m_conditions.isEmpty(); }

    // The columns of a text's result, remembered under cacheKey; empty when the text fails.
    static QStringList resultColumns(const QString &cacheKey, const QString &text,
                                     const QString &connection);

private:
    void addCondition(const QString &column, const QJsonValue &value, const QString &connection);

    QString m_text;
    QString m_columnSource;
    ArrayForm m_arrayForm;
    QStringList m_conditions;
    QVariantList m_values;
};
