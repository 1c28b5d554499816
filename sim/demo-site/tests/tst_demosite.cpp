// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// The demo tool as a site's operator runs it: a child process writing into a folder. The
// folder is then opened as the decision service opens it: the framework on its data folder,
// the local database manager reading the service's row by the identity in config.ini, the
// decision caches filled from the local copy, and the access rule and the card search on them.
#include <decisioncaches.h>
#include <demoserviceconfig.h>
#include <demositeids.h>
#include <demositesupremarows.h>
#include <localdbsupport/localtestdatabase.h>
#include <support/childprocess.h>
#include <support/testpaths.h>

#include <tarnlocaldatabase/tarnlocaldatabasemanager.h>

#include <tarnbaseservice/tarnbasedaemonsettings.h>

#include <tarnapihandler/tarncacheclientfindersource.h>
#include <tarnapihandler/tarnclientfinder.h>

#include <fakecontroller/fakecheckpointcontroller.h>
#include <tarncheckpointcontroller/tarncheckpointcontroller.h>
#include <tarncore/tarncontrollers.h>

#include <tarnorvocontrollers/tarngpiodevicecontroller.h>
#include <tarnorvocontrollers/tarnorvo5controllersettings.h>

#include <krcore/pluginscollection.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QSettings>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using namespace DemoSiteIds;

static QString serialPortOf(const QJsonObject &controllerConfig)
{
    return controllerConfig.value(QStringLiteral("connection"))
        .toObject()
        .value(QStringLiteral("serial_port"))
        .toString();
}

class TestDemoSite : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void refusesBadArguments_data();
    void refusesBadArguments();
    void configKeepsTheServiceOnLoopbackBehindTheGate();
    void serviceRowIsFoundByTheConfigIdentity();
    void controllerRecordNamesTheBusAndType();
    void boardRecordReadsBackAsBoardSettings();
    void accessRuleOnTheSite_data();
    void accessRuleOnTheSite();
    void cardSearchFindsTheOwner_data();
    void cardSearchFindsTheOwner();
    void passageThroughATestPluginsController_data();
    void passageThroughATestPluginsController();
    void secondRunKeepsTheSite();

private:
    TestSupport::ProcessResult runTool(const QStringList &arguments) const;
    QString configPath() const { return m_folder.filePath(QStringLiteral("config.ini")); }
    QString serialPort() const { return m_folder.filePath(QStringLiteral("osdp-bus")); }
    QString cardFifo() const { return m_folder.filePath(QStringLiteral("cards.fifo")); }
    QString boardReaderPort() const { return m_folder.filePath(QStringLiteral("board-pty")); }
    QString gpioTool() const { return m_folder.filePath(QStringLiteral("gpio")); }
    void linkPlugins();

    QTemporaryDir m_folder;
    QTemporaryDir m_plugins;
    QString m_connection;
    std::unique_ptr<TarnLocalDatabaseManager> m_manager;
};

TestSupport::ProcessResult TestDemoSite::runTool(const QStringList &arguments) const
{
    // A fresh local database is made and checked under the sanitizers: give it time.
    return TestSupport::runProcess(TestSupport::buildPath(DEMO_SITE_BINARY), arguments, QString(),
                                   600000);
}

