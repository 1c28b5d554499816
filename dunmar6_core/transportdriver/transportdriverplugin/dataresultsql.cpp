// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "dataresultsql.h"

#include <krcore/variantops.h>

#include <QDebug>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QSqlResult>

namespace kr {

// Steps through the rows of an executed query and turns the current row into a typed record. The
// fetch methods move the cursor of the shared QSqlQuery, and return false when there is none;
// record() then reads the row under that cursor. It pairs columns with the fields of query() by
// position, so the query description must be set before the first record() call, as
// SqlBase::createResult does. Each value passes through fieldValue() for its cast.
DataResultSql::DataResultSql() = default;

DataResultSql::DataResultSql(std::shared_ptr<QSqlQuery> query, const QString &tempTableName)
    : m_query(std::move(query)), m_tempTableName(tempTableName)
{
}

DataResultSql::~DataResultSql()
{
    if (m_tempTableName.isEmpty() || !m_query || !m_query->driver())
        return;
    QSqlQuery drop(m_query->driver()->createResult());
    if (!drop.exec(QStringLiteral("DROP TEMP TABLE %1")
                       .arg(kr::variantops::quotedIdentStr(m_tempTableName))))
        qWarning().noquote() << "can't drop temp table " << m_tempTableName
                             << ", error: " << drop.lastError().text();
}

bool DataResultSql::fetch(int row)
{
    return m_query && m_query->seek(row);
}

bool DataResultSql::fetchFirst()
{
    return m_query && m_query->first();
}

bool DataResultSql::fetchLast()
{
    return m_query && m_query->last();
}

bool DataResultSql::fetchNext()
{
    // Both names make the same move, so a loop calls just one of them per row: hasNext() followed
    // by fetchNext() skips a row.
    return hasNext();
}

bool DataResultSql::fetchPrevious()
{
    return m_query && m_query->previous();
}

bool DataResultSql::hasNext()
{
    return m_query && m_query->next();
}

kr::TransportError DataResultSql::lastError() const
{
    return m_query ? kr::TransportError(m_query->lastError()) : kr::TransportError();
}

int DataResultSql::count()
{
    // -1 means not counted yet; a count of 0 is kept like any other.
    if (m_count != -1)
        return m_count;
    if (!m_query)
        return 0;
    int size = m_query->size();
    // Qt gives -1 when the size is not known, so the rows are walked. From row 4 the walk starts
    // at 4, adds one for the current row, and three further rows make 8. The cursor is then put
    // back, since callers may be in the middle of reading.
    if (size == -1) {
        const int remembered = m_query->at();
        size = 0;
        bool onRow = true;
        if (remembered < 0)
            onRow = m_query->first();
        else
            size = remembered;
        if (onRow) {
            ++size;
            while (m_query->next())
                ++size;
        }
        if (remembered < 0)
            m_query->seek(-1);
        else
            m_query->seek(remembered);
    }
    m_count = size;
    return m_count;
}

kr::DataRecord DataResultSql::record()
{
    kr::DataRecord result;
    if (!m_query || !m_query->isSelect())
        return result;
    const QSqlRecord row = m_query->record();
    const kr::DataNodeList fields = query().fields();
    if (fields.isEmpty())
        return result;
    // Stops at the shorter of the two lists, so a column without a described field is left out.
    for (int i = 0; i < row.count() && i < fields.size(); ++i) {
        // A column that is no object field (a function, a sub-query) has no type to cast to.
        const kr::ObjectField field = fields.at(i).toObjectField();
        result.append(row.fieldName(i),
                      fieldValue(row.value(i), field.retDataType(), field.isRetArray(),
                                 field.linkClassName(), field.linkIdField()));
    }
    return result;
}

// The text of a date and time the local zone skips, as read (a date and time, invalid but
// keeping them, or the text of a date and time field); empty for any other value.
static QString skippedLocalTime(const QVariant &value, kr::FieldType type)
{
    QDateTime date;
    if (value.typeId() == QMetaType::QDateTime) {
        date = value.toDateTime();
    } else if (value.typeId() == QMetaType::QString && type == kr::FieldTypeDateTime) {
        QString text = value.toString().trimmed();
        if (text.size() > 10 && text.at(10) == QLatin1Char(' '))
            text[10] = QLatin1Char('T');
        date = QDateTime::fromString(text, Qt::ISODateWithMs);
    }
    if (date.isValid() || !date.date().isValid() || !date.time().isValid())
        return QString();
    // UTC skips no hour, so the same digits can be formatted without a shift: a skipped 02:30 ends
    // in "T02:30:00.000".
    return QDateTime(date.date(), date.time(), Qt::UTC)
        .toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
}

QVariant DataResultSql::fieldValue(const QVariant &value, kr::FieldType type, bool isArray,
                                   const QString &linkClass, const QString &linkField)
{
    // An untyped column is checked too, but there only a date-time value counts; plain text goes
    // on to the cast.
    if (!isArray && (type == kr::FieldTypeDateTime || type == kr::FieldTypeNone)) {
        const QString skipped = skippedLocalTime(value, type);
        if (!skipped.isEmpty())
            return skipped;
    }
    return kr::variantops::castVariant(value, type, isArray, linkClass, linkField);
}

void DataResultSql::clone(const kr::DataResult *other)
{
    const auto *source = dynamic_cast<const DataResultSql *>(other);
    if (!source)
        return;
    // The query is shared, not copied: moving the cursor through one result set moves it for the
    // other.
    m_query = source->m_query;
    m_count = source->m_count;
    m_tempTableName = source->m_tempTableName;
    kr::DataResult::clone(other);
}

} // namespace kr
