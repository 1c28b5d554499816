// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include <support/postgresaddress.h>

#include <QString>
#include <QStringList>

#include <functional>

// What this machine can do for the same rows without any of our code: psql streams the
// central select with COPY ... TO STDOUT (CSV) straight into the sqlite3 shell, whose .import
// inserts every row with one prepared statement in one transaction, into a table of the
// local table's shape (same statement, same indexes) with the settings of the loader's own
// connection (its page cache, synchronous mode, temporary store and checkpoint interval).
class CeilingCopy
{
public:
    struct Figures
    {
        qint64 rows = 0;
        qint64 milliseconds = 0;
    };

    // connectionSettings: the PRAGMA statements that give the shell's connection the
    // loader's settings.
    CeilingCopy(const TestSupport::PostgresAddress &central, const QString &databaseFile,
                const QStringList &connectionSettings)
        : m_central(central), m_file(databaseFile), m_settings(connectionSettings)
    {
    }

    // Creates the table from `shape` (its CREATE TABLE and CREATE INDEX statements) and times
    // the copy of `select` into it.
    bool copy(const QString &table, const QStringList &shape, const QString &select,
              Figures *figures, QString *error) const;

    // Makes the table from `shape`, runs `setup` untimed, then times the statements that
    // `statements` gives (called after the setup), run in one transaction.
    bool derive(const QString &table, const QStringList &shape, const QStringList &setup,
                const std::function<QStringList()> &statements, Figures *figures,
                QString *error) const;

    // The shell's output of one statement on the file.
    bool query(const QString &sql, QString *output, QString *error) const;

    // The central select wrapped for COPY: the loader's select as a subquery, its columns in
    // the order of the local table (NULL for local-only columns), booleans as 0/1 the way the
    // local copy keeps them.
    static QString copySelect(const QString &loaderSelect, const QStringList &localColumns,
                              const QStringList &selectedColumns,
                              const QStringList &booleanColumns);

private:
    bool makeTable(const QString &table, const QStringList &shape, QString *error) const;
    bool sqlite(const QStringList &arguments, QString *output, QString *error) const;

    TestSupport::PostgresAddress m_central;
    QString m_file;
    QStringList m_settings;
};