void TestDemoSite::initTestCase()
{
    QVERIFY(m_folder.isValid());
    QCOMPARE(::mkfifo(QFile::encodeName(cardFifo()).constData(), 0600), 0);
    // A controller type the real OSDP plug-in does not serve, made by the test plug-in, whose
    // controller reads its cards from the FIFO its settings name.
    const TestSupport::ProcessResult result = runTool(
        {QStringLiteral("--folder"), m_folder.path(), QStringLiteral("--serial-port"), serialPort(),
         QStringLiteral("--controller-type"), QStringLiteral("PlateGateController"),
         QStringLiteral("--controller-setting"), QStringLiteral("fifo=") + cardFifo(),
         QStringLiteral("--board-reader-port"), boardReaderPort(), QStringLiteral("--gpio-tool"),
         gpioTool(), QStringLiteral("--board-sensor-interval"), QStringLiteral("250")});
    QVERIFY2(result.finished && result.exitStatus == QProcess::NormalExit && result.exitCode == 0,
             result.standardError.constData());
    QVERIFY2(result.standardOutput.contains("site written: " + QFile::encodeName(m_folder.path())),
             result.standardOutput.constData());

    m_connection = LocalDbTest::openLocalTestDatabase(m_folder.filePath(QStringLiteral("data")));
    QVERIFY(!m_connection.isEmpty());
    m_manager = std::make_unique<TarnLocalDatabaseManager>();
    const QSettings ini(configPath(), QSettings::IniFormat);
    m_manager->setServiceUuid(
        QUuid::fromString(ini.value(QStringLiteral("service/service_uuid")).toString()));
    m_manager->setApiKey(
        QUuid::fromString(ini.value(QStringLiteral("service/api_key")).toString()));
    m_manager->loadLocalConfigJson(m_connection);
    auto *caches = TarnEntityDataCacheCollection::globalInstance();
    appendDecisionCaches(caches);
    caches->refreshAllData(true);
    QTRY_VERIFY_WITH_TIMEOUT(caches->isAllFilled(), 60000);
    linkPlugins();
    // The passage controller's finder searches the entity caches.
    QVERIFY(TarnClientFinder::instance());
    TarnClientFinder::instance()->fill();
}

// The transport plug-in and the test controller plug-ins in one plug-ins folder, as a site's
// folder holds the transport and the controller plug-ins.
void TestDemoSite::linkPlugins()
{
    QVERIFY(m_plugins.isValid());
    qputenv("TARN_FAKE_CONTROLLER_TYPES", "PlateGateController");
    // The transport alone of the build's plug-ins: the real controller plug-ins sit beside it.
    const QFileInfo transport(TestSupport::buildPath(TRANSPORT_PLUGIN_FILE));
    QVERIFY(QFile::link(transport.absoluteFilePath(), m_plugins.filePath(transport.fileName())));
    const QDir testPlugins(TestSupport::buildPath(CONTROLLER_TEST_PLUGIN_DIR));
    for (const QString &file : testPlugins.entryList(QDir::Files))
        QVERIFY(QFile::link(testPlugins.absoluteFilePath(file), m_plugins.filePath(file)));
    kr::PluginsCollection::setPluginsPath(m_plugins.path());
    kr::PluginsCollection::instance()->reload();
}

void TestDemoSite::cleanupTestCase()
{
    m_manager.reset();
    if (!m_connection.isEmpty())
        QSqlDatabase::removeDatabase(m_connection);
}

void TestDemoSite::refusesBadArguments_data()
{
    QTest::addColumn<QStringList>("arguments");
    const QString bus = QStringLiteral("/dev/null");
    QTest::newRow("no serial port") << QStringList{};
    QTest::newRow("unknown controller type")
        << QStringList{QStringLiteral("--serial-port"), bus, QStringLiteral("--controller-type"),
                       QStringLiteral("NoSuchController")};
    QTest::newRow("setting the bus")
        << QStringList{QStringLiteral("--serial-port"), bus, QStringLiteral("--controller-setting"),
                       QStringLiteral("connection=x")};
    QTest::newRow("setting without a value")
        << QStringList{QStringLiteral("--serial-port"), bus, QStringLiteral("--controller-setting"),
                       QStringLiteral("fifo")};
    QTest::newRow("baud rate not a number") << QStringList{
        QStringLiteral("--serial-port"), bus, QStringLiteral("--baud"), QStringLiteral("fast")};
    // The service would look the tool up from wherever it was started.
    QTest::newRow("relative gpio tool")
        << QStringList{QStringLiteral("--serial-port"), bus, QStringLiteral("--gpio-tool"),
                       QStringLiteral("gpio")};
    QTest::newRow("sensor interval not positive")
        << QStringList{QStringLiteral("--serial-port"), bus,
                       QStringLiteral("--board-sensor-interval"), QStringLiteral("0")};
    QTest::newRow("site index past the last")
        << QStringList{QStringLiteral("--serial-port"), bus, QStringLiteral("--site-index"),
                       QStringLiteral("10000")};
    QTest::newRow("negative site index") << QStringList{
        QStringLiteral("--serial-port"), bus, QStringLiteral("--site-index"), QStringLiteral("-1")};
    // The password would stand in the process list and the printed address.
    QTest::newRow("central address with a password")
        << QStringList{QStringLiteral("--serial-port"), bus, QStringLiteral("--central"),
                       QStringLiteral("postgresql://tarn:s3cret@127.0.0.1:5432/central")};
    QTest::newRow("central address without a database")
        << QStringList{QStringLiteral("--serial-port"), bus, QStringLiteral("--central"),
                       QStringLiteral("postgresql://tarn@127.0.0.1:5432")};
    QTest::newRow("central address in another form")
        << QStringList{QStringLiteral("--serial-port"), bus, QStringLiteral("--central"),
                       QStringLiteral("host=127.0.0.1 dbname=central")};
}

