// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "localfixture.h"

#include <krcore/configinfo.h>
#include <krcore/dataconnection.h>
#include <krcore/dbstructcollection.h>
#include <krcore/kodbconnect.h>
#include <krcore/kodbstruct.h>
#include <krcore/kr.h>
#include <krcore/pluginscollection.h>
#include <krcore/settingshandler.h>
#include <krcore/transportdriver.h>
#include <krcore/variantops.h>

#include <QDir>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>

namespace LocalFixture {

namespace {

// Empty for an entity the model lacks and for a view entity, whose rows are its base entity's.
QString storedTable(const QString &entityName)
{
    // The model must already be loaded, since the entity is looked up there by name; create()
    // restores it.
    const kr::KoDbStruct *entity = kr::DbStructCollection::init(entityName);
    if (!entity || entity->isView())
        return QString();
    const QString schema = entity->schemaName();
    const QString table = entity->tableName();
    // Storage type 1 joins schema and table with an underscore, the others with a dot: schema "a"
    // and table "b" give a_b_real or a.b_real.
    const QString name = Kr::tableStorageType(schema, table) == 1
                             ? schema + QLatin1Char('_') + table + QStringLiteral("_real")
                             : schema + QLatin1Char('.') + table + QStringLiteral("_real");
    // The name is put together first and quoted afterwards, so callers can place the result in a
    // statement as it is.
    return kr::variantops::quotedIdentStr(name);
}

QVariant localValue(const QVariant &value)
{
    // Chooses by the exact type held in the variant, so a value must arrive as the type it means:
    // a date given as text is passed on unchanged.
    switch (value.typeId()) {
    case QMetaType::QUuid:
        return value.toUuid().toString(QUuid::WithoutBraces);
    case QMetaType::QDate:
        return value.toDate().toString(Qt::ISODate);
    case QMetaType::QDateTime:
        // Milliseconds are written in full and no offset is added: eight o'clock on 1 January 2026
        // becomes 2026-01-01T08:00:00.000.
        return value.toDateTime().toString(QStringLiteral("yyyy-MM-ddThh:mm:ss.zzz"));
    case QMetaType::QTime:
        return value.toTime().toString(QStringLiteral("hh:mm:ss.zzz"));
    case QMetaType::Bool:
        return value.toBool() ? 1 : 0;
    case QMetaType::QVariantList: {
        QStringList items;
        const QVariantList list = value.toList();
        // The items go through the same conversion, so a list of true and false becomes {1,0} and
        // UUIDs in a list lose their braces too. An empty list gives {}.
        for (const QVariant &item : list)
            items.append(localValue(item).toString());
        return QStringLiteral("{%1}").arg(items.join(QLatin1Char(',')));
    }
    // Numbers and strings land here, and so does a QStringList, which has a type id of its own.
    default:
        return value;
    }
}

// Runs the work on a fresh connection that lives only for this call. The work returns its success
// and fills in *error itself; a connection that does not open is reported here and the work is not
// run.
template <class Work> bool withConnection(QString *error, Work work)
{
    QString name;
    bool ok = false;
    {
        QSqlDatabase db = KoDbConnect::newLocalConnection();
        // Kept outside the block because the name is still needed once the handle is gone.
        name = db.connectionName();
        if (!db.isOpen())
            *error = db.lastError().text();
        else
            ok = work(db);
        db.close();
    }
    // Qt wants no QSqlDatabase or query of the connection alive at this point; the block above has
    // destroyed the handle, and queries made by the work ended with it.
    QSqlDatabase::removeDatabase(name);
    return ok;
}

} // namespace

bool create(const QString &root, const QString &pluginDir, QString *error)
{
    // The paths come first: localdbPath() below is read from the configuration set up here.
    kr::config::Info::pathInitialize(root);
    SettingsHandler::initialize(root);
    kr::PluginsCollection::setPluginsPath(pluginDir);
    // The "local" driver comes from a plug-in, so the plug-ins are loaded before a connection of
    // that type is added.
    kr::PluginsCollection::instance()->reload();
    const QString name = QStringLiteral("local_fixture");
    bool ok = false;
    {
        // The block ends the life of the connection object before its name is removed.
        kr::DataConnection::Parameters parameters;
        parameters.database = kr::config::Info::localdbPath();
        QDir().mkpath(parameters.database);
        kr::DataConnection connection =
            kr::DataConnection::addDatabase(QStringLiteral("local"), name, parameters);
        ok = connection.open();
        kr::TransportDriver *driver = connection.driver();
        // The driver pointer is used below only while ok holds, so a failed open or a missing
        // driver skips the remaining steps.
        ok = ok && driver;
        // Only a new database is initialised; a root that already holds one keeps it and just goes
        // through the scheme restore that follows.
        if (ok && driver->isNewDb())
            ok = driver->initDb();
        ok = ok && connection.fullRestoreClassScheme(true);
        // Read inside the block, while the connection still exists.
        if (!ok)
            *error = connection.lastError().text();
    }
    kr::DataConnection::removeDatabase(name);
    return ok;
}

bool insertRows(const QString &entity, const QList<QVariantHash> &rows, QString *error)
{
    const QString table = storedTable(entity);
    if (table.isEmpty()) {
        *error = QStringLiteral("no stored table of entity %1").arg(entity);
        return false;
    }
    return withConnection(error, [&](QSqlDatabase &db) {
        db.transaction();
        // One prepared statement per set of columns, so many rows of the same shape are prepared
        // once.
        QHash<QString, QSqlQuery> statements;
        for (const QVariantHash &row : rows) {
            QStringList columns = row.keys();
            // A hash has no fixed key order. Sorted, rows with the same columns share one key,
            // such as "id,name", and the placeholders get a known order.
            columns.sort();
            const QString key = columns.join(QLatin1Char(','));
            auto it = statements.find(key);
            if (it == statements.end()) {
                QStringList quoted;
                for (const QString &column : std::as_const(columns))
                    quoted.append(kr::variantops::quotedIdentStr(column));
                QSqlQuery query(db);
                // With OR REPLACE, a row that clashes with a stored unique key takes that row's
                // place entirely: columns it does not give are not carried over from the old row.
                if (!query.prepare(QStringLiteral("INSERT OR REPLACE INTO %1 (%2) VALUES (%3)")
                                       .arg(table, quoted.join(QStringLiteral(", ")),
                                            QStringList(columns.size(), QStringLiteral("?"))
                                                .join(QStringLiteral(", "))))) {
                    *error = query.lastError().text();
                    db.rollback();
                    return false;
                }
                it = statements.insert(key, query);
            }
            // Binds by position in the sorted column list, the same order in which the statement
            // was built.
            for (int i = 0; i < columns.size(); ++i)
                it->bindValue(i, localValue(row.value(columns.at(i))));
            // One failing row undoes the rows before it as well, so the table is either filled
            // completely or left as it was.
            if (!it->exec()) {
                *error = it->lastError().text();
                db.rollback();
                return false;
            }
        }
        // Releases the prepared statements before the commit, so none is still open on the
        // connection when the transaction ends.
        statements.clear();
        return db.commit();
    });
}

bool deleteRow(const QString &entity, const QVariant &id, QString *error)
{
    const QString table = storedTable(entity);
    return withConnection(error, [&](QSqlDatabase &db) {
        QSqlQuery query(db);
        query.prepare(QStringLiteral("DELETE FROM %1 WHERE id = ?").arg(table));
        // The id is converted as on insertion; a UUID with braces would not match the stored text.
        query.addBindValue(localValue(id));
        // Success means the statement ran. An id that is not in the table also returns true.
        if (query.exec())
            return true;
        *error = query.lastError().text();
        return false;
    });
}

} // namespace LocalFixture
