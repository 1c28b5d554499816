// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "filteredselect.h"

#include <krcore/variantops.h>
#include <service_global/tarndbapicontroller.h>
#include <service_global/tarnsqllist.h>

#include <QHash>
#include <QJsonArray>
#include <QMutex>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSqlRecord>

namespace {

// Wraps a stored SELECT as the subquery f and turns JSON parameters into conditions on its
// columns. addFilters() checks the keys against resultColumns(), addCondition() then grows
// m_conditions and m_values together, and statement() joins the conditions with AND. The values
// must be bound in the order values() gives them, as the placeholders are positional. Column lists
// are shared by all objects of the process through columnsByKey, which is touched only under
// columnsMutex.
QMutex columnsMutex;
QHash<QString, QStringList> columnsByKey;

QString wrapped(const QString &text, const QString &where, qint64 limit)
{
    // One arg() call fills all three places at once, so a %2 inside the stored text is not taken
    // for a placeholder. The line break after the text keeps a trailing "--" comment from hiding
    // the closing bracket.
    return QStringLiteral("SELECT * FROM\n(\n    %1\n) as f\n%2\nLIMIT %3\n ")
        .arg(text, where, QString::number(limit));
}

} // namespace

FilteredSelect::FilteredSelect(const QString &text, ArrayForm arrayForm)
    : m_text(text), m_arrayForm(arrayForm)
{
}

bool FilteredSelect::addFilters(const QJsonObject &params, const QString &cacheKey,
                                const QString &connection, bool *queryFailed)
{
    if (queryFailed)
        *queryFailed = false;
    if (params.isEmpty())
        return true;
    const QStringList columns =
        resultColumns(cacheKey, m_columnSource.isEmpty() ? m_text : m_columnSource, connection);
    if (columns.isEmpty()) {
        if (queryFailed)
            *queryFailed = true;
        return false;
    }
    // The whole set is checked before the first condition is added, so an unknown second key
    // cannot leave the first one behind.
    for (auto it = params.constBegin(); it != params.constEnd(); ++it) {
        if (!columns.contains(it.key()))
            return false;
    }
    for (auto it = params.constBegin(); it != params.constEnd(); ++it)
        addCondition(it.key(), it.value(), connection);
    return true;
}

void FilteredSelect::addCondition(const QString &column, const QJsonValue &value,
                                  const QString &connection)
{
    const QString field = QStringLiteral("f.") + kr::variantops::quotedIdentStr(column, true);
    // For ["a","b"] the Text form adds one "= ?" with one value; the In form passes two elements
    // to inCondition().
    if (!value.isArray() || m_arrayForm == ArrayForm::Text) {
        m_conditions.append(field + QStringLiteral(" = ?"));
        m_values.append(TarnDbApiController::jsonValueToVariant(value));
        return;
    }
    QVariantList elements;
    const QJsonArray array = value.toArray();
    for (const QJsonValue &element : array)
        elements.append(TarnDbApiController::jsonValueToVariant(element));
    m_conditions.append(TarnSqlList::inCondition(field, elements, connection, &m_values));
}

QString FilteredSelect::statement(qint64 limit) const
{
    const QString where = m_conditions.isEmpty() ? QString()
                                                 : QStringLiteral("WHERE ") +
                                                       m_conditions.join(QStringLiteral(" AND "));
    return wrapped(m_text, where, limit);
}

// A known key is answered without a look at text or connection, so a key must stand for one text
// only.
QStringList FilteredSelect::resultColumns(const QString &cacheKey, const QString &text,
                                          const QString &connection)
{
    {
        // The lock ends with this block, so the query below runs without it. Two threads may both
        // read the same columns; the later insert replaces the earlier one.
        QMutexLocker locker(&columnsMutex);
        const auto known = columnsByKey.constFind(cacheKey);
        if (known != columnsByKey.constEnd())
            return known.value();
    }
    QSqlQuery query(QSqlDatabase::database(connection, true));
    // A failure is not stored, so the next call with this key asks the database again.
    if (!TarnDbApiController::executeQuery(&query, wrapped(text, QString(), 0)))
        return {};
    const QSqlRecord record = query.record();
    QStringList columns;
    for (int i = 0; i < record.count(); ++i)
        columns.append(record.fieldName(i));
    QMutexLocker locker(&columnsMutex);
    columnsByKey.insert(cacheKey, columns);
    return columns;
}