void TestDemoSite::refusesBadArguments()
{
    QFETCH(QStringList, arguments);
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const TestSupport::ProcessResult result =
        runTool(QStringList{QStringLiteral("--folder"), folder.path()} + arguments);
    QVERIFY(result.finished);
    QCOMPARE(result.exitCode, 2);
    QVERIFY(!QFile::exists(folder.filePath(QStringLiteral("config.ini"))));
    QVERIFY(!result.standardError.contains("s3cret"));
}

// The service reads the file as its frame does.
void TestDemoSite::configKeepsTheServiceOnLoopbackBehindTheGate()
{
    QCOMPARE(QFile::permissions(configPath()) & (QFileDevice::ReadGroup | QFileDevice::ReadOther),
             QFileDevice::Permissions());
    const QString application = QCoreApplication::applicationName();
    QCoreApplication::setApplicationName(QStringLiteral("TarnDecisionServer"));
    TarnBaseDaemonSettings settings;
    const bool read = settings.fillFromConfigIni(m_folder.path());
    QCoreApplication::setApplicationName(application);
    QVERIFY(read);
    QVERIFY(settings.requireRegisteredCaller());
    QCOMPARE(settings.webSocketHost(), QHostAddress(QHostAddress::LocalHost));
    QVERIFY(settings.httpPort() > 0);
    QVERIFY(settings.webSocketPort() > 0);
    QVERIFY(settings.httpPort() != settings.webSocketPort());
    // The service binds them later: none of the range any outgoing connection may take meanwhile.
    QFile range(QStringLiteral("/proc/sys/net/ipv4/ip_local_port_range"));
    QVERIFY(range.open(QIODevice::ReadOnly));
    const int ephemeral = range.readAll().simplified().split(' ').value(0).toInt();
    if (ephemeral > 1024) {
        QVERIFY(settings.httpPort() < ephemeral);
        QVERIFY(settings.webSocketPort() < ephemeral);
    }
    QCOMPARE(settings.configFolderPath(), m_folder.filePath(QStringLiteral("data")));

    // The HTTP listener resolves its own host.
    const QSettings ini(configPath(), QSettings::IniFormat);
    QCOMPARE(ini.value(QStringLiteral("HttpTarnDecisionServer/host")).toString(),
             QStringLiteral("127.0.0.1"));
    QVERIFY(!ini.contains(QStringLiteral("database_pgsql/password")));
}

// The manager was given the identity of config.ini at the start.
void TestDemoSite::serviceRowIsFoundByTheConfigIdentity()
{
    QVERIFY(m_manager->loadLocalConfigJson(m_connection));
    QCOMPARE(m_manager->serviceId(), servicesRow);
    QCOMPARE(m_manager->checkPointDeviceIdList(),
             (QVariantList{entrance1, exit1, entrance2, exit2, entrance3,
                           DemoSiteSupremaRows::entrance}));
    QCOMPARE(m_manager->buildingIdList(), QVariantList{building});
}

