// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "tarnlocalrowreader.h"

#include <krcore/dbstructcollection.h>
#include <krcore/kodbconnect.h>
#include <krcore/kodbstruct.h>
#include <krcore/kr.h>
#include <krcore/variantops.h>

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>

// Reads an entity's rows from the local database and hands them over as hashes of column name to
// value. The constructor takes the view name, the columns and the storages to attach from the
// entity model; an unknown entity leaves them empty, which read() later reports as an error. The
// public read methods all end in read(), which opens a connection, runs one SELECT, passes each
// row to a consumer and removes the connection again.
TarnLocalRowReader::TarnLocalRowReader(const QString &entityName,
                                       const QStringList &excludedColumns)
    : m_entityName(entityName)
{
    const kr::KoDbStruct *entity = kr::DbStructCollection::init(entityName);
    if (!entity)
        return;
    const QString schema = entity->schemaName();
    const QString table = entity->tableName();
    // Storage type 1 joins the names with an underscore, the others with a dot: schema "skud" and
    // table "cards" give "skud_cards" or "skud.cards".
    const QString name = Kr::tableStorageType(schema, table) == 1
                             ? schema + QLatin1Char('_') + table
                             : schema + QLatin1Char('.') + table;
    m_viewName = kr::variantops::quotedIdentStr(name);
    // Only the file the view lives in: a row reload opens a connection of its own, and every
    // attached file's schema would be read again for it.
    const QStringList storages = Kr::separatelyStorages();
    // The schema and its storage name may be the same text; the second test keeps it from being
    // listed for attaching twice.
    for (const QString &storage : {schema, Kr::tableStorageName(schema, table)}) {
        if (storages.contains(storage) && !m_attached.contains(storage))
            m_attached.append(storage);
    }
    const QStringList fields = entity->sortedFieldNames(true);
    for (const QString &field : fields) {
        if (!excludedColumns.contains(field))
            m_columns.append(field);
    }
}

namespace {

// UUIDs are stored as lower-case text without braces, whatever form a notification used.
QVariant localKey(const QVariant &key)
{
    // QUuid::fromString() gives a null UUID for text it cannot parse, so such a key, a plain
    // number for instance, is bound unchanged below.
    const QUuid uuid = key.metaType() == QMetaType::fromType<QUuid>()
                           ? key.toUuid()
                           : QUuid::fromString(key.toString().trimmed());
    return uuid.isNull() ? key : QVariant(uuid.toString(QUuid::WithoutBraces));
}

} // namespace

bool TarnLocalRowReader::readAll(QList<QVariantHash> *rows)
{
    rows->clear();
    return readEach([rows](const QVariantHash &row) { rows->append(row); });
}

bool TarnLocalRowReader::readEach(const std::function<void(const QVariantHash &)> &consumer)
{
    return read(QString(), QVariant(), consumer);
}

bool TarnLocalRowReader::readByKey(const QString &keyColumn, const QVariant &key,
                                   QList<QVariantHash> *rows)
{
    // The column name becomes part of the SQL text, so only names from the model get through. An
    // excluded column is refused too, and the caller's list is then left as it was.
    if (!m_columns.contains(keyColumn)) {
        m_lastError = QStringLiteral("no column %1 in %2").arg(keyColumn, m_entityName);
        return false;
    }
    rows->clear();
    return read(kr::variantops::quotedIdentStr(keyColumn), key,
                [rows](const QVariantHash &row) { rows->append(row); });
}

bool TarnLocalRowReader::read(const QString &whereColumn, const QVariant &bound,
                              const std::function<void(const QVariantHash &)> &consumer)
{
    // Also stops a read whose columns were all excluded, which would give a SELECT without a
    // column list.
    if (m_viewName.isEmpty() || m_columns.isEmpty()) {
        m_lastError = QStringLiteral("entity %1 is not in the model").arg(m_entityName);
        return false;
    }
    // Quoted in the order of m_columns, because the row loop below pairs result column i with
    // m_columns.at(i).
    QStringList quoted;
    quoted.reserve(m_columns.size());
    for (const QString &column : std::as_const(m_columns))
        quoted.append(kr::variantops::quotedIdentStr(column));
    QString sql =
        QStringLiteral("SELECT %1 FROM %2").arg(quoted.join(QLatin1String(", ")), m_viewName);
    if (!whereColumn.isEmpty())
        sql += QStringLiteral(" WHERE %1 = ?").arg(whereColumn);

    // The name outlives the block below, while the database handle and the query must be destroyed
    // at its end: QSqlDatabase::removeDatabase() expects that nothing uses the connection any
    // more.
    QString connectionName;
    bool ok = false;
    {
        QSqlDatabase db = KoDbConnect::newLocalConnection(QString(), m_attached);
        connectionName = db.connectionName();
        if (!db.isOpen()) {
            m_lastError = db.lastError().text();
        } else {
            QSqlQuery query(db);
            // A read visits each page once: a small page cache instead of the folder's large
            // one, which the caches filling side by side would each hold until they end.
            query.exec(QStringLiteral("PRAGMA cache_size=-1024"));
            // Has to be set before the query runs; the driver then need not keep rows already
            // passed.
            query.setForwardOnly(true);
            ok = query.prepare(sql);
            if (ok && !whereColumn.isEmpty())
                query.addBindValue(localKey(bound));
            ok = ok && query.exec();
            if (!ok) {
                m_lastError = query.lastError().text();
            } else {
                // The SELECT lists exactly these columns, so the count serves both as the hash's
                // reserve and as the loop's bound.
                const int columnCount = int(m_columns.size());
                while (query.next()) {
                    QVariantHash row;
                    row.reserve(columnCount);
                    for (int i = 0; i < columnCount; ++i) {
                        // A NULL column is left out of the hash, so consumers see a missing key
                        // and not a null value.
                        const QVariant value = query.value(i);
                        if (!value.isNull())
                            row.insert(m_columns.at(i), value);
                    }
                    // Runs while the connection is still open, so a slow consumer prolongs the
                    // read.
                    consumer(row);
                }
            }
        }
        db.close();
    }
    // Reached after a failed open or query as well, so no connection name stays registered.
    QSqlDatabase::removeDatabase(connectionName);
    return ok;
}
