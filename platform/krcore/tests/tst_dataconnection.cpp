// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include <krcore/configinfo.h>
#include <krcore/dataconnection.h>
#include <krcore/dataobject.h>
#include <krcore/dbstructcollection.h>
#include <krcore/settingshandler.h>

#include <support/testclasses.h>
#include <support/testpaths.h>

#include <QDir>
#include <QFileInfo>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

#include <thread>

using kr::DataConnection;

// Exercises kr::DataConnection through the "local" driver of the test plugin: opening, setting up
// a new database, restoring, cloning, borrowing a driver and logging in. initTestCase() points the
// plugin path, model file, configuration folder and settings at test data, and the cases share
// this process-wide state. Connections sit in a registry under their names; cleanup() empties it
// after a case, so the next one can count driver connections from zero. Failures are provoked
// through the connection's option string, such as fail=client or initfail=, and observed in
// lastError(), the logged warning and the driver's message signal.
class tst_DataConnection : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void cleanup();

    void localConnectionReachesPluginDriverOnSqlitext();
    void defaultConnectionIsLocalUnlessConfigured();
    void restoresEveryEntityInModelOrder();
    void reportsFailingRestore_data();
    void reportsFailingRestore();
    void setsUpNewDatabaseOnceAtOpen();
    void failedSetUpFailsOpen_data();
    void failedSetUpFailsOpen();
    void clonesAndRemovesConnections();
    void borrowsADriverWithoutOwningIt();
    void registersSessions();
    void reportsMissingDriver();
    void globalQueryMutexIsOneRecursiveLock();

private:
    QStringList modelOrder() const;

    QTemporaryDir m_dir;
};

void tst_DataConnection::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // Stays in the environment for the whole run, because connections made in any later case look
    // for their driver there; cleanupTestCase() takes it out.
    qputenv("TARN_PLUGINS_PATH", TestSupport::buildPath(TEST_PLUGIN_DIR).toUtf8());
    kr::DbStructCollection::setModelFile(
        TestSupport::sourcePath("platform/krcore/tests/data/fixturemodel.json"));
    kr::config::Info::pathInitialize(m_dir.path());
    SettingsHandler::initialize(m_dir.path());
}

void tst_DataConnection::cleanupTestCase()
{
    qunsetenv("TARN_PLUGINS_PATH");
}

// QtTest runs this after a case even when the case failed. The names are copied first, since
// removeDatabase() changes the registry that they come from.
void tst_DataConnection::cleanup()
{
    const QStringList names = DataConnection::connectionNames();
    for (const QString &name : names)
        DataConnection::removeDatabase(name);
}

// Gives the expected restore order, taken from the loaded model, so the restore test needs no list
// of its own.
QStringList tst_DataConnection::modelOrder() const
{
    QStringList names;
    const QList<kr::KoDbStruct *> entities =
        kr::DbStructCollection::completeEntitiesInstances(true);
    for (const kr::KoDbStruct *entity : entities)
        names.append(entity->entityName());
    return names;
}

// Picks the QSqlDatabase connections that carry the test driver's prefix. Their number tells how
// many databases the drivers hold, which the DataConnection registry does not show.
static QStringList driverConnections()
{
    QStringList names;
    const QStringList all = QSqlDatabase::connectionNames();
    for (const QString &name : all) {
        if (name.startsWith(QLatin1String("testdriver_")))
            names.append(name);
    }
    return names;
}

