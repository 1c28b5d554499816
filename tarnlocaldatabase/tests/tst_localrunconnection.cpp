// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include <localdbsupport/localtestdatabase.h>
#include <support/testclasses.h>

#include <tarnlocaldatabase/localrunconnection.h>

#include <krcore/configinfo.h>
#include <krcore/dataconnection.h>
#include <krcore/kr.h>

#include <QDir>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <functional>
#include <memory>

namespace {

// One worker run: the body on a thread of its own, as a restarted QThread runs.
void runOnNewThread(const std::function<void()> &body)
{
    std::unique_ptr<QThread> thread(QThread::create(body));
    thread->start();
    QVERIFY(thread->wait(QDeadlineTimer(60000)));
}

// A run on the kept connection: what it answers, or -1 when the statement failed.
int countKept(const QString &connection)
{
    QSqlQuery query(QSqlDatabase::database(connection, false));
    return query.exec(QStringLiteral("SELECT count(*) FROM temp.kept")) && query.next()
               ? query.value(0).toInt()
               : -1;
}

// A run that takes the connection and looks for the table an earlier run made on it.
int keptRowsInARun(LocalRunConnection &connection, QString *name)
{
    int rows = 0;
    runOnNewThread([&] {
        *name = connection.take();
        rows = countKept(*name);
        connection.park();
    });
    return rows;
}

} // namespace

class TestLocalRunConnection : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void keptFromRunToRun();
    void replacedFileIsOpenedAnew();
    void closeParkedLeavesConnectionsInUse();
    void checkpointCopiesTheWalToTheFile();

private:
    std::unique_ptr<QTemporaryDir> m_config;
    QString m_local;
};

void TestLocalRunConnection::init()
{
    m_config = std::make_unique<QTemporaryDir>();
    QVERIFY(m_config->isValid());
    m_local = LocalDbTest::openLocalTestDatabase(m_config->path());
    QVERIFY(!m_local.isEmpty());
}

void TestLocalRunConnection::cleanup()
{
    QSqlDatabase::removeDatabase(m_local);
    kr::DataConnection::removeDatabase(kr::DataConnection::defaultConnection().connectionName());
    m_config.reset();
}

void TestLocalRunConnection::keptFromRunToRun()
{
    LocalRunConnection connection;
    int closed = 0;
    connection.setBeforeClose([&closed] { ++closed; });
    QString first;
    bool created = false;
    runOnNewThread([&] {
        first = connection.take();
        QSqlQuery query(QSqlDatabase::database(first, false));
        created = query.exec(QStringLiteral("CREATE TEMP TABLE kept(x)")) &&
                  query.exec(QStringLiteral("INSERT INTO temp.kept VALUES (1)"));
        query.finish();
        connection.park();
    });
    QVERIFY(created);
    // A temporary table lives as long as its connection: the next run finds it.
    QString second;
    QCOMPARE(keptRowsInARun(connection, &second), 1);
    QCOMPARE(second, first);
    QCOMPARE(closed, 0);
    // Dropped by a run, it is opened anew by the next.
    runOnNewThread([&] { connection.drop(); });
    QCOMPARE(closed, 1);
    QVERIFY(!QSqlDatabase::connectionNames().contains(first));
    QCOMPARE(keptRowsInARun(connection, &second), -1);
    QVERIFY(second != first);
}

void TestLocalRunConnection::replacedFileIsOpenedAnew()
{
    LocalRunConnection connection;
    QString first;
    runOnNewThread([&] {
        first = connection.take();
        QSqlQuery(QSqlDatabase::database(first, false))
            .exec(QStringLiteral("CREATE TEMP TABLE kept(x)"));
        connection.park();
    });
    // A restored copy put in place of the file: same path, another file.
    const QString file = QDir(kr::config::Info::localdbPath())
                             .filePath(Kr::mainStorageName() + QLatin1String(".db"));
    QVERIFY(QFile::copy(file, file + QLatin1String(".copy")));
    QVERIFY(QFile::remove(file));
    QVERIFY(QFile::rename(file + QLatin1String(".copy"), file));
    QString second;
    QCOMPARE(keptRowsInARun(connection, &second), -1);
    QVERIFY(second != first);
    QVERIFY(!QSqlDatabase::connectionNames().contains(first));
}

void TestLocalRunConnection::closeParkedLeavesConnectionsInUse()
{
    LocalRunConnection parked;
    LocalRunConnection inUse;
    int parkedClosed = 0;
    int inUseClosed = 0;
    parked.setBeforeClose([&parkedClosed] { ++parkedClosed; });
    inUse.setBeforeClose([&inUseClosed] { ++inUseClosed; });
    QString parkedName;
    runOnNewThread([&] {
        parkedName = parked.take();
        parked.park();
    });
    const QString usedName = inUse.take();
    LocalRunConnection::closeParked();
    QCOMPARE(parkedClosed, 1);
    QVERIFY(!QSqlDatabase::connectionNames().contains(parkedName));
    QCOMPARE(inUseClosed, 0);
    QVERIFY(QSqlDatabase::database(usedName, false).isOpen());
    inUse.drop();
    QCOMPARE(inUseClosed, 1);
}

// The writes of a run reach the database file itself through the run's own checkpoint, not
// only through SQLite's, which waits for 40 MB of WAL and then runs inside a commit.
void TestLocalRunConnection::checkpointCopiesTheWalToTheFile()
{
    LocalRunConnection connection;
    bool written = false;
    runOnNewThread([&] {
        QSqlQuery query(QSqlDatabase::database(connection.take(), false));
        written = query.exec(QStringLiteral("CREATE TABLE checkpointed(x)")) &&
                  query.exec(QStringLiteral("INSERT INTO checkpointed VALUES (1)"));
        query.finish();
        connection.checkpointIfDue();
        connection.park();
    });
    QVERIFY(written);
    // Read as a file that cannot change: the WAL is not looked at.
    const QString file = QDir(kr::config::Info::localdbPath())
                             .filePath(Kr::mainStorageName() + QLatin1String(".db"));
    const QString name = QStringLiteral("tst_checkpointed_file");
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_URI;QSQLITE_OPEN_READONLY"));
        db.setDatabaseName(QStringLiteral("file:%1?immutable=1").arg(file));
        QVERIFY(db.open());
        QSqlQuery query(db);
        QVERIFY2(query.exec(QStringLiteral("SELECT count(*) FROM checkpointed")) && query.next(),
                 qPrintable(query.lastError().text()));
        QCOMPARE(query.value(0).toInt(), 1);
    }
    QSqlDatabase::removeDatabase(name);
}

TARN_TEST_GUILESS_MAIN(TestLocalRunConnection)
#include "tst_localrunconnection.moc"
