// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// A record of the local copy read the way the decision service reads it: loaded from the
// central database by the local database's loader, then filled by id through the local
// driver alone; an object saved and deleted through the default connection is logged.
#include <localdbsupport/centraltestdatabase.h>
#include <localdbsupport/localtestdatabase.h>

#include <tarnlocaldatabase/exchangelocalinfo.h>
#include <tarnlocaldatabase/tarnlocaldatabasemanagersettings.h>
#include <tarnlocaldatabase/tarnlocaldatasaver.h>
#include <tarnlocaldatabase/tarnremotedataloader.h>

#include <tarncore/tarncamera.h>

#include <krcore/configinfo.h>
#include <krcore/dataconnection.h>
#include <krcore/dataobject.h>

#include <support/testclasses.h>

#include <QLoggingCategory>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

#include <memory>

// Follows camera records through the local copy in both directions. One test inserts a row in the
// central database, has the loader and saver bring it over, and reads it back by id; the other
// saves and deletes an object, checking the local table after each step and then the log database.
// Both rely on initTestCase, which opens the local database and obtains the exchange plan before
// it creates the central one.
class TestLocalObjectRoad : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        TARN_REQUIRE_POSTGRES(m_server);
        QVERIFY(m_config.isValid());
        // Silences debug and info output of the categories under tarn.localdatabase; warnings
        // still show.
        QLoggingCategory::setFilterRules(QStringLiteral("tarn.localdatabase.*.debug=false\n"
                                                        "tarn.localdatabase.*.info=false"));
        // Gives back a connection name, empty on failure, and hands out the plan that the loader
        // and saver later share.
        m_local = LocalDbTest::openLocalTestDatabase(m_config.path(), &m_plan);
        QVERIFY(!m_local.isEmpty());
        m_central = std::make_unique<LocalDbTest::CentralTestDatabase>();
        QString error;
        QVERIFY2(m_central->create(m_server, &error), qPrintable(error));
        m_central->useAsFrameworkCentralDatabase();
    }

    void cleanupTestCase()
    {
        // Qt runs this method even when initTestCase failed, and reset() on a pointer that was
        // never filled does nothing.
        m_central.reset();
        QSqlDatabase::removeDatabase(m_local);
        kr::DataConnection::removeDatabase(
            kr::DataConnection::defaultConnection().connectionName());
    }

    void centralRowIsFilledThroughTheDriver()
    {
        const QUuid id = QUuid::createUuid();
        QString error;
        // The doubled quote is SQL escaping, so the stored name has a single one. Together with
        // the Cyrillic letters it shows that the text survives the whole way to the local copy.
        QVERIFY2(
            m_central->exec(QStringLiteral("INSERT INTO services.cameras(id, name, camera_code) "
                                           "VALUES ('%1', 'Вход O''Brien', 'c1')")
                                .arg(id.toString(QUuid::WithoutBraces)),
                            &error),
            qPrintable(error));
        auto settings = std::make_shared<TarnLocalDatabaseManagerSettings>();
        auto saver = std::make_shared<TarnLocalDataSaver>();
        saver->setExchangeInfo(m_plan);
        saver->setServiceSettings(settings);
        // Loader and saver get the same plan and settings, and all of them are set before
        // preloadData starts the transfer.
        TarnRemoteDataLoader loader;
        loader.setExchangeInfo(m_plan);
        loader.setServiceSettings(settings);
        loader.setDataSaver(saver);
        QVERIFY(loader.preloadData({QStringLiteral("cameras")}));

        TarnCamera camera;
        QVERIFY(camera.fillById(id, QString()));
        QCOMPARE(camera.name(), QStringLiteral("Вход O'Brien"));
        QCOMPARE(camera.cameraCode(), QStringLiteral("c1"));
        // What the local copy does not hold is not found another way.
        TarnCamera missing;
        QVERIFY(!missing.fillById(QUuid::createUuid(), QString()));
    }

    void savedAndDeletedObjectIsLogged()
    {
        kr::DataConnection connection = kr::DataConnection::defaultConnection();
        kr::DataObject camera(QStringLiteral("cameras"));
        camera.setFieldData(QStringLiteral("name"), QStringLiteral("Выход"));
        QVERIFY2(connection.saveObject(&camera, true), qPrintable(connection.lastError().text()));
        // The object was given no id, so it is read after saving. Kept as text, it lets the log
        // query below work independently of what the object holds after deletion.
        const QString id = camera.idValue().toUuid().toString(QUuid::WithoutBraces);
        // Looks at the table itself instead of going through the object layer, so the save and the
        // delete are each confirmed by the row's presence or absence.
        QVERIFY(LocalDbTest::hasLocalRow(m_local, QStringLiteral("services_cameras_real"),
                                         camera.idValue().toUuid()));
        QVERIFY2(connection.delObject(&camera), qPrintable(connection.lastError().text()));
        QVERIFY(!LocalDbTest::hasLocalRow(m_local, QStringLiteral("services_cameras_real"),
                                          camera.idValue().toUuid()));

        const QString name = QStringLiteral("road logs");
        {
            // The inner block destroys the query and the database handle before removeDatabase,
            // which otherwise warns that the connection is still in use.
            QSqlDatabase logs = QSqlDatabase::addDatabase(QStringLiteral("SQLITEXT"), name);
            logs.setDatabaseName(kr::config::Info::localdbPath() + QLatin1String("/logs.db"));
            QVERIFY(logs.open());
            QSqlQuery query(logs);
            QVERIFY(query.exec(QStringLiteral("SELECT object_name, object_value FROM base_logs "
                                              "WHERE object_id = '%1'")
                                   .arg(id)));
            // Just the first matching row is read and the query sets no order, so the checks do
            // not say whether the save or the delete wrote it.
            QVERIFY(query.next());
            QCOMPARE(query.value(0).toString(), QStringLiteral("cameras"));
            // A contains check leaves the rest of the logged value's format open.
            QVERIFY(query.value(1).toString().contains(QStringLiteral("Выход")));
        }
        QSqlDatabase::removeDatabase(name);
    }

private:
    // Members are destroyed in reverse order, so the directory, declared first, is deleted after
    // the others are gone.
    QTemporaryDir m_config;
    TestSupport::PostgresAddress m_server;
    QString m_local;
    std::shared_ptr<ExchangeLocalInfo> m_plan;
    // Held by pointer because it is created only once the local database is open.
    std::unique_ptr<LocalDbTest::CentralTestDatabase> m_central;
};

TARN_TEST_GUILESS_MAIN(TestLocalObjectRoad)
#include "tst_localobjectroad.moc"