void tst_DataConnection::localConnectionReachesPluginDriverOnSqlitext()
{
    DataConnection connection = DataConnection::defaultLocalConnection();
    QCOMPARE(connection.type(), QStringLiteral("local"));
    QVERIFY(!connection.isOpen());
    QVERIFY2(connection.open(), qPrintable(connection.lastError().text()));
    QVERIFY(connection.isOpen());
    QVERIFY(connection.driver());
    QCOMPARE(connection.driver()->type(), QStringLiteral("sqlite"));

    const QStringList names = driverConnections();
    QCOMPARE(names.size(), 1);
    {
        // The false asks for the connection as it is, without opening it. The block destroys db
        // and query before the close() below, since Qt wants no copies of a connection left in use
        // when it is removed.
        QSqlDatabase db = QSqlDatabase::database(names.first(), false);
        QCOMPARE(db.driverName(), QStringLiteral("SQLITEXT"));
        QVERIFY(QFileInfo::exists(kr::config::Info::localdbPath() + QStringLiteral("/public.db")));
        // The SQL functions of SQLITEXT answer on the driver's connection.
        QSqlQuery query(db);
        // The text comes back in upper case, with ё turned into Е and the two blanks reduced to
        // one.
        QVERIFY(query.exec(QStringLiteral("SELECT normalize_fio_strings('пётр  иванов')")));
        QVERIFY(query.next());
        QCOMPARE(query.value(0).toString(), QStringLiteral("ПЕТР ИВАНОВ"));
    }

    // The registry hands out the same connection by name.
    QCOMPARE(DataConnection::database(connection.connectionName(), false).driver(),
             connection.driver());
    connection.close();
    QVERIFY(!connection.isOpen());
    // With true the lookup by name opens the connection that was closed just above; with false, as
    // before, it is handed out as it stands.
    QVERIFY(DataConnection::database(connection.connectionName(), true).isOpen());
}

void tst_DataConnection::defaultConnectionIsLocalUnlessConfigured()
{
    QCOMPARE(DataConnection::defaultConnection().type(), QStringLiteral("local"));
    QCOMPARE(DataConnection::defaultConnection().driverName(), QStringLiteral("local"));
    // Drops the default connection registered as local, so that the next defaultConnection() call
    // is built from the changed setting.
    DataConnection::removeDatabase(DataConnection::defaultConnection().connectionName());
    SettingsHandler::getInstance()->setValue(QStringLiteral("connection"),
                                             QStringLiteral("protocol"), QStringLiteral("pgsql"));
    QCOMPARE(DataConnection::defaultConnection().type(), QStringLiteral("pgsql"));
    // The settings object is shared by the process, so the protocol is put back before the next
    // case.
    SettingsHandler::getInstance()->setValue(QStringLiteral("connection"),
                                             QStringLiteral("protocol"), QStringLiteral("local"));
}

void tst_DataConnection::restoresEveryEntityInModelOrder()
{
    DataConnection connection =
        DataConnection::addDatabase(QStringLiteral("local"), QStringLiteral("restore"),
                                    {m_dir.filePath(QStringLiteral("restore")), {}, {}, {}, 0, {}});
    QVERIFY(connection.open());
    // The driver emits message once per restored entity with the entity's name as first argument,
    // so the recorded signals are the call order.
    QSignalSpy calls(connection.driver(), &kr::TransportDriver::message);
    QVERIFY(calls.isValid());
    QVERIFY(connection.fullRestoreClassScheme(true));
    QStringList entities;
    for (const QList<QVariant> &call : std::as_const(calls))
        entities.append(call.first().toString());
    QCOMPARE(entities, modelOrder());
    // Two empty lists would compare equal above; the fixed count makes sure that the six fixture
    // entities were really visited.
    QCOMPARE(entities.size(), 6);
}

void tst_DataConnection::reportsFailingRestore_data()
{
    QTest::addColumn<bool>("stopOnError");
    QTest::addColumn<int>("calls");
    // client is third of the six fixture entities, after base_entity_uuid and building. Stopping
    // there gives 3 calls, the failing one included; going on gives 6.
    QTest::newRow("stops at the failure") << true << 3;
    QTest::newRow("goes on after the failure") << false << 6;
}

