// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// Refresh of a local table from a remote connection: a second local folder opened by the
// framework's "local" driver, read through the query executor; the table cache kept locally.
#include "objectsfixture.h"
#include "sqlitetransport/sqlitetransportdriver.h"
#include "testmodel.h"

#include <krcore/dataconnection.h>
#include <krcore/dbstructcollection.h>
#include <krcore/kodbstruct.h>
#include <krcore/pluginscollection.h>

#include <support/testclasses.h>
#include <support/testpaths.h>

#include <QDateTime>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

using ObjectsFixture::exec;
using ObjectsFixture::scalar;

// Copies rows from one SQLite folder into another through the driver's refresh and checks which
// rows arrive and what is remembered. Tests write remote rows with m_remote, and updateObject() on
// m_driver reads the same folder over m_connection. The time kept in the local cache table decides
// which rows a later refresh takes, so a test that needs another time changes it between two
// refreshes. init() builds both sides anew for each test, and cleanup() releases the connection
// before the drivers and the drivers before their folders.
static const char tagA[] = "0a000000-0000-4000-8000-00000000000a";
// Fixed ids let a second remoteRow() call hit the same row, and A sorts before B.
static const char tagB[] = "0b000000-0000-4000-8000-00000000000b";

class TestSqliteRefresh : public QObject
{
    Q_OBJECT

private:
    // Looked up by name in the installed model, so initTestCase() has to have run; the tests do
    // not delete the pointer.
    kr::KoDbStruct *tag() { return kr::DbStructCollection::init(QStringLiteral("tag")); }

    // Writes a remote row, and a second call with the same id acts as a remote edit, since INSERT
    // OR REPLACE puts a whole new row in place of the old one. The texts go between single quotes
    // as they are, so they must not contain one.
    bool remoteRow(const char *id, const QString &label, const QString &changed)
    {
        QString error;
        const bool ok = exec(*m_remote,
                             QStringLiteral("INSERT OR REPLACE INTO public_tag_real (id, label, "
                                            "date_time_mod) VALUES ('%1', '%2', '%3')")
                                 .arg(QLatin1String(id), label, changed),
                             &error);
        // The message is logged here and the result returned, because a QVERIFY inside a helper
        // would only leave the helper and let the test run on.
        if (!ok)
            qWarning() << error;
        return ok;
    }

    QString localLabel(const char *id)
    {
        return scalar(*m_driver, QStringLiteral("SELECT label FROM public_tag_real WHERE id='%1'")
                                     .arg(QLatin1String(id)))
            .toString();
    }