void TestDemoSite::controllerRecordNamesTheBusAndType()
{
    const auto record = TarnControllersCache::globalInstance()->controllerById(controller);
    QVERIFY(record);
    QCOMPARE(record->controllerTypeId(), Tarn::PlateGateControllerType);
    const QJsonObject config = record->config();
    QCOMPARE(serialPortOf(config), serialPort());
    // Every reader of the check points is a peripheral of the bus.
    QStringList readers;
    const QJsonArray peripherals =
        config.value(QStringLiteral("complete_device_settings")).toArray();
    for (const QJsonValue &peripheral : peripherals)
        readers.append(peripheral.toObject().value(QStringLiteral("reader_device_id")).toString());
    for (const QUuid &reader : {entranceReader1, exitReader1, entranceReader2, exitReader2}) {
        QVERIFY(TarnDevicesCache::globalInstance()->deviceById(reader));
        QVERIFY(readers.contains(reader.toString(QUuid::WithoutBraces)));
    }
}

// The board's record as its controller reads it: the reader on its pty opens the relay of
// check point 3 and waits for its pass sensor; the service runs the gpio tool named.
void TestDemoSite::boardRecordReadsBackAsBoardSettings()
{
    const auto record = TarnControllersCache::globalInstance()->controllerById(boardController);
    QVERIFY(record);
    QCOMPARE(record->controllerTypeId(), Tarn::Orvo5ControllerType);
    TarnOrvo5ControllerSettings settings(record->config());
    settings.updateHashes();
    const auto readers = settings.serialPortReadersSettings();
    QCOMPARE(readers->serialPortName(), boardReaderPort());
    const auto reader = readers->cardReaderNumberHash().value(boardReaderNumber);
    QVERIFY(reader);
    QVERIFY(reader->isUsed());
    QCOMPARE(reader->deviceId(), boardReader);
    QCOMPARE(reader->gpioDeviceNumber(), 0);
    QVERIFY(settings.relaySettingsHash().contains(lock3));
    const auto sensor = settings.allSensorsSettingsHash().value(passSensor3);
    QVERIFY(sensor);
    QCOMPARE(sensor->sensorType(), Tarn::PassSensorDevice);
    QCOMPARE(sensor->checkSensorInterval(), 250);
    for (const QUuid &id : {boardReader, lock3, passSensor3}) {
        const auto device = TarnDevicesCache::globalInstance()->deviceById(id);
        QVERIFY(device);
        QCOMPARE(device->controllerId(), boardController);
    }

    // The file the service's settings reader is based on once it has started.
    const QSettings ini(m_folder.filePath(QStringLiteral("data/config.ini")), QSettings::IniFormat);
    QCOMPARE(ini.value(QStringLiteral("gpio/tool")).toString(), gpioTool());
    // Room for a stand-in started on a loaded machine; the defaults stay the board's.
    for (const char *key : {"gpio/start_timeout_ms", "gpio/finish_timeout_ms"}) {
        const int ms = ini.value(QLatin1String(key)).toInt();
        QVERIFY2(ms > TarnGpioDeviceController::startTimeoutMs, key);
        QCOMPARE(ms, DemoServiceConfig::gpioToolTimeoutMs);
    }
}