void tst_DataConnection::reportsFailingRestore()
{
    QFETCH(bool, stopOnError);
    QFETCH(int, calls);
    DataConnection connection = DataConnection::addDatabase(
        QStringLiteral("local"), QStringLiteral("failing"),
        {m_dir.filePath(QStringLiteral("failing")), {}, {}, {}, 0, QStringLiteral("fail=client")});
    QVERIFY(connection.open());
    QSignalSpy spy(connection.driver(), &kr::TransportDriver::message);
    // Has to be announced before the call that logs it; QtTest fails the case if the message never
    // comes.
    QTest::ignoreMessage(QtWarningMsg,
                         "cannot restore the tables of client : cannot restore client");
    QVERIFY(!connection.fullRestoreClassScheme(stopOnError));
    QCOMPARE(spy.size(), calls);
    // Holds in both rows: when the restore goes on, the three entities restored after client do
    // not wipe its error.
    QCOMPARE(connection.lastError().text(), QStringLiteral("cannot restore client"));
}

// Rows of the test driver's set-up table in a folder's public.db: one per initDb call,
// -1 when the table does not exist.
static int setUpRuns(const QString &folder)
{
    // Stays -1 when the database does not open or the query fails, so a missing table differs from
    // an empty one, which gives 0.
    int runs = -1;
    {
        // Reads through a connection of its own, apart from the driver under test. db and query
        // must be gone before removeDatabase() below, hence the inner block.
        QSqlDatabase db =
            QSqlDatabase::addDatabase(QStringLiteral("SQLITEXT"), QStringLiteral("inspect"));
        db.setDatabaseName(QDir(folder).filePath(QStringLiteral("public.db")));
        QSqlQuery query(db);
        if (db.open() && query.exec(QStringLiteral("SELECT count(*) FROM setup_done")) &&
            query.next())
            runs = query.value(0).toInt();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("inspect"));
    return runs;
}

void tst_DataConnection::setsUpNewDatabaseOnceAtOpen()
{
    const QString folder = m_dir.filePath(QStringLiteral("setup"));
    DataConnection connection = DataConnection::addDatabase(
        QStringLiteral("local"), QStringLiteral("setup"), {folder, {}, {}, {}, 0, {}});
    QVERIFY2(connection.open(), qPrintable(connection.lastError().text()));
    QCOMPARE(setUpRuns(folder), 1);
    // Once the set-up has run, the driver no longer reports the database as new.
    QVERIFY(!connection.driver()->isNewDb());

    // Neither a reopen nor a clone on the set-up folder sets it up again.
    connection.close();
    QVERIFY(connection.open());
    // The empty name asks for a generated one, and the clone comes back open without an open()
    // call here.
    const DataConnection clone = DataConnection::cloneConnection(connection, QString());
    QVERIFY(clone.isOpen());
    QCOMPARE(setUpRuns(folder), 1);
}

void tst_DataConnection::failedSetUpFailsOpen_data()
{
    QTest::addColumn<QString>("options");
    QTest::addColumn<QString>("error");
    // The warning's words after the connection's name: the whole error, its cause too.
    QTest::addColumn<QString>("logged");
    QTest::newRow("driver error") << QStringLiteral("initfail=cannot seed the accounts")
                                  << QStringLiteral("cannot seed the accounts")
                                  << QStringLiteral("cannot seed the accounts");
    // The cause appears in the log only: lastError().text() keeps the first message, while the
    // warning reads "cannot seed the accounts; permission denied".
    QTest::newRow("driver error and its cause")
        << QStringLiteral("initfail=cannot seed the accounts;initcause=permission denied")
        << QStringLiteral("cannot seed the accounts")
        << QStringLiteral("cannot seed the accounts; permission denied");
    // An empty initfail value makes the set-up fail without giving a text, so the connection
    // supplies its own message containing its name.
    QTest::newRow("no driver error")
        << QStringLiteral("initfail=")
        << QStringLiteral("cannot set up the new database of connection failing_setup")
        << QStringLiteral("cannot set up the new database of connection failing_setup");
}

