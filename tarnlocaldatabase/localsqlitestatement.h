// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QUuid>
#include <QVariant>

class QSqlDatabase;
struct sqlite3;
struct sqlite3_stmt;

// One statement prepared straight on the SQLite connection of a local Qt connection, for the
// saver's statements of thousands of values: Qt names every "?" it is given, and SQLite looks
// each name up in a list, which costs a second for a statement of 20 000 values. Values are
// stored and read back as through Qt's SQLite driver, texts passed in UTF-8. Used on the
// connection's thread, under the local write lock, and finalized before the connection closes.
class LocalSqliteStatement
{
public:
    LocalSqliteStatement(const QSqlDatabase &database, const QString &text);
    ~LocalSqliteStatement();
    LocalSqliteStatement(const LocalSqliteStatement &) = delete;
    LocalSqliteStatement &operator=(const LocalSqliteStatement &) = delete;

    bool isValid() const { return m_statement != nullptr; }
    // index from 0. Takes a null value, an integer, a double, a text or bytes; the value must
    // live until the statement has run.
    bool bind(int index, const QVariant &value);
    // Runs the statement up to its first row; false on an error. Then next() reads the rows.
    bool exec();
    bool next();
    int columnCount() const;
    QString columnName(int column) const;
    // The current row's value: an integer as qlonglong, a double, a text, bytes, or null.
    QVariant value(int column) const;
    // The current row's value when it is a non-null key stored as plain text (36 characters);
    // a null QUuid otherwise.
    QUuid uuidValue(int column) const;
    // The current row's value as SQLite keeps it, to compare stored values as SQLite does: its
    // storage class (SQLITE_INTEGER to SQLITE_NULL) and, for a text or bytes, its bytes (valid
    // until the next row or reset()).
    int storageClass(int column) const;
    QByteArrayView bytes(int column) const;
    // Back to before exec(), the bound values cleared.
    void reset();
    // The connection's last error, for the log.
    QString errorText() const;

private:
    sqlite3 *m_connection = nullptr;
    sqlite3_stmt *m_statement = nullptr;
    QList<QByteArray> m_texts; // bound texts in UTF-8, kept until reset()
    bool m_hasRow = false;
    bool m_firstRead = false;
};