void TestDemoSite::accessRuleOnTheSite_data()
{
    QTest::addColumn<QUuid>("client");
    QTest::addColumn<QUuid>("card");
    QTest::addColumn<QUuid>("checkPoint");
    QTest::addColumn<int>("hour");
    QTest::addColumn<int>("eventType");
    const int allowed = Tarn::NoCheckPointEvent;
    QTest::newRow("client 1, point 1, night") << client1 << card1 << checkPoint1 << 23 << allowed;
    QTest::newRow("client 1, point 2, noon") << client1 << card1 << checkPoint2 << 12 << allowed;
    QTest::newRow("client 2, point 1, noon") << client2 << card2 << checkPoint1 << 12 << allowed;
    QTest::newRow("client 2, point 1, before the schedule")
        << client2 << card2 << checkPoint1 << scheduleBeginHour - 1
        << int(Tarn::OutOfScheduleEvent);
    QTest::newRow("client 2, point 1, night")
        << client2 << card2 << checkPoint1 << 23 << int(Tarn::OutOfScheduleEvent);
    QTest::newRow("client 2, point 2")
        << client2 << card2 << checkPoint2 << 12 << int(Tarn::AccessDeniedEvent);
    QTest::newRow("blocked client")
        << client3 << card3 << checkPoint1 << 12 << int(Tarn::ClientBlockedEvent);
    QTest::newRow("client 1's board card, point 3")
        << client1 << card4 << checkPoint3 << 12 << allowed;
    QTest::newRow("client 2, point 3")
        << client2 << card2 << checkPoint3 << 12 << int(Tarn::AccessDeniedEvent);
    QTest::newRow("card of another client")
        << client1 << card2 << checkPoint1 << 12 << int(Tarn::IdentificationFailedEvent);
}

void TestDemoSite::accessRuleOnTheSite()
{
    QFETCH(QUuid, client);
    QFETCH(QUuid, card);
    QFETCH(QUuid, checkPoint);
    QFETCH(int, hour);
    QFETCH(int, eventType);
    const QDateTime time(QDate::currentDate(), QTime(hour, 0));
    const TarnPermissionCheckResult result =
        TarnClientPermissionsCache::globalInstance()->checkClientPermissions(
            client, Tarn::CardIdentity, card, checkPoint, QUuid(), time);
    QCOMPARE(int(result.eventType), eventType);
    QCOMPARE(result.allowed, eventType == Tarn::NoCheckPointEvent);
}

void TestDemoSite::cardSearchFindsTheOwner_data()
{
    QTest::addColumn<qint64>("number");
    QTest::addColumn<QUuid>("client");
    QTest::addColumn<QUuid>("card");
    QTest::newRow("card 1") << cardNumber1 << client1 << card1;
    QTest::newRow("card 2") << cardNumber2 << client2 << card2;
}

// The number as the passage controller hands a reader's card to the finder.
void TestDemoSite::cardSearchFindsTheOwner()
{
    QFETCH(qint64, number);
    QFETCH(QUuid, client);
    QFETCH(QUuid, card);
    TarnClientFinder finder;
    finder.setSource(std::make_shared<TarnCacheClientFinderSource>());
    QSignalSpy found(&finder, &TarnClientFinder::clientFindFinished);
    QSignalSpy notAllowed(&finder, &TarnClientFinder::allowedClientNotFounded);
    const QUuid query = QUuid::createUuid();
    QVERIFY(finder.findClient(QByteArray::number(number, 16).toUpper(), Tarn::CardIdentity, query,
                              checkPoint1, Tarn::DefaultCardType));
    QTRY_COMPARE_WITH_TIMEOUT(found.size() + notAllowed.size(), 1, 30000);
    QCOMPARE(found.size(), 1);
    const QList<QVariant> answer = found.constFirst();
    QCOMPARE(answer.at(0).toBool(), true);
    QCOMPARE(answer.at(1).toUuid(), client);
    QCOMPARE(answer.at(2).toUuid(), card);
    QCOMPARE(answer.at(4).toUuid(), query);
}

