// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include <QString>

class QSqlField;
class QSqlRecord;

namespace kr {

// Writes single table rows, keyed by one id field, to the SQLite driver's named connection.
// Every failure is thrown as std::runtime_error. Used from the thread that owns the connection.
class SqliteMessenger
{
public:
    void init(const QString &connectionName) { m_connectionName = connectionName; }
    QString connectionName() const { return m_connectionName; }

    // Inserts a row with a null id; else updates the row when it exists and inserts it when
    // not (*inserted tells which, when given).
    void write(QSqlRecord &row, QSqlField &id, const QString &table, bool *inserted);
    // The row is replaced by the row read back, its id by the stored one.
    void insert(QSqlRecord &row, QSqlField &id, const QString &table);
    // The entry date is never overwritten.
    void update(QSqlRecord &row, const QSqlField &id, const QString &table);
    void remove(const QSqlRecord &row, const QString &table);
    void read(QSqlRecord &row, const QSqlField &id, const QString &table);
    // "WHERE id=<literal> ", narrowed by obj_name when the row carries one.
    static QString prepareWhereStatement(const QSqlRecord &row, const QSqlField &id);

private:
    QString m_connectionName;
};

} // namespace kr