void tst_DataConnection::failedSetUpFailsOpen()
{
    QFETCH(QString, options);
    QFETCH(QString, error);
    QFETCH(QString, logged);
    // The data tag gives each row its own folder. The retry at the end sets the folder up, so a
    // shared one would no longer be new for the next row.
    const QString folder =
        m_dir.filePath(QStringLiteral("failing_setup_") + QTest::currentDataTag());
    DataConnection connection = DataConnection::addDatabase(
        QStringLiteral("local"), QStringLiteral("failing_setup"), {folder, {}, {}, {}, 0, options});
    QTest::ignoreMessage(QtWarningMsg,
                         qPrintable(QStringLiteral("connection failing_setup : ") + logged));
    QVERIFY(!connection.open());
    QVERIFY(!connection.isOpen());
    QCOMPARE(connection.lastError().text(), error);
    QCOMPARE(connection.driver()->lastError().text(), error);
    // The failed open leaves no QSqlDatabase connection of the driver behind.
    QVERIFY(driverConnections().isEmpty());
    // -1 and not 0: the set-up table itself is absent, so the failed attempt left nothing that
    // could pass for a finished set-up.
    QCOMPARE(setUpRuns(folder), -1);

    // The folder stays new: a working set-up on the next start still runs.
    DataConnection retry = DataConnection::addDatabase(
        QStringLiteral("local"), QStringLiteral("retry"), {folder, {}, {}, {}, 0, {}});
    QVERIFY(retry.open());
    QCOMPARE(setUpRuns(folder), 1);
}

void tst_DataConnection::clonesAndRemovesConnections()
{
    DataConnection source = DataConnection::defaultLocalConnection();
    QVERIFY(source.open());
    DataConnection clone = DataConnection::cloneConnection(source, QString());
    QVERIFY(clone.isValid());
    QVERIFY(clone.connectionName() != source.connectionName());
    QVERIFY(DataConnection::contains(clone.connectionName()));
    QVERIFY(clone.isOpen());
    QVERIFY(clone.driver() != source.driver());
    QCOMPARE(clone.type(), source.type());
    // One for the source and one for the clone: they share neither the driver object nor its
    // database connection.
    QCOMPARE(driverConnections().size(), 2);

    const DataConnection named = DataConnection::cloneConnection(source, QStringLiteral("worker"));
    QCOMPARE(named.connectionName(), QStringLiteral("worker"));

    // The name is kept before the removal, because that also closes the connection behind this
    // clone object, as the last check shows.
    const QString cloneName = clone.connectionName();
    DataConnection::removeDatabase(cloneName);
    QVERIFY(!DataConnection::contains(cloneName));
    // Asking to open on demand does not bring a removed connection back; the result is an invalid
    // one.
    QVERIFY(!DataConnection::database(cloneName, true).isValid());
    QVERIFY(!clone.isOpen());
}

void tst_DataConnection::borrowsADriverWithoutOwningIt()
{
    DataConnection owner = DataConnection::defaultLocalConnection();
    QVERIFY(owner.open());
    kr::TransportDriver *driver = owner.driver();
    kr::DataObject stored(QStringLiteral("client"));
    stored.setIdValue(QStringLiteral("c1"));
    stored.setFieldData(QStringLiteral("surname"), QStringLiteral("Stone"));
    QVERIFY(owner.saveObject(&stored));
    {
        DataConnection borrowed = DataConnection::database(driver, true);
        QVERIFY(borrowed.isValid());
        QCOMPARE(borrowed.driver(), driver);
        QVERIFY(borrowed.isOpen());
        QVERIFY(borrowed.open());
        QVERIFY(!DataConnection::contains(borrowed.connectionName()));
        // An object read through the borrowed driver, and a failed read with its reason.
        kr::DataObject loaded(QStringLiteral("client"));
        // A planted field that the stored object lacks: a successful load must replace the old
        // content instead of merging into it.
        loaded.setFieldData(QStringLiteral("stale"), 1);
        QString error;
        QVERIFY(loaded.load(QStringLiteral("c1"), &error, borrowed));
        QCOMPARE(loaded.fieldData(QStringLiteral("surname")).toString(), QStringLiteral("Stone"));
        QVERIFY(!loaded.containsField(QStringLiteral("stale")));
        QVERIFY(loaded.changedFields().isEmpty());
        // A failed load reports its reason and leaves the object as it was, so the surname loaded
        // before is still there.
        QVERIFY(!loaded.load(QStringLiteral("nobody"), &error, borrowed));
        QCOMPARE(error, QStringLiteral("Данные не найдены!"));
        QCOMPARE(loaded.fieldData(QStringLiteral("surname")).toString(), QStringLiteral("Stone"));
        borrowed.close();
        QVERIFY(driver->isOpen());
    }
    // Gone without closing or deleting the owner's driver.
    QCOMPARE(owner.driver(), driver);
    QVERIFY(owner.isOpen());
    owner.close();
    // For a driver pointer, true demands that the driver is already open and gives an invalid
    // connection otherwise. This differs from the lookup by name, where true opens it.
    QVERIFY(!DataConnection::database(driver, true).isValid());
    QVERIFY(DataConnection::database(driver, false).isValid());
    QVERIFY(
        !DataConnection::database(static_cast<kr::TransportDriver *>(nullptr), false).isValid());
}