    int localRows()
    {
        return scalar(*m_driver, QStringLiteral("SELECT count(*) FROM public_tag_real")).toInt();
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_config.isValid());
        TestModel::install(m_config.filePath(QStringLiteral("model.json")),
                           ObjectsFixture::entities());
        // Has to be set before init() asks for the driver named "local".
        kr::PluginsCollection::setPluginsPath(TestSupport::buildPath(TRANSPORT_PLUGIN_DIR));
    }

    void init()
    {
        QString error;
        m_folder = std::make_unique<ObjectsFixture::Folder>();
        m_driver = std::make_unique<kr::SqliteTransportDriver>();
        QVERIFY2(m_folder->open(m_driver.get(), &error), qPrintable(error));
        // The key on object_name allows one row per entity. date_update is a text column, but the
        // tests read and write it as milliseconds since the epoch.
        QVERIFY2(exec(*m_driver,
                      QStringLiteral("CREATE TABLE cache (object_name text PRIMARY KEY, "
                                     "date_update text, date_load text)"),
                      &error),
                 qPrintable(error));
        m_remoteFolder = std::make_unique<ObjectsFixture::Folder>();
        m_remote = std::make_unique<kr::SqliteTransportDriver>();
        QVERIFY2(m_remoteFolder->open(m_remote.get(), &error), qPrintable(error));
        kr::DataConnection::Parameters parameters;
        // The same folder that m_remote has open, so rows written through the one are read through
        // the other.
        parameters.database = m_remoteFolder->path();
        m_connection = kr::DataConnection::addDatabase(QStringLiteral("local"),
                                                       QStringLiteral("remote"), parameters);
        QVERIFY2(m_connection.open(), qPrintable(m_connection.lastError().text()));
    }

    void cleanup()
    {
        // Lets go of the test's own handle before the connection is removed by name.
        m_connection = kr::DataConnection();
        kr::DataConnection::removeDatabase(QStringLiteral("remote"));
        // Both drivers are released before the folders they have open.
        m_remote.reset();
        m_driver.reset();
        m_remoteFolder.reset();
        m_folder.reset();
    }

    // With nothing cached the refresh takes the rows whatever their age: both were changed in 2020
    // and both arrive.
    void firstRefreshCopiesEveryRow()
    {
        QVERIFY(remoteRow(tagA, QStringLiteral("a"), QStringLiteral("2020-01-01T10:00:00.000")));
        QVERIFY(remoteRow(tagB, QStringLiteral("b"), QStringLiteral("2020-01-01T10:00:00.000")));
        // Taken before the refresh, so the time it caches cannot be smaller.
        const qint64 before = QDateTime::currentMSecsSinceEpoch();
        QVERIFY2(m_driver->updateObject(tag(), m_connection),
                 qPrintable(m_driver->lastError().toString()));
        QCOMPARE(localRows(), 2);
        QCOMPARE(localLabel(tagA), QStringLiteral("a"));
        QCOMPARE(localLabel(tagB), QStringLiteral("b"));
        // Stored in the form of the driver's own saves (ISO times), as the remote side holds it.
        const QString times = QStringLiteral("SELECT group_concat(id || ' ' || date_time_mod) FROM "
                                             "(SELECT * FROM public_tag_real ORDER BY id)");
        QCOMPARE(scalar(*m_driver, times).toString(), scalar(*m_remote, times).toString());
        const qint64 cached =
            scalar(*m_driver,
                   QStringLiteral("SELECT date_update FROM cache WHERE object_name='tag'"))
                .toLongLong();
        QVERIFY(cached >= before);
    }

    void laterRefreshTakesRowsChangedSinceTheCachedTime()
    {
        // Both rows are present locally; the last refresh is cached at the start of 2024.
        QVERIFY(remoteRow(tagA, QStringLiteral("a"), QStringLiteral("2020-01-01T10:00:00.000")));
        QVERIFY(remoteRow(tagB, QStringLiteral("b"), QStringLiteral("2020-01-01T10:00:00.000")));
        QVERIFY(m_driver->updateObject(tag(), m_connection));
        // Lies between the two changes below: June 2023 is before it and June 2024 after it.
        const QDateTime cachedAt(QDate(2024, 1, 1), QTime(0, 0));
        // Needs no WHERE, because tag is the only entity refreshed and so the only row in the
        // cache.
        QVERIFY(exec(
            *m_driver,
            QStringLiteral("UPDATE cache SET date_update='%1'").arg(cachedAt.toMSecsSinceEpoch())));
        // A changed after that time, B changed before it (its change was already taken).
        QVERIFY(remoteRow(tagA, QStringLiteral("a2"), QStringLiteral("2024-06-01T10:00:00.000")));
        // This change is older than the cached time, so the refresh must pass over it and the
        // local label stays b, although the remote one is now b2.
        QVERIFY(remoteRow(tagB, QStringLiteral("b2"), QStringLiteral("2023-06-01T10:00:00.000")));
        QVERIFY2(m_driver->updateObject(tag(), m_connection),
                 qPrintable(m_driver->lastError().toString()));
        QCOMPARE(localLabel(tagA), QStringLiteral("a2"));
        QCOMPARE(localLabel(tagB), QStringLiteral("b"));
        // The changed row replaces its local copy; a plain insert would have failed on the id or
        // left three rows.
        QCOMPARE(localRows(), 2);
        // The refresh also moves the cached time forward, so the next one starts from here and not
        // from 2024 again.
        QVERIFY(scalar(*m_driver, QStringLiteral("SELECT date_update FROM cache")).toLongLong() >
                cachedAt.toMSecsSinceEpoch());
    }

    // A list of rows is stored as a whole or not at all. The bad row stands in the middle, so both
    // a row written before it and one still to come are covered.
    void failureInTheMiddleLeavesTheTable()
    {
        QVERIFY(remoteRow(tagA, QStringLiteral("a"), QStringLiteral("2020-01-01T10:00:00.000")));
        // Brings in the row that the failing list then tries to change.
        QVERIFY(m_driver->updateObject(tag(), m_connection));
        const QString third = QUuid::createUuid().toString(QUuid::WithoutBraces);
        // The second row breaks the label's NOT NULL: neither the first nor the third stays.
        const QList<QMap<QString, QVariant>> rows{
            {{QStringLiteral("id"), QLatin1String(tagA)},
             {QStringLiteral("label"), QStringLiteral("changed")}},
            {{QStringLiteral("id"), QLatin1String(tagB)}},
            {{QStringLiteral("id"), third}, {QStringLiteral("label"), QStringLiteral("c")}}};
        QVERIFY(!m_driver->arrayObjectInsert(rows, tag()));
        QVERIFY(m_driver->lastError().isValid());
        // One row means that the third was not added, and the label checked next shows that the
        // change to the first was undone.
        QCOMPARE(localRows(), 1);
        QCOMPARE(localLabel(tagA), QStringLiteral("a"));
        // The driver is left outside a transaction: the next insert works on its own.
        QVERIFY(m_driver->arrayObjectInsert(rows.mid(2), tag()));
        // rows.mid(2) holds just the third row, so the count goes from 1 to 2.
        QCOMPARE(localRows(), 2);
    }

    void failedRefreshLeavesTheCache()
    {
        QVERIFY(remoteRow(tagA, QStringLiteral("a"), QStringLiteral("2020-01-01T10:00:00.000")));
        // Default-constructed and never opened, so reading from it fails.
        kr::DataConnection closed;
        QVERIFY(!m_driver->updateObject(tag(), closed));
        // A cached time after a failure would make the next refresh skip rows that never arrived,
        // so no cache row may be written.
        QCOMPARE(scalar(*m_driver, QStringLiteral("SELECT count(*) FROM cache")).toInt(), 0);
        QCOMPARE(localRows(), 0);
    }

    // An empty list is a success and not an error, and the table stays as it was.
    void emptyListCommitsNothing()
    {
        QVERIFY(m_driver->arrayObjectInsert({}, tag()));
        QCOMPARE(localRows(), 0);
    }

private:
    // Members are destroyed in reverse order, so the connection, declared last, goes first and
    // this directory with the model goes last.
    QTemporaryDir m_config;
    std::unique_ptr<ObjectsFixture::Folder> m_folder;
    std::unique_ptr<ObjectsFixture::Folder> m_remoteFolder;
    std::unique_ptr<kr::SqliteTransportDriver> m_driver;
    std::unique_ptr<kr::SqliteTransportDriver> m_remote;
    kr::DataConnection m_connection;
};

TARN_TEST_GUILESS_MAIN(TestSqliteRefresh)
#include "tst_sqliterefresh.moc"
