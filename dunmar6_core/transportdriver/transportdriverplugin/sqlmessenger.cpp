// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "sqlmessenger.h"
#include "messengerrows.h"

#include <krcore/variantops.h>

#include <QDebug>
#include <QObject>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlField>
#include <QSqlQuery>
#include <QSqlRecord>

#include <stdexcept>

namespace kr {

using MessengerRows::fail;
using MessengerRows::keyLiteral;
using MessengerRows::setOrAppend;

// Writes, reads and deletes table rows by one id field, with the values placed in the SQL text. A
// write tries the update first and inserts when no row was touched, so it needs no lookup
// beforehand. With returning set, the database hands back the two date columns named here, and an
// insert also the id, which are copied into the caller's record and field. The list forms run all
// their rows in one transaction and roll it back when a row throws. Failures travel as exceptions,
// while false means that no row matched.
static const char dateModField[] = "date_time_mod";
static const char dateEntryField[] = "date_vnes_inf";

// Gives one line each for the number and the type, then the database and driver texts when they
// aren't empty. A native code of 1062, for example, starts the text with "Error number: 1062."
QString SqlMessenger::sqlErrorToText(const QSqlError &error)
{
    QString text = QStringLiteral("Error number: %1.\n").arg(error.nativeErrorCode());
    switch (error.type()) {
    case QSqlError::NoError:
        text += QLatin1String("Error type: No error occurred.");
        break;
    case QSqlError::ConnectionError:
        text += QLatin1String("Error type: Connection error.");
        break;
    case QSqlError::StatementError:
        text += QLatin1String("Error type: SQL statement syntax error.");
        break;
    case QSqlError::TransactionError:
        text += QLatin1String("Error type: Transaction failed error.");
        break;
    case QSqlError::UnknownError:
        text += QLatin1String("Error type: Unknown error.");
        break;
    default:
        text += QLatin1String("Error type: default error.");
        break;
    }
    text += QLatin1Char('\n');
    if (!error.databaseText().isEmpty())
        text += QLatin1String("Database error text: ") + error.databaseText() + QLatin1Char('\n');
    if (!error.driverText().isEmpty())
        text += QLatin1String("Driver error text: ") + error.driverText() + QLatin1Char('\n');
    return text;
}

QSqlDatabase SqlMessenger::database() const
{
    // The second argument opens the connection if it is closed, so callers needn't open it
    // themselves.
    return QSqlDatabase::database(m_connectionName, true);
}

// A new row has no id of its own to write: the table's default gives it.
static void dropNullId(QSqlRecord &row, const QSqlField &id)
{
    // The id field decides, not the column's value in the row: with an id set, the column stays
    // and is written.
    if (row.contains(id.name()) && id.isNull())
        row.remove(row.indexOf(id.name()));
}

// Works on the connection it is given, so it can take part in a transaction the caller has opened.
// It doesn't remove a null id from the row, and without returning both row and id stay as they
// were.
bool SqlMessenger::insert(QSqlDatabase &db, QSqlRecord &row, QSqlField &id, const QString &table,
                          bool returning)
{
    QSqlRecord values;
    for (int i = 0; i < row.count(); ++i) {
        // Null fields are left out so that the column defaults apply; writing NULL explicitly
        // would override them. The caller's row keeps these fields.
        if (!row.isNull(i))
            values.append(row.field(i));
    }
    // With no values left, a normal INSERT would have no column list, so the row is made from
    // defaults alone.
    QString sql = values.isEmpty() ? QStringLiteral("INSERT INTO %1 DEFAULT VALUES").arg(table)
                                   : db.driver()->sqlStatement(QSqlDriver::InsertStatement, table,
                                                               values, false);
    if (returning) {
        // The order here fixes the indexes read below: 0 is the id, 1 and 2 are the dates. The
        // table must have both date columns.
        sql += QStringLiteral(" RETURNING %1, date_time_mod, date_vnes_inf;")
                   .arg(kr::variantops::quotedIdentStr(id.name(), true));
    }
    QSqlQuery query(db);
    if (!query.exec(sql)) {
        qWarning() << "Failed exec query: " << sql;
        fail(sqlErrorToText(QSqlError(query.lastError().text(), QString())));
    }
    if (returning) {
        if (!query.next()) {
            fail(QStringLiteral("Unexpected error on insert operation in relation '%1'. No "
                                "RETURNING statement result recieved. Error: %2")
                     .arg(table, query.lastError().text()));
        }
        const QVariant newId = query.value(0);
        // The field takes over the type the database returned, so its type and value agree
        // whatever the caller had set.
        id.setMetaType(newId.metaType());
        id.setValue(newId);
        setOrAppend(row, QLatin1String(dateModField), query.value(1));
        setOrAppend(row, QLatin1String(dateEntryField), query.value(2));
    }
    return true;
}

bool SqlMessenger::insert(QSqlRecord &row, QSqlField &id, const QString &table, bool returning)
{
    dropNullId(row, id);
    QSqlDatabase db = database();
    return insert(db, row, id, table, returning);
}

// The update of both forms; the connection form logs the failed statement.
static bool runUpdate(QSqlDatabase &db, QSqlRecord &row, const QSqlField &id, const QString &table,
                      bool returning, bool logFailure)
{
    // The SET list is made from the whole record, so an id column in the record is written as
    // well.
    QString sql = db.driver()->sqlStatement(QSqlDriver::UpdateStatement, table, row, false);
    sql += QStringLiteral(" WHERE %1 = %2")
               .arg(kr::variantops::quotedIdentStr(id.name(), true), keyLiteral(id.value()));
    if (!logFailure)
        sql += QLatin1Char(' ');
    if (returning)
        sql += QLatin1String(" RETURNING date_time_mod, date_vnes_inf;");
    QSqlQuery query(db);
    if (!query.exec(sql)) {
        if (logFailure) {
            qCritical() << "error while update row:" << query.lastError().text()
                        << ", query:" << query.lastQuery();
        }
        fail(SqlMessenger::sqlErrorToText(query.lastError()));
    }
    // No affected row means that the id doesn't exist, and write answers this false with an
    // insert. A driver that can't tell the number reports -1, which counts as no match too.
    if (query.numRowsAffected() <= 0)
        return false;
    if (!returning)
        return true;
    if (!query.next())
        return false;
    // The dates are at 0 and 1 here, not at 1 and 2 as after an insert, because this RETURNING
    // list has no id.
    setOrAppend(row, QLatin1String(dateModField), query.value(0));
    setOrAppend(row, QLatin1String(dateEntryField), query.value(1));
    return true;
}

// Takes the caller's connection, which lets the list form of write keep its updates inside its own
// transaction.
bool SqlMessenger::update(QSqlDatabase &db, QSqlRecord &row, const QSqlField &id,
                          const QString &table, bool returning)
{
    return runUpdate(db, row, id, table, returning, false);
}

bool SqlMessenger::update(QSqlRecord &row, const QSqlField &id, const QString &table,
                          bool returning)
{
    QSqlDatabase db = database();
    return runUpdate(db, row, id, table, returning, true);
}

// Returns true or throws. *inserted may be null, and it is left alone when the id is null.
bool SqlMessenger::write(QSqlRecord &row, QSqlField &id, const QString &table, bool *inserted,
                         bool returning)
{
    if (id.isNull()) {
        insert(row, id, table, returning);
        qInfo() << "Data record '" << table
                << "' was inserted successfully with id = " << id.value().toString() << ".";
        return true;
    }
    // One statement both tests for the row and changes it, so an existing row costs no extra
    // query.
    if (update(row, id, table, returning)) {
        if (inserted)
            *inserted = false;
        qInfo() << "Data record '" << table << "' with id = " << id.value().toString()
                << " was updated successfully.";
        return true;
    }
    // The id is set but unknown to the table. If the record has the id column, the new row is
    // stored under that id.
    insert(row, id, table, returning);
    if (inserted)
        *inserted = true;
    return true;
}

// The three lists run in parallel: ids and tables need at least as many entries as rows, since the
// loop is bounded by rows alone.
bool SqlMessenger::write(QList<QSqlRecord> &rows, QList<QSqlField> &ids, QList<QString> &tables,
                         bool *inserted, bool returning)
{
    QSqlDatabase db = database();
    // From here on all rows share one transaction, so a failure at the third row also undoes the
    // first two.
    db.transaction();
    try {
        for (int i = 0; i < rows.size(); ++i) {
            // The insert that takes a connection doesn't drop a null id column, so it has to be
            // done here.
            dropNullId(rows[i], ids[i]);
            if (ids[i].isNull()) {
                insert(db, rows[i], ids[i], tables[i], returning);
                qInfo() << "Data record '" << tables[i]
                        << "' was inserted successfully with id = " << ids[i].value().toString()
                        << ".";
            } else if (update(db, rows[i], ids[i], tables[i], returning)) {
                // One flag serves all rows, so the last row with an id decides: an update, then an
                // insert, then a row without an id leave it true.
                if (inserted)
                    *inserted = false;
                qInfo() << "Data record '" << tables[i]
                        << "' with id = " << ids[i].value().toString()
                        << " was updated successfully.";
            } else {
                insert(db, rows[i], ids[i], tables[i], returning);
                if (inserted)
                    *inserted = true;
                qInfo() << "Data record '" << tables[i]
                        << "' with id = " << ids[i].value().toString()
                        << " was inserted successfully.";
            }
        }
    } catch (const std::runtime_error &) {
        // The rollback restores the database only; ids and dates already copied into the caller's
        // lists stay there. The same exception then goes on to the caller.
        db.rollback();
        throw;
    }
    db.commit();
    return true;
}

// Inserts without trying an update, even for rows whose id is set. As in the list form of write,
// ids and tables must be at least as long as rows.
bool SqlMessenger::insert(QList<QSqlRecord> &rows, QList<QSqlField> &ids, QList<QString> &tables,
                          bool returning)
{
    // The null id columns are dropped before the transaction starts, as this changes only the
    // records in memory.
    for (int j = 0; j < ids.size() && j < rows.size(); ++j)
        dropNullId(rows[j], ids[j]);
    QSqlDatabase db = database();
    db.transaction();
    try {
        for (int i = 0; i < rows.size(); ++i)
            insert(db, rows[i], ids[i], tables[i], returning);
    } catch (const std::runtime_error &) {
        db.rollback();
        throw;
    }
    db.commit();
    return true;
}

bool SqlMessenger::remove(const QSqlField &id, const QString &table)
{
    QSqlDatabase db = database();
    // The key always goes through the literal maker: a text that already looks quoted is
    // still only a value.
    const QString sql =
        db.driver()->sqlStatement(QSqlDriver::DeleteStatement, table, QSqlRecord(), false) +
        QStringLiteral(" WHERE %1=%2")
            .arg(kr::variantops::quotedIdentStr(id.name(), true),
                 kr::variantops::variantToSqlForExp(id.value(), QStringLiteral("NULL"), true));
    QSqlQuery query(db);
    if (!query.exec(sql))
        fail(sqlErrorToText(query.lastError()));
    // False means that no row had this id. A driver that reports -1 for an unknown count gives
    // true.
    return query.numRowsAffected() != 0;
}

// The record names the columns to read, so it must have at least one field. It is replaced only
// when a row was found; both failures throw before that.
void SqlMessenger::read(QSqlRecord &row, const QSqlField &id, const QString &table)
{
    QStringList columns;
    // Fields "name" and "kind" become a list of t.name and t.kind, each name quoted, where t is
    // the alias given to the table below.
    for (int i = 0; i < row.count(); ++i)
        columns.append(QLatin1String("t.") +
                       kr::variantops::quotedIdentStr(row.fieldName(i), true));
    const QString sql =
        QStringLiteral("SELECT %1 FROM %2 t WHERE t.%3 = %4 LIMIT 1;")
            .arg(columns.join(QLatin1String(", ")), table,
                 kr::variantops::quotedIdentStr(id.name(), true), keyLiteral(id.value()));
    qDebug() << "Sql query to read data for '" << table << "' :\n\t" << sql;
    QSqlQuery query(database());
    if (!query.exec(sql))
        fail(sqlErrorToText(query.lastError()));
    if (!query.next()) {
        fail(QObject::tr("Object with objectid = %1 not exist in relation: %2.")
                 .arg(id.value().toString(), table));
    }
    row = query.record();
}

} // namespace kr