void tst_DataConnection::registersSessions()
{
    DataConnection connection = DataConnection::defaultLocalConnection();
    QVERIFY(connection.open());
    // A refused login does not spoil the connection: the next attempt on the same object succeeds.
    QVERIFY(!connection.registerSession(QStringLiteral("admin"), QStringLiteral("wrong")));
    QCOMPARE(connection.lastError().text(), QStringLiteral("wrong login or password"));
    QVERIFY(connection.registerSession(QStringLiteral("admin"), QStringLiteral("secret")));
    QCOMPARE(connection.session().login(), QStringLiteral("admin"));
    QVERIFY(connection.session().isValid());
}

void tst_DataConnection::reportsMissingDriver()
{
    // An unknown type is accepted here; the missing driver comes to light at open().
    DataConnection connection =
        DataConnection::addDatabase(QStringLiteral("pgsql"), QStringLiteral("central"));
    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression(QStringLiteral("no transport driver \"pgsql\"")));
    QVERIFY(!connection.open());
    QVERIFY(connection.lastError().text().contains(QLatin1String("\"pgsql\"")));
    QVERIFY(!connection.isOpen());
    // A default-constructed connection has no driver at all, and its calls answer false instead of
    // crashing.
    QVERIFY(!DataConnection().open());
    QVERIFY(!DataConnection().fullRestoreClassScheme(true));
}

void tst_DataConnection::globalQueryMutexIsOneRecursiveLock()
{
    QRecursiveMutex &mutex = DataConnection::globalQueryMutex();
    QCOMPARE(&mutex, &DataConnection::globalQueryMutex());
    mutex.lock();
    mutex.lock(); // recursive: the same thread takes it again
    // Starts as true, so a false below can only come from the other thread's attempt.
    bool otherGotIt = true;
    // Tried from another thread, because this one would get a recursive lock again. join() ends
    // the thread before otherGotIt is read, so the plain bool needs no guard.
    std::thread([&] { otherGotIt = DataConnection::globalQueryMutex().tryLock(); }).join();
    QVERIFY(!otherGotIt);
    mutex.unlock();
    // Two locks and one unlock leave the mutex held once, so the other thread is still refused.
    std::thread([&] { otherGotIt = DataConnection::globalQueryMutex().tryLock(); }).join();
    QVERIFY(!otherGotIt);
    mutex.unlock();
    // The second unlock has freed the mutex. The thread that now takes it must also release it,
    // since a lock belongs to the thread that took it.
    std::thread([&] {
        otherGotIt = DataConnection::globalQueryMutex().tryLock();
        if (otherGotIt)
            DataConnection::globalQueryMutex().unlock();
    }).join();
    QVERIFY(otherGotIt);
}

TARN_TEST_GUILESS_MAIN(tst_DataConnection)
#include "tst_dataconnection.moc"
