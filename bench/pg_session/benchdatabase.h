// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include <QSqlDatabase>
#include <QString>
#include <QTextStream>

// The benches' standard output.
QTextStream &out();
// Runs one statement; a failure is printed with the start of the statement.
bool run(QSqlDatabase db, const QString &sql);

// A fresh database on the test PostgreSQL server (TARN_TEST_PG_*), made through a connection to
// TARN_TEST_PG_DB and dropped, with any session still on it, when this ends.
class BenchDatabase
{
public:
    BenchDatabase() = default;
    ~BenchDatabase();
    BenchDatabase(const BenchDatabase &) = delete;
    BenchDatabase &operator=(const BenchDatabase &) = delete;

    // False when TARN_TEST_PG_HOST is unset.
    static bool configured();
    // Creates prefix + a random id with the given CREATE DATABASE options; false on failure.
    bool create(const QString &prefix, const QString &options = QString());

    QString name() const { return m_name; }
    QString host() const { return m_host; }
    int port() const { return m_port; }
    QString user() const { return m_user; }
    QString password() const { return m_password; }

private:
    QString m_connection;
    QString m_name;
    QString m_host;
    int m_port = 0;
    QString m_user;
    QString m_password;
};
