// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "benchdatabase.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>

// Creates a randomly named database on the server given by the environment and drops it again on
// destruction. The administrative connection opened by create stays registered until the
// destructor, because PostgreSQL cannot drop the database a session is connected to. CREATE and
// DROP both go through run, which reports a failure on the shared stream.
QTextStream &out()
{
    static QTextStream stream(stdout);
    return stream;
}

bool run(QSqlDatabase db, const QString &sql)
{
    QSqlQuery query(db);
    if (query.exec(sql))
        return true;
    out() << "failed: " << sql.left(200) << ": " << query.lastError().text() << Qt::endl;
    return false;
}

bool BenchDatabase::configured()
{
    return !qEnvironmentVariable("TARN_TEST_PG_HOST").isEmpty();
}

bool BenchDatabase::create(const QString &prefix, const QString &options)
{
    m_host = qEnvironmentVariable("TARN_TEST_PG_HOST");
    m_port = qEnvironmentVariable("TARN_TEST_PG_PORT").toInt();
    m_user = qEnvironmentVariable("TARN_TEST_PG_USER");
    m_password = qEnvironmentVariable("TARN_TEST_PG_PASSWORD");
    m_connection = QStringLiteral("bench_admin_") + QUuid::createUuid().toString(QUuid::Id128);
    QSqlDatabase admin = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), m_connection);
    admin.setHostName(m_host);
    admin.setPort(m_port);
    admin.setUserName(m_user);
    admin.setPassword(m_password);
    admin.setDatabaseName(qEnvironmentVariable("TARN_TEST_PG_DB"));
    if (!admin.open()) {
        out() << "cannot reach the test server: " << admin.lastError().text() << Qt::endl;
        return false;
    }
    const QString name = prefix + QUuid::createUuid().toString(QUuid::Id128);
    QString sql = QStringLiteral("CREATE DATABASE ") + name;
    if (!options.isEmpty())
        sql += QLatin1Char(' ') + options;
    if (!run(admin, sql))
        return false;
    // Stored only once CREATE DATABASE has succeeded, so the destructor tries to drop only a
    // database made here.
    m_name = name;
    return true;
}

BenchDatabase::~BenchDatabase()
{
    // An empty connection name means create was never called, so there is nothing to undo.
    if (m_connection.isEmpty())
        return;
    {
        // The handle gets a block of its own, because removeDatabase expects no QSqlDatabase copy
        // to be in use.
        QSqlDatabase admin = QSqlDatabase::database(m_connection, false);
        if (!m_name.isEmpty())
            run(admin, QStringLiteral("DROP DATABASE ") + m_name + QStringLiteral(" WITH (FORCE)"));
        admin.close();
    }
    QSqlDatabase::removeDatabase(m_connection);
}
