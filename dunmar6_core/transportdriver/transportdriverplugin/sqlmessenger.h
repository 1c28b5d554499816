// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include <QList>
#include <QString>

class QSqlDatabase;
class QSqlError;
class QSqlField;
class QSqlRecord;

namespace kr {

// Writes single table rows, keyed by one id field, to the PostgreSQL driver's named connection.
// Every failure is thrown as std::runtime_error (the only throwing class of the drivers); the
// driver's save operations catch it. The table is passed as it stands in the SQL text (schema
// and table quoted). Used from the thread that owns the connection.
class SqlMessenger
{
public:
    void init(const QString &connectionName) { m_connectionName = connectionName; }
    QString connectionName() const { return m_connectionName; }

    // Inserts a row with a null id, else updates it and inserts when no row was updated
    // (*inserted tells which, when given).
    bool write(QSqlRecord &row, QSqlField &id, const QString &table, bool *inserted,
               bool returning);
    // Null fields are left out, so the table's defaults fill them; with returning the id and
    // the dates come back from the database.
    bool insert(QSqlRecord &row, QSqlField &id, const QString &table, bool returning);
    bool insert(QSqlDatabase &db, QSqlRecord &row, QSqlField &id, const QString &table,
                bool returning);
    // Every field written, nulls as NULL; false when no row has the id.
    bool update(QSqlRecord &row, const QSqlField &id, const QString &table, bool returning);
    bool update(QSqlDatabase &db, QSqlRecord &row, const QSqlField &id, const QString &table,
                bool returning);
    // The lists are parallel (entry i of each belongs together) and written in one transaction:
    // a failure leaves none of the rows.
    bool write(QList<QSqlRecord> &rows, QList<QSqlField> &ids, QList<QString> &tables,
               bool *inserted, bool returning);
    bool insert(QList<QSqlRecord> &rows, QList<QSqlField> &ids, QList<QString> &tables,
                bool returning);
    // True when at least one row was deleted.
    bool remove(const QSqlField &id, const QString &table);
    void read(QSqlRecord &row, const QSqlField &id, const QString &table);

    static QString sqlErrorToText(const QSqlError &error);

private:
    QSqlDatabase database() const;

    QString m_connectionName;
};

} // namespace kr