void TestDemoSite::passageThroughATestPluginsController_data()
{
    QTest::addColumn<QUuid>("reader");
    QTest::addColumn<qint64>("number");
    QTest::addColumn<QUuid>("checkPoint");
    QTest::addColumn<QUuid>("client");
    QTest::addColumn<int>("event");
    QTest::addColumn<QString>("command");
    const QString open = QStringLiteral("openPassage ");
    const QString forbid = QStringLiteral("forbiddenPassage ");
    // Check point 1 waits for its pass sensor (10), check point 2 has none (4).
    QTest::newRow("card 1, entrance 1") << entranceReader1 << cardNumber1 << checkPoint1 << client1
                                        << 10 << open + lock1.toString(QUuid::WithoutBraces);
    QTest::newRow("card 1, exit 2") << exitReader2 << cardNumber1 << checkPoint2 << client1 << 4
                                    << open + lock2.toString(QUuid::WithoutBraces);
    QTest::newRow("card 2, entrance 2")
        << entranceReader2 << cardNumber2 << checkPoint2 << client2 << int(Tarn::AccessDeniedEvent)
        << forbid + lock2.toString(QUuid::WithoutBraces);
    QTest::newRow("card 3, exit 1")
        << exitReader1 << cardNumber3 << checkPoint1 << client3 << int(Tarn::ClientBlockedEvent)
        << forbid + lock1.toString(QUuid::WithoutBraces);
}

// The site's controller record, served by a test plug-in: a card read by its controller at a
// reader of the site is decided by the site's rules and works the check point's lock.
void TestDemoSite::passageThroughATestPluginsController()
{
    QFETCH(QUuid, reader);
    QFETCH(qint64, number);
    QFETCH(QUuid, checkPoint);
    QFETCH(QUuid, client);
    QFETCH(int, event);
    QFETCH(QString, command);
    TarnCheckPointController passages;
    passages.setServiceId(servicesRow);
    QSignalSpy journal(&passages, &TarnCheckPointController::newCheckPointJournalEvent);
    QList<QUuid> devices;
    const QVariantList served = m_manager->checkPointDeviceIdList();
    for (const QVariant &id : served)
        devices.append(id.toUuid());
    passages.setCheckPointDeviceList(devices);
    auto *fake = qobject_cast<FakeCheckPointController *>(
        passages.controllerObjectsHash().value(controller).get());
    QVERIFY(fake);

    QFile fifo(cardFifo());
    QVERIFY(fifo.open(QIODevice::WriteOnly));
    fifo.write(QStringLiteral("card %1 %2\n")
                   .arg(reader.toString(QUuid::WithoutBraces))
                   .arg(number)
                   .toUtf8());
    fifo.close();
    QTRY_COMPARE_WITH_TIMEOUT(journal.size(), 2, 30000);
    const QVariantHash decided = journal.at(1).at(1).value<QVariantHash>();
    QCOMPARE(decided.value(QStringLiteral("check_point_event_type_id")).toInt(), event);
    QCOMPARE(decided.value(QStringLiteral("check_point_id")).toUuid(), checkPoint);
    QCOMPARE(decided.value(QStringLiteral("client_id")).toUuid(), client);
    QVERIFY(!fake->callTexts().isEmpty());
    QCOMPARE(fake->callTexts().constFirst(), command);
}

// A later run leaves the site alone, whatever it is asked.
void TestDemoSite::secondRunKeepsTheSite()
{
    QFile config(configPath());
    QVERIFY(config.open(QIODevice::ReadOnly));
    const QByteArray before = config.readAll();
    config.close();
    const TestSupport::ProcessResult result =
        runTool({QStringLiteral("--folder"), m_folder.path(), QStringLiteral("--serial-port"),
                 QStringLiteral("/dev/null"), QStringLiteral("--controller-type"),
                 QStringLiteral("ORVO5")});
    QVERIFY2(result.finished && result.exitCode == 0, result.standardError.constData());
    QVERIFY(result.standardOutput.contains("site kept: "));
    QVERIFY(config.open(QIODevice::ReadOnly));
    QCOMPARE(config.readAll(), before);

    const auto record = TarnControllersCache::globalInstance()->controllerById(controller);
    QVERIFY(record);
    QCOMPARE(serialPortOf(record->config()), serialPort());
    QCOMPARE(LocalDbTest::localValue(m_connection,
                                     QStringLiteral("SELECT count(*) FROM skud_client_real"))
                 .toInt(),
             3);
}

QTEST_GUILESS_MAIN(TestDemoSite)

#include "tst_demosite.moc"
