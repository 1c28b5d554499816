// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "sqlitemessenger.h"
#include "messengerrows.h"
#include "sqlitetransport/sqlitesqltext.h"
#include "sqlmessenger.h"

#include <krcore/variantops.h>

#include <QDebug>
#include <QObject>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlField>
#include <QSqlQuery>
#include <QSqlRecord>

namespace kr {

using MessengerRows::fail;

// Builds SQL text with the values written into it and runs it on a named SQLite connection, one
// row at a time. Writing first decides between insert and update by looking for the row, and the
// lookup, the update and the read share the condition built here. Insert fetches the stored row
// again, so the caller's record and id show what the database holds. Nothing here opens a
// transaction, so a caller that needs several writes to stand or fall together must do so.
QString SqliteMessenger::prepareWhereStatement(const QSqlRecord &row, const QSqlField &id)
{
    QString where =
        QStringLiteral("WHERE %1=%2 ")
            .arg(kr::variantops::quotedIdentStr(id.name(), true), sqliteLiteral(id.value()));
    const int objName = row.indexOf(QLatin1String("obj_name"));
    if (objName >= 0 && !row.isNull(objName))
        where += QStringLiteral(" AND obj_name=%1").arg(sqliteLiteral(row.value(objName)));
    return where;
}

void SqliteMessenger::insert(QSqlRecord &row, QSqlField &id, const QString &table)
{
    const int own = row.indexOf(id.name());
    // A null id is left out of the column list so that the table can supply it. A given id stays
    // in the row and is stored as it is.
    if (own >= 0 && row.isNull(own))
        row.remove(own);
    QSqlDatabase db = QSqlDatabase::database(m_connectionName, true);
    const QString sql = db.driver()->sqlStatement(QSqlDriver::InsertStatement, table, row, false);
    QSqlQuery query(db);
    if (!query.exec(sql))
        fail(SqlMessenger::sqlErrorToText(query.lastError()) + QLatin1String("\nSql query : ") +
             sql);
    // last_insert_rowid() belongs to the connection, so this must run on the one that did the
    // INSERT and before another insert there. It needs a table that has a rowid.
    const QString readBack =
        QStringLiteral("SELECT * FROM %1 WHERE rowid = (SELECT last_insert_rowid()) LIMIT 1;")
            .arg(table);
    if (!query.exec(readBack)) {
        fail(SqlMessenger::sqlErrorToText(query.lastError()) + QLatin1String("\nSql query : ") +
             readBack);
    }
    if (!query.next())
        fail(QLatin1String("Failed to get id of inserted record!\nSql query : ") + readBack);
    // The id is looked up by column name, because SELECT * returns the columns in table order, not
    // in the order of the row.
    const QVariant newId = query.value(id.name());
    if (newId.isNull())
        fail(QLatin1String("Get null value after inserted!\nSql query : ") + readBack);
    id.setValue(newId);
    // The caller's record now has all columns of the table, which can be more than it passed in.
    row = query.record();
}

void SqliteMessenger::update(QSqlRecord &row, const QSqlField &id, const QString &table)
{
    // The field is removed from the caller's record itself, so it is missing there after the call
    // too.
    const int entryDate = row.indexOf(QLatin1String("date_vnes_inf"));
    if (entryDate >= 0)
        row.remove(entryDate);
    QSqlDatabase db = QSqlDatabase::database(m_connectionName, true);
    // The id picks the row, while the new values come from the record. Matching no row is not an
    // error here; write makes sure beforehand that the row exists.
    const QString sql = db.driver()->sqlStatement(QSqlDriver::UpdateStatement, table, row, false) +
                        QLatin1Char(' ') + prepareWhereStatement(row, id);
    QSqlQuery query(db);
    query.setForwardOnly(true);
    if (!query.exec(sql))
        fail(SqlMessenger::sqlErrorToText(query.lastError()));
}

void SqliteMessenger::write(QSqlRecord &row, QSqlField &id, const QString &table, bool *inserted)
{
    // On this path *inserted is not touched, so a caller that reads it should set it beforehand.
    if (id.isNull()) {
        insert(row, id, table);
        qInfo() << "Data record '" << table
                << "' was inserted successfully with id = " << id.value().toString() << ".";
        qDebug() << "Inserted record :\n" << row;
        return;
    }
    // The lookup uses the obj_name condition as well: a row with the same id but another obj_name
    // is not found, and the insert path is taken.
    QSqlQuery check(QSqlDatabase::database(m_connectionName, true));
    const QString sql = QStringLiteral("SELECT %2 FROM %1 ")
                            .arg(table, kr::variantops::quotedIdentStr(id.name(), true)) +
                        QLatin1Char(' ') + prepareWhereStatement(row, id) +
                        QLatin1String(" LIMIT 1");
    if (!check.exec(sql)) {
        fail(QLatin1String("Failed to check value of id provided! Error : ") +
             check.lastError().text());
    }
    if (check.next()) {
        if (inserted)
            *inserted = false;
        update(row, id, table);
        qInfo() << "Data record '" << table << "' with id = " << id.value().toString()
                << " was updated successfully.";
        qDebug() << "Updated record :\n" << row;
        return;
    }
    qDebug() << "Attempt to update record of relation '" << table
             << "' with invalid id = " << id.value().toString();
    insert(row, id, table);
    // Set after the insert, so a thrown failure leaves *inserted unchanged.
    if (inserted)
        *inserted = true;
}

// The record is the whole condition, so it must hold at least one field. All its fields have to
// match, a null one through IS NULL, and deleting no row is not an error.
void SqliteMessenger::remove(const QSqlRecord &row, const QString &table)
{
    QSqlDatabase db = QSqlDatabase::database(m_connectionName, true);
    const QString sql =
        db.driver()->sqlStatement(QSqlDriver::DeleteStatement, table, QSqlRecord(), false) +
        QLatin1Char(' ') + db.driver()->sqlStatement(QSqlDriver::WhereStatement, table, row, false);
    qDebug() << "query for execution:\n" << sql;
    QSqlQuery query(db);
    if (!query.exec(sql))
        fail(SqlMessenger::sqlErrorToText(query.lastError()));
}

// The fields of the record choose the columns to read, and its obj_name, if set, narrows the
// search. A null id leaves the record as it was; an id that isn't found throws.
void SqliteMessenger::read(QSqlRecord &row, const QSqlField &id, const QString &table)
{
    if (id.isNull())
        return;
    QSqlDatabase db = QSqlDatabase::database(m_connectionName, true);
    const QString sql = db.driver()->sqlStatement(QSqlDriver::SelectStatement, table, row, false) +
                        QLatin1Char(' ') + prepareWhereStatement(row, id);
    qDebug() << "Sql query to read data for '" << table << "' :\n\t" << sql;
    QSqlQuery query(db);
    if (!query.exec(sql))
        fail(SqlMessenger::sqlErrorToText(query.lastError()));
    if (!query.next()) {
        fail(QObject::tr("Object with objectid = %1 not exist in relation: %2.")
                 .arg(id.value().toString(), table));
    }
    row = query.record();
}

} // namespace kr
