// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "testdriver.h"

#include <krcore/configinfo.h>
#include <krcore/permissionshandler.h>

#include <QAtomicInteger>
#include <QDir>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

// Runs a real SQLITEXT connection for the tests and fails on demand. Each instance takes a
// connection name from an atomic counter, so several drivers can coexist, and later calls look the
// connection up by that name instead of keeping a QSqlDatabase. open has to come first: it reads
// the options that make initDb and restoreClassScheme fail, and initDb works on the connection it
// registered. The scripted failures leave their text in m_lastError.
TestDriver::TestDriver()
{
    static QAtomicInteger<int> counter;
    m_connectionName = QStringLiteral("testdriver_%1").arg(++counter);
}

TestDriver::~TestDriver()
{
    close();
}

bool TestDriver::open(const QString &database, const QString &, const QString &, const QString &,
                      int, const QString &options)
{
    // Switches set here outlast close: a later open without an option does not reset it.
    const QStringList optionList = options.split(QLatin1Char(';'), Qt::SkipEmptyParts);
    for (const QString &option : optionList) {
        if (option.startsWith(QLatin1String("fail=")))
            m_failingEntity = option.mid(5);
        // The flag is kept apart from the text so that "initfail=" with nothing after it still
        // makes initDb fail.
        if (option.startsWith(QLatin1String("initfail="))) {
            m_initFails = true;
            m_initError = option.mid(9);
        }
        if (option.startsWith(QLatin1String("initcause=")))
            m_initCause = option.mid(10);
    }
    const QString folder = database.isEmpty() ? kr::config::Info::localdbPath() : database;
    QDir().mkpath(folder);
    // Reopening reuses the registered connection. The false argument keeps Qt from opening it
    // before the file name and options are set.
    QSqlDatabase db = QSqlDatabase::contains(m_connectionName)
                          ? QSqlDatabase::database(m_connectionName, false)
                          : QSqlDatabase::addDatabase(QStringLiteral("SQLITEXT"), m_connectionName);
    db.setDatabaseName(QDir(folder).filePath(QStringLiteral("public.db")));
    // A locked database is waited for up to 10 seconds before a statement fails as busy.
    db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=10000"));
    m_isOpen = db.open();
    if (!m_isOpen)
        m_lastError = kr::TransportError(db.lastError());
    return m_isOpen;
}

void TestDriver::close()
{
    if (QSqlDatabase::contains(m_connectionName)) {
        // Qt wants no QSqlDatabase copy alive when the name is removed; this temporary ends with
        // its statement, so do not keep it in a variable.
        QSqlDatabase::database(m_connectionName, false).close();
        QSqlDatabase::removeDatabase(m_connectionName);
    }
    m_isOpen = false;
}

QString TestDriver::type() const
{
    return QStringLiteral("sqlite");
}

bool TestDriver::isNewDb()
{
    return m_isOpen && !QSqlDatabase::database(m_connectionName, false)
                            .tables()
                            .contains(QStringLiteral("setup_done"));
}

bool TestDriver::initDb()
{
    if (m_initFails) {
        m_lastError = kr::TransportError(m_initError, m_initCause);
        return false;
    }
    QSqlQuery query(QSqlDatabase::database(m_connectionName, false));
    return query.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS setup_done (at TEXT)")) &&
           query.exec(QStringLiteral("INSERT INTO setup_done VALUES (CURRENT_TIMESTAMP)"));
}

bool TestDriver::restoreClassScheme(const QString &entity)
{
    // Sent before the failure check, so the failing entity is reported too.
    Q_EMIT message(entity);
    if (entity != m_failingEntity)
        return true;
    m_lastError = kr::TransportError(QStringLiteral("cannot restore ") + entity);
    return false;
}

kr::Session TestDriver::registerSession(const QString &login, const QString &password)
{
    if (login == QLatin1String("admin") &&
        kr::PermissionsHandler::createPasswordHash(password) ==
            kr::PermissionsHandler::createPasswordHash(QStringLiteral("secret")))
        return kr::Session(QUuid::createUuid(), login, login, QUuid::createUuid(), QUuid(), {});
    m_lastError = kr::TransportError(QStringLiteral("wrong login or password"));
    return kr::Session();
}
