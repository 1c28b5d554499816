// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// The whole road in the real process: TarnDecisionServer with the real OSDP controller
// plug-in, the peripheral simulator on a pseudo-terminal pair, the site written centrally and
// loaded by the server's own loader, a WebSocket subscriber, and the journal back in the
// central database.
#include <support/frametesthelpers.h>

#include <decisionsupport/decisionsite.h>
#include <localdbsupport/centraltestdatabase.h>
#include <simulatedosdpbus.h>
#include <support/postgresaddress.h>
#include <support/tcprelay.h>
#include <support/testclasses.h>
#include <support/testpaths.h>

#include <tarnbaseservice/basehandlers/registeredcallergate.h>

#include <tarncore/tarn.h>

#include <krcore/dbstructcollection.h>
#include <krcore/kodbstruct.h>
#include <krcore/kr.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <optional>

using namespace DecisionTest;

namespace {

// Drives a real server process from outside: cards and sensor inputs go in through the simulated
// bus, and the results are read as bus outputs, WebSocket notices and rows of the central
// database. The set-up creates the database, starts the bus, writes the site rows that carry the
// bus settings, and then starts the server. The tests share that process, the door and one growing
// list of notices, so a test notes the list's size before it acts and looks at later entries. They
// depend on the order they are declared in, since the first counts lock pulses from zero.
const quint64 allowedCard = 23793241;
const quint64 blockedCard = 23793250;
// The event names serve twice: as the "event" parameter of a subscription and as the "payload" of
// the frames that come back, by which notices() picks them out.
const QString journalEvent = QStringLiteral("check_point_journal_event");
const QString journalChanged = QStringLiteral("check_point_journal_changed");
const QString clientChanged = QStringLiteral("client_changed");
// The simulated lock's output pulsed open.
const QString lockOpening = QStringLiteral("^OUT .* addr=1 output=0 code=5 timer=50$");

// QUuid::toString() puts braces around the id by default. The rows, the JSON arrays, the SQL
// literals, the HTTP headers and the request address here all take this form without them.
QString passagePlain(const QUuid &id)
{
    return id.toString(QUuid::WithoutBraces);
}

// The columns common to the site tables filled here, to which the caller adds the table's own. A
// table given such a row must have all three columns.
QVariantHash passageBaseRow(const QUuid &id)
{
    // The clock is read once, so a new row's two times are equal.
    const QDateTime now = QDateTime::currentDateTime();
    return {{QStringLiteral("id"), passagePlain(id)},
            {QStringLiteral("date_vnes_inf"), now},
            {QStringLiteral("date_time_mod"), now}};
}

} // namespace

// Named, since the test class holds a list of them.
namespace PassageRoadTest {

// One "notify" frame a subscriber got.
struct Notice
{
    // Filled by drain(): the name is the frame's "payload" and the row its "data" object.
    QString name;
    QJsonObject row;
    // A missing or malformed id gives a null QUuid here, not an error.
    QUuid id() const { return QUuid::fromString(row.value(QStringLiteral("id")).toString()); }
    // A missing or non-numeric field gives 0, which matches none of the event numbers 4, 5, 9 and
    // 10 the card tests look for.
    int event() const { return row.value(QStringLiteral("check_point_event_type_id")).toInt(); }
    // Null when the row names no client, so an opening that no card caused has to be recognised by
    // its check point instead.
    QUuid client() const
    {
        return QUuid::fromString(row.value(QStringLiteral("client_id")).toString());
    }
};

} // namespace PassageRoadTest

class tst_System_PassageRoad : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    // Must stay the first test: Qt Test runs the slots in declaration order, and this one expects
    // exactly one lock pulse after its first card and two at its end. It also leaves the second
    // client unblocked.
    void cardsAtTheEntranceAreDecidedJournalledAndSentCentrally();
    void passagesWhileTheCentralDatabaseIsAwayReachItOnceBack();
    void registeredCallerOpensTheDoor();

private:
    // Inserts a row into the central table of the entity with bound values.
    void insertCentral(const QString &entity, const QVariantHash &row);
    void writeCentralSite();
    void startServer();
    // Starts the written service and waits until it has loaded its site.
    void launchServer();
    void stopServer();
    // Takes the frames that came so far.
    void drain();
    QList<PassageRoadTest::Notice> notices(const QString &name) const;
    // Waits until the subscriber has a journal event row matching the test.
    bool waitForEvent(int event, const QUuid &client, int from, int timeoutMs = 60000);
    // Counts over the simulator's whole record, not since the last call. A test that follows
    // another therefore takes the count first and expects that number plus one.
    int outputs(const QString &pattern) const
    {
        return int(m_bus.records(QRegularExpression(pattern)).size());
    }
    QString serverOutput();
    // The last journal rows the subscriber got, for a failure's message.
    QString lastEvents() const;
    // "is_server_connected" of the service's "state", null when there is no answer.
    std::optional<bool> serverConnected();
    // A full passage (read, opening, pass sensor); returns its journal id, null on failure.
    QUuid pass(const QUuid &client, quint64 card);
    // Journal ids with their local flag is_need_send_to_main.
    QMap<QUuid, int> localFlags(const QList<QUuid> &ids);

    TestSupport::PostgresAddress m_server;
    LocalDbTest::CentralTestDatabase m_central;
    SimulatedOsdpBus m_bus;
    // The server's whole working folder: the copied binary, its configuration, its logs and the
    // local database files that localFlags() opens. It outlives a restart of the process, so the
    // local journal does too.
    QTemporaryDir m_dir;
    // One identity used in three places that must agree: the central service row, the server's
    // configuration and the headers of the registered caller's request.
    ServiceIdentity m_identity;
    QProcess m_process;
    // Both ports are chosen once in startServer() and written to the configuration, so a restarted
    // server is reached at the same ones.
    quint16 m_httpPort = 0;
    quint16 m_wsPort = 0;
    QByteArray m_output;
    // The server's way to the central database. The tests read that database through m_central
    // directly, so they can still look into it while the relay is cut.
    std::unique_ptr<TestSupport::TcpRelay> m_relay;
    std::unique_ptr<FrameTest::WsClient> m_subscriber;
    // A connection apart from the subscriber's, so that "state" requests and their answers stay
    // off the socket drain() reads.
    std::unique_ptr<FrameTest::WsClient> m_caller;
    // Both allowed at the check point by their group; the second blocked at the start.
    QUuid m_allowedClient = QUuid::createUuid();
    QUuid m_blockedClient = QUuid::createUuid();
    // Only appended to, also across a restart of the server. That keeps an index taken earlier
    // valid as the start of "what came since".
    QList<PassageRoadTest::Notice> m_notices;
    QUuid m_building = QUuid::createUuid();
    // The door: the simulated reader, lock and pass sensor on one bus controller.
    SimulatedPeripheral m_peripheral;
    QUuid m_checkPoint = QUuid::createUuid();
    // The id of the row that joins reader, lock and sensor to the check point. The service row
    // lists this id, not the check point's.
    QUuid m_checkPointDevice = QUuid::createUuid();
    QUuid m_controller = QUuid::createUuid();
};

// Builds the statement from the keys of the row: {id, name} becomes "INSERT INTO
// schema.table(id,name) VALUES (:id,:name)", or the same with both lists in the other order. The
// keys go into the text as they are, the values are bound. A failed check returns from this method
// alone, so the caller carries on with its next row; initTestCase() looks for the failure
// afterwards.
void tst_System_PassageRoad::insertCentral(const QString &entity, const QVariantHash &row)
{
    // The entity's model supplies the schema and table names. An unknown entity gives null, which
    // has to be caught before the names are read below.
    const kr::KoDbStruct *model = kr::DbStructCollection::init(entity);
    QVERIFY2(model, qPrintable(entity));
    QStringList columns;
    QStringList holders;
    for (auto it = row.cbegin(); it != row.cend(); ++it) {
        columns << it.key();
        holders << QLatin1Char(':') + it.key();
    }
    QSqlQuery query(m_central.database());
    QVERIFY(
        query.prepare(QStringLiteral("INSERT INTO %1.%2(%3) VALUES (%4)")
                          .arg(model->schemaName(), model->tableName(),
                               columns.join(QLatin1Char(',')), holders.join(QLatin1Char(',')))));
    for (auto it = row.cbegin(); it != row.cend(); ++it) {
        // A QUuid is turned into its text without braces before binding; other types are bound
        // unchanged.
        const QVariant value = it.value().metaType().id() == QMetaType::QUuid
                                   ? QVariant(passagePlain(it.value().toUuid()))
                                   : it.value();
        query.bindValue(QLatin1Char(':') + it.key(), value);
    }
    QVERIFY2(query.exec(), qPrintable(entity + QLatin1String(": ") + query.lastError().text()));
}

// The rows an operator's tools write centrally: codifiers, the building, the door with its
// OSDP bus, two clients (one blocked) allowed at the check point, and the service's row.
void tst_System_PassageRoad::writeCentralSite()
{
    QString error;
    // The codifiers are filled as unbroken ranges, so the numbers used later have a row: the
    // journal's event types 4, 5, 9 and 10, for instance, lie within 1 to 120.
    QVERIFY2(m_central.exec(
                 QStringLiteral("INSERT INTO skud.identity_type(id, name) "
                                "SELECT g, 'Тип ' || g FROM generate_series(1, 20) g;\n"
                                "INSERT INTO skud.device_type(id, name) "
                                "SELECT g, 'Тип ' || g FROM generate_series(1, 60) g;\n"
                                "INSERT INTO skud.check_point_journal_event_type(id, name) "
                                "SELECT g, 'Событие ' || g FROM generate_series(1, 120) g;\n"),
                 &error),
             qPrintable(error));
    // From here on a row is written after the rows it names: the building before the check point,
    // the controller before its devices, the client before the card. Keep that order when adding a
    // table.
    QVariantHash building = passageBaseRow(m_building);
    building.insert(QStringLiteral("name"), QStringLiteral("Корпус 1"));
    insertCentral(QStringLiteral("zones"), building);

    // The bus settings are made from the same m_peripheral whose reader, lock and sensor ids
    // become the device rows below. Using other ids in either place would leave the server with
    // devices that its bus configuration does not name.
    QJsonObject busSettings = m_bus.controllerSettings({m_peripheral});
    QVariantHash controller = passageBaseRow(m_controller);
    controller.insert(QStringLiteral("name"), QStringLiteral("Шина OSDP"));
    controller.insert(QStringLiteral("controller_type_id"),
                      int(Tarn::controllerTypeNameToType(QStringLiteral("OsdpController"))));
    controller.insert(QStringLiteral("config"),
                      QString::fromUtf8(QJsonDocument(busSettings).toJson(QJsonDocument::Compact)));
    insertCentral(QStringLiteral("controllers"), controller);
    const QList<std::pair<QUuid, Tarn::DeviceType>> devices{
        {m_peripheral.reader, Tarn::CardReaderDevice},
        {m_peripheral.lock, Tarn::LockDevice},
        {m_peripheral.passSensor, Tarn::PassSensorDevice}};
    // The three devices belong to the one controller and differ in their type, which is how the
    // server tells reader, lock and sensor apart.
    for (const auto &[id, type] : devices) {
        QVariantHash device = passageBaseRow(id);
        device.insert(QStringLiteral("device_name"), QStringLiteral("Устройство входа"));
        device.insert(QStringLiteral("device_type_id"), int(type));
        device.insert(QStringLiteral("controller_id"), passagePlain(m_controller));
        insertCentral(QStringLiteral("devices"), device);
    }
    QVariantHash point = passageBaseRow(m_checkPoint);
    point.insert(QStringLiteral("name"), QStringLiteral("Проходная 1"));
    point.insert(QStringLiteral("building_id"), passagePlain(m_building));
    insertCentral(QStringLiteral("check_point"), point);
    // The door itself: a card at the reader decides, the lock opens, and the sensor confirms the
    // passage.
    QVariantHash pointDevice = passageBaseRow(m_checkPointDevice);
    pointDevice.insert(QStringLiteral("check_point_id"), passagePlain(m_checkPoint));
    pointDevice.insert(QStringLiteral("device_id"), passagePlain(m_peripheral.reader));
    pointDevice.insert(QStringLiteral("controller_id"), passagePlain(m_controller));
    pointDevice.insert(QStringLiteral("locking_device_id"), passagePlain(m_peripheral.lock));
    pointDevice.insert(QStringLiteral("locking_controller_id"), passagePlain(m_controller));
    pointDevice.insert(QStringLiteral("device_direction_id"), int(Tarn::EnterDirection));
    // With confirmation on, one passage is journalled in stages under one id: event 10 when the
    // door opens, then event 4 once the sensor is taken. The tests rely on this when they look up
    // an id got at event 10 and expect type 4 centrally.
    pointDevice.insert(QStringLiteral("is_confirm_pass"), true);
    pointDevice.insert(QStringLiteral("confirm_pass_sensor_id"),
                       passagePlain(m_peripheral.passSensor));
    insertCentral(QStringLiteral("check_point_device"), pointDevice);

    // Access is given through a chain: the client belongs to the group, and a rule joins that
    // group with the role and the check point. Both clients get the same chain, so the refusal of
    // the second comes from is_blocked and not from a missing right.
    const QUuid group = QUuid::createUuid();
    const QUuid role = QUuid::createUuid();
    QVariantHash groupRow = passageBaseRow(group);
    groupRow.insert(QStringLiteral("name"), QStringLiteral("Сотрудники"));
    insertCentral(QStringLiteral("skud_groups"), groupRow);
    QVariantHash roleRow = passageBaseRow(role);
    roleRow.insert(QStringLiteral("name"), QStringLiteral("Проход"));
    insertCentral(QStringLiteral("skud_roles"), roleRow);
    QVariantHash rule = passageBaseRow(QUuid::createUuid());
    rule.insert(QStringLiteral("skud_group_id"), passagePlain(group));
    rule.insert(QStringLiteral("skud_role_id"), passagePlain(role));
    rule.insert(QStringLiteral("check_point_id"), passagePlain(m_checkPoint));
    insertCentral(QStringLiteral("skud_rules"), rule);
    const QList<std::tuple<QUuid, quint64, bool>> clients{{m_allowedClient, allowedCard, false},
                                                          {m_blockedClient, blockedCard, true}};
    for (const auto &[id, number, blocked] : clients) {
        QVariantHash client = passageBaseRow(id);
        client.insert(QStringLiteral("surname"), QStringLiteral("Иванов"));
        client.insert(QStringLiteral("name"), QStringLiteral("Иван"));
        client.insert(QStringLiteral("is_blocked"), blocked);
        client.insert(QStringLiteral("is_vip_person"), false);
        insertCentral(QStringLiteral("client"), client);
        QVariantHash card = passageBaseRow(QUuid::createUuid());
        card.insert(QStringLiteral("client_id"), passagePlain(id));
        // PostgreSQL has no unsigned 64-bit integer, so the number is bound as a signed one.
        card.insert(QStringLiteral("card_uid"), qint64(number));
        // Begins a year back, so that the card is already in force today.
        card.insert(QStringLiteral("card_date_begin"), QDate::currentDate().addYears(-1));
        insertCentral(QStringLiteral("cards"), card);
        QVariantHash link = passageBaseRow(QUuid::createUuid());
        link.insert(QStringLiteral("client_id"), passagePlain(id));
        link.insert(QStringLiteral("skud_group_id"), passagePlain(group));
        link.insert(QStringLiteral("is_group_active"), true);
        insertCentral(QStringLiteral("client_skud_groups"), link);
    }

    // Names what this service is responsible for, as arrays of ids in text form: the door's device
    // row and the building.
    QVariantHash service = serviceRow(
        m_identity,
        {{QStringLiteral("check_point_device"), QJsonArray{passagePlain(m_checkPointDevice)}},
         {QStringLiteral("buildings"), QJsonArray{passagePlain(m_building)}}});
    insertCentral(QStringLiteral("skud_services"), service);
}

// Prepares what stays the same for the whole run (binary, ports, relay, configuration,
// environment) and then launches. A restart calls launchServer() alone and so finds the same files
// and ports.
void tst_System_PassageRoad::startServer()
{
    // Runs from a copy, so that the configuration written beside it stays in the temporary folder
    // and not in the build's.
    const QString binary = m_dir.filePath(QStringLiteral("TarnDecisionServer"));
    QVERIFY(QFile::copy(TestSupport::buildPath(DECISION_SERVER_BINARY), binary));
    const QString configFolder = m_dir.filePath(QStringLiteral("conf"));
    QVERIFY(QDir().mkpath(configFolder));
    m_httpPort = FrameTest::freePort();
    m_wsPort = FrameTest::freePort();
    QMap<QString, QVariant> values = serverConfig(m_identity, m_httpPort, m_wsPort, configFolder);
    // The service reaches the central database through the relay only.
    const TestSupport::PostgresAddress central = m_central.address();
    // The relay has to be started before the configuration is filled in, because its port goes
    // there. Host and port are replaced by the relay's; the database name, user and password
    // remain those of the real server.
    m_relay = std::make_unique<TestSupport::TcpRelay>(central.host, quint16(central.port));
    QVERIFY(m_relay->start());
    values.insert({{QStringLiteral("database_pgsql/hosts"), QStringLiteral("127.0.0.1")},
                   {QStringLiteral("database_pgsql/port"), m_relay->port()},
                   {QStringLiteral("database_pgsql/databases"), central.database},
                   {QStringLiteral("database_pgsql/user"), central.user},
                   {QStringLiteral("database_pgsql/password"), central.password}});
    QVERIFY(FrameTest::writeConfig(m_dir.path(), values));

    // The build's plug-ins folder: the transport and the real controller plug-ins.
    const QDir plugins(TestSupport::buildPath(PLUGINS_DIR));
    // Looked for up front, so that a plug-in that was not built fails here by name and not as a
    // long wait for a door that does not move.
    QVERIFY(!plugins.entryList({QStringLiteral("*dbtransportplugin*")}, QDir::Files).isEmpty());
    QVERIFY(!plugins.entryList({QStringLiteral("*tarnosdpplugin*")}, QDir::Files).isEmpty());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("TARN_PLUGINS_PATH"), plugins.path());
    // Qt searches this path for a "sqldrivers" folder, hence the parent folder and not the
    // drivers' own.
    environment.insert(QStringLiteral("QT_PLUGIN_PATH"),
                       TestSupport::buildPath(SQL_DRIVERS_PARENT_DIR));
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    m_process.setWorkingDirectory(m_dir.path());
    m_process.setProcessEnvironment(environment);
    // Bounded: only the tail is kept for a failure's message.
    connect(&m_process, &QProcess::readyRead, this, [this] {
        m_output += m_process.readAll();
        // Cut to half the limit, not to the limit itself: past 256 KiB the last 128 KiB stay, so a
        // chatty server does not cause a copy at each read.
        if (m_output.size() > 256 * 1024)
            m_output = m_output.right(128 * 1024);
    });
    launchServer();
}

// Serves the first start and the restart alike, so it makes new sockets each time. It waits in
// three stages: the process runs, the WebSocket port accepts a connection, and "state" gives a
// result.
void tst_System_PassageRoad::launchServer()
{
    m_process.start(m_dir.filePath(QStringLiteral("TarnDecisionServer")), {});
    QVERIFY(m_process.waitForStarted());

    m_subscriber = std::make_unique<FrameTest::WsClient>();
    // A started process does not listen yet, so opening is repeated for up to a minute.
    QVERIFY2(QTest::qWaitFor([&] { return m_subscriber->open(m_wsPort); }, 60000),
             qPrintable(serverOutput()));
    // Subscribed before the wait for "state", so that notices sent during the rest of the start
    // can already reach the subscriber.
    for (const QString &name : {journalEvent, journalChanged, clientChanged}) {
        const auto answer = m_subscriber->call(
            R"({"jsonrpc":"2.0","id":1,"method":"subscribe","params":{"event":")" + name.toUtf8() +
            R"("}})");
        QVERIFY(answer);
        QCOMPARE(answer->value(QStringLiteral("result")).toBool(), true);
    }
    // "state" answers once the start has ended: the site was loaded from the central database.
    // A start on a busy machine may keep a call unanswered past its wait: the next call takes
    // its late answer.
    m_caller = std::make_unique<FrameTest::WsClient>();
    QVERIFY(m_caller->open(m_wsPort));
    std::optional<QJsonObject> state;
    // Ends early when the process has died instead of using up the three minutes. Either way the
    // wait succeeds, so the check after it has to tell an answer from an exit.
    QVERIFY2(QTest::qWaitFor(
                 [&] {
                     state = m_caller->call(R"({"jsonrpc":"2.0","id":2,"method":"state"})", 30000);
                     return (state && state->contains(QStringLiteral("result"))) ||
                            m_process.state() == QProcess::NotRunning;
                 },
                 180000),
             qPrintable(serverOutput()));
    QVERIFY2(state && state->contains(QStringLiteral("result")), qPrintable(serverOutput()));
}

// Does nothing to a process that is not running, so it can be called after a failed start. The
// clients are closed first. The process is asked to end and is killed if it has not done so within
// a minute, which a caller can see in exitStatus().
void tst_System_PassageRoad::stopServer()
{
    m_subscriber.reset();
    m_caller.reset();
    if (m_process.state() != QProcess::NotRunning) {
        m_process.terminate();
        if (!m_process.waitForFinished(60000))
            m_process.kill();
        m_process.waitForFinished(10000);
    }
}

// Takes in what has not been read yet and returns the last 16 KiB, which may begin in the middle
// of a line.
QString tst_System_PassageRoad::serverOutput()
{
    m_output += m_process.readAll();
    return QString::fromUtf8(m_output.right(16 * 1024));
}

void tst_System_PassageRoad::initTestCase()
{
    TARN_REQUIRE_POSTGRES(m_server);
    QVERIFY(m_dir.isValid());
    QString error;
    QVERIFY2(m_central.create(m_server, &error), qPrintable(error));
    QVERIFY2(m_bus.start(115200, {1}), qPrintable(m_bus.errorString()));
    writeCentralSite();
    // A failed check inside writeCentralSite() returns from that method and not from this one.
    // Without this test the server would be started on a half-written site.
    if (QTest::currentTestFailed())
        return;
    startServer();
}

// The server goes first, while the bus and the relay it uses are still there.
void tst_System_PassageRoad::cleanupTestCase()
{
    stopServer();
    m_bus.remove();
    m_relay.reset();
}

// Reads until no frame comes for 50 ms. Nothing else moves frames into m_notices, so it is called
// inside each wait for a notice, and before a test notes its starting index, so that late frames
// of earlier steps are not taken for new ones.
void tst_System_PassageRoad::drain()
{
    while (const auto frame = m_subscriber->next(50)) {
        // Answers to calls come over the same socket and are dropped here.
        if (frame->value(QStringLiteral("method")).toString() != QLatin1String("notify"))
            continue;
        const QJsonObject params = frame->value(QStringLiteral("params")).toObject();
        m_notices.append({params.value(QStringLiteral("payload")).toString(),
                          params.value(QStringLiteral("data")).toObject()});
    }
}

// Returns a copy in order of arrival. Indexes count the notices of this name alone: with five
// notices of which three are journal events, the next journal event has index 3.
QList<PassageRoadTest::Notice> tst_System_PassageRoad::notices(const QString &name) const
{
    QList<PassageRoadTest::Notice> named;
    for (const PassageRoadTest::Notice &notice : m_notices) {
        if (notice.name == name)
            named.append(notice);
    }
    return named;
}

// The index "from" counts journal events, as notices(journalEvent) does, not all notices. Event
// and client must match in the same row. The rows are searched again at each turn, so one that has
// already arrived ends the wait at once.
bool tst_System_PassageRoad::waitForEvent(int event, const QUuid &client, int from, int timeoutMs)
{
    return QTest::qWaitFor(
        [&] {
            drain();
            const QList<PassageRoadTest::Notice> rows = notices(journalEvent).mid(from);
            return std::any_of(rows.cbegin(), rows.cend(),
                               [&](const PassageRoadTest::Notice &notice) {
                                   return notice.event() == event && notice.client() == client;
                               });
        },
        timeoutMs);
}

void tst_System_PassageRoad::cardsAtTheEntranceAreDecidedJournalledAndSentCentrally()
{
    // The controller settles the door closed first.
    const QString closing = QStringLiteral("^OUT .* addr=1 output=0 code=1 timer=50$");
    QTRY_VERIFY2_WITH_TIMEOUT(outputs(closing) >= 1, qPrintable(serverOutput()), 60000);
    // The number of closings during the start is not fixed, so it is kept as the base for the one
    // closing expected after the passage.
    const int closings = outputs(closing);
    drain();

    // An allowed card: rows 9 then 10, the door opens with the green light and one beep.
    int from = int(notices(journalEvent).size());
    QVERIFY(m_bus.control(QStringLiteral("card 1 %1 26").arg(allowedCard)));
    // Waits for the second of the two rows, so that both are there when their number and order are
    // checked.
    QVERIFY2(waitForEvent(10, m_allowedClient, from), qPrintable(serverOutput()));
    QList<PassageRoadTest::Notice> rows = notices(journalEvent).mid(from);
    QCOMPARE(rows.size(), 2);
    QCOMPARE(rows.at(0).event(), 9);
    QCOMPARE(rows.at(1).event(), 10);
    // Outputs are recorded on the bus independently of the notices, so they are waited for and not
    // read once.
    QTRY_COMPARE_WITH_TIMEOUT(outputs(lockOpening), 1, 15000);
    QTRY_COMPARE_WITH_TIMEOUT(
        outputs(QStringLiteral("^LED .* addr=1 .*temp_code=2 temp_on=10 temp_off=0 "
                               "temp_on_color=2 ")),
        1, 15000);
    QTRY_COMPARE_WITH_TIMEOUT(
        outputs(QStringLiteral("^BUZ .* addr=1 reader=0 code=2 on=5 off=0 count=1$")), 1, 15000);

    // The pass sensor: row 4 and the door closed again.
    from = int(notices(journalEvent).size());
    QVERIFY(m_bus.control(QStringLiteral("input 1 2 1")));
    QVERIFY2(waitForEvent(4, m_allowedClient, from), qPrintable(serverOutput()));
    QTRY_COMPARE_WITH_TIMEOUT(outputs(closing), closings + 1, 15000);
    // Frees the sensor again, so that the next passage gives a new change to "taken".
    QVERIFY(m_bus.control(QStringLiteral("input 1 2 0")));

    // The blocked client: a denial with the red blinking light and three beeps, no opening.
    from = int(notices(journalEvent).size());
    QVERIFY(m_bus.control(QStringLiteral("card 1 %1 26").arg(blockedCard)));
    QVERIFY2(waitForEvent(5, m_blockedClient, from), qPrintable(serverOutput()));
    QTRY_COMPARE_WITH_TIMEOUT(
        outputs(QStringLiteral("^LED .* addr=1 .*temp_on=2 temp_off=2 temp_on_color=1 ")), 1,
        15000);
    QTRY_COMPARE_WITH_TIMEOUT(
        outputs(QStringLiteral("^BUZ .* addr=1 reader=0 code=2 on=2 off=2 count=3$")), 1, 15000);
    // Still the one pulse of the first card, looked at after the light and the beeps of the
    // refusal were seen.
    QCOMPARE(outputs(lockOpening), 1);

    // Unblocked centrally: the change is announced, loaded, and his next read is allowed.
    QString error;
    QVERIFY2(m_central.exec(QStringLiteral("UPDATE skud.client SET is_blocked = false, "
                                           "date_time_mod = now() WHERE id = '%1'")
                                .arg(passagePlain(m_blockedClient)),
                            &error),
             qPrintable(error));
    QVERIFY2(QTest::qWaitFor(
                 [&] {
                     drain();
                     const QList<PassageRoadTest::Notice> changes = notices(clientChanged);
                     return std::any_of(
                         changes.cbegin(), changes.cend(), [&](const PassageRoadTest::Notice &n) {
                             // The default is true, so a notice without the field does not count
                             // as an unblocking.
                             return n.id() == m_blockedClient &&
                                    !n.row.value(QStringLiteral("is_blocked")).toBool(true);
                         });
                 },
                 60000),
             qPrintable(serverOutput()));
    QVERIFY2(!pass(m_blockedClient, blockedCard).isNull(), qPrintable(serverOutput()));
    // One pulse for the first card and one for this passage.
    QCOMPARE(outputs(lockOpening), 2);

    // Every journal id once centrally, holding the last event type the subscriber saw.
    QMap<QUuid, int> last;
    // A later notice for the same id replaces the earlier one, so a passage seen as 10 and then 4
    // is left as 4.
    for (const PassageRoadTest::Notice &notice : notices(journalEvent))
        last.insert(notice.id(), notice.event());
    QVERIFY(last.size() >= 3);
    QMap<QUuid, int> central;
    const auto readCentral = [&] {
        central.clear();
        QSqlQuery query(m_central.database());
        if (!query.exec(QStringLiteral("SELECT id, check_point_event_type_id "
                                       "FROM skud.check_point_journal")))
            return false;
        while (query.next())
            central.insert(QUuid::fromString(query.value(0).toString()), query.value(1).toInt());
        // Compares whole maps, so a central row the subscriber never heard of fails this as much
        // as a missing one or one with an older event type.
        return central == last;
    };
    QTRY_VERIFY2_WITH_TIMEOUT(readCentral(), qPrintable(serverOutput()), 120000);
    // The map above folds rows with equal ids into one, so duplicates are counted separately: four
    // rows with three ids would give 1.
    QCOMPARE(m_central
                 .scalar(QStringLiteral("SELECT count(*) - count(DISTINCT id) "
                                        "FROM skud.check_point_journal"))
                 .toInt(),
             0);
    QCOMPARE(m_process.state(), QProcess::Running);

    // Whole card numbers only in debug lines of the service's log.
    const QDir logs(m_dir.filePath(QStringLiteral("logs")));
    const QStringList files = logs.entryList({QStringLiteral("*.log")}, QDir::Files);
    QVERIFY(!files.isEmpty());
    // Looked for in decimal and in hexadecimal: 23793241 is also 16b0e59, and the comparison
    // ignores case.
    const QStringList numbers{QString::number(allowedCard), QString::number(allowedCard, 16),
                              QString::number(blockedCard), QString::number(blockedCard, 16)};
    for (const QString &name : files) {
        QFile file(logs.filePath(name));
        QVERIFY(file.open(QIODevice::ReadOnly));
        while (!file.atEnd()) {
            const QString line = QString::fromUtf8(file.readLine());
            // Sections count from 0, so this is the third word of the line, as in "date time DEBUG
            // text". A line without that word in third place is checked.
            if (line.section(QLatin1Char(' '), 2, 2) == QLatin1String("DEBUG"))
                continue;
            for (const QString &number : numbers)
                QVERIFY2(!line.contains(number, Qt::CaseInsensitive), qPrintable(line));
        }
    }
}

QString tst_System_PassageRoad::lastEvents() const
{
    QStringList texts;
    const QList<PassageRoadTest::Notice> rows = notices(journalEvent);
    // With fewer than eight rows the start is held at 0 and all of them are shown: for three rows,
    // max(0, -5).
    for (const PassageRoadTest::Notice &notice : rows.mid(std::max(0, int(rows.size()) - 8)))
        texts << QString::fromUtf8(QJsonDocument(notice.row).toJson(QJsonDocument::Compact));
    return texts.join(QLatin1Char('\n'));
}

// No answer, an error and a value that is not a boolean all give null, which equals neither true
// nor false. A wait for "false" therefore does not take a silent server for one that has lost its
// database.
std::optional<bool> tst_System_PassageRoad::serverConnected()
{
    const auto answer = m_caller->call(R"({"jsonrpc":"2.0","id":3,"method":"state"})", 30000);
    if (!answer || !answer->contains(QStringLiteral("result")))
        return std::nullopt;
    const QJsonValue connected = answer->value(QStringLiteral("result"))
                                     .toObject()
                                     .value(QStringLiteral("is_server_connected"));
    if (!connected.isBool())
        return std::nullopt;
    return connected.toBool();
}

// The steps depend on each other: event 10 must have come before the sensor is taken, and the
// sensor must be reported free before returning, or the next call would have no new edge to work
// with. Callers must check for a null id.
QUuid tst_System_PassageRoad::pass(const QUuid &client, quint64 card)
{
    int from = int(notices(journalEvent).size());
    if (!m_bus.control(QStringLiteral("card 1 %1 26").arg(card)) || !waitForEvent(10, client, from))
        return {};
    QUuid id;
    for (const PassageRoadTest::Notice &notice : notices(journalEvent).mid(from)) {
        if (notice.event() == 10)
            id = notice.id();
    }
    // Taken anew, so that the event 4 waited for lies after this opening and is not that of an
    // earlier passage.
    from = int(notices(journalEvent).size());
    if (!m_bus.control(QStringLiteral("input 1 2 1")) || !waitForEvent(4, client, from) ||
        !m_bus.control(QStringLiteral("trace 1 on")))
        return {};
    // The peripheral reports the free sensor (ISTATR) in its answer to the controller's next
    // POLL or input status request, whichever comes first. Once that answer has gone, the
    // controller sees the free sensor before the next card's read, whose pass then makes a new
    // edge; without it the next "taken" would overwrite the unreported "free".
    const int released = int(m_bus.simulator().lines().size());
    if (!m_bus.control(QStringLiteral("input 1 2 0")))
        return {};
    const QRegularExpression inputFree(QStringLiteral("^ok input addr=1 index=2 off$"));
    const QRegularExpression reported(QStringLiteral("^FRAME .* addr=1 code=0x\\w+ reply=0x49$"));
    const auto freeReported = [&] {
        const QStringList lines = m_bus.simulator().lines();
        qsizetype i = released;
        while (i < lines.size() && !inputFree.match(lines.at(i)).hasMatch())
            ++i;
        // Starts after the simulator's own confirmation of the input change, because a report
        // before it could still carry the old state. When the confirmation has not appeared yet, i
        // is already at the end, the loop does not run and the wait goes on.
        for (++i; i < lines.size(); ++i) {
            if (reported.match(lines.at(i)).hasMatch())
                return true;
        }
        return false;
    };
    if (!QTest::qWaitFor(freeReported, 60000) || !m_bus.control(QStringLiteral("trace 1 off")))
        return {};
    return id;
}

// Looks straight into the server's SQLite file. A file that cannot be opened or queried gives an
// empty map and no error, so callers must compare the size before they trust the flags.
QMap<QUuid, int> tst_System_PassageRoad::localFlags(const QList<QUuid> &ids)
{
    QMap<QUuid, int> flags;
    const QString name = QStringLiteral("passageroad-local");
    {
        // The inner block destroys the connection object and the query before removeDatabase()
        // below, which Qt requires; otherwise it warns that the connection is still in use.
        QSqlDatabase local = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        local.setDatabaseName(
            m_dir.filePath(QStringLiteral("conf/localdb")) + QLatin1Char('/') +
            Kr::tableStorageName(QStringLiteral("skud"), QStringLiteral("check_point_journal")) +
            QStringLiteral(".db"));
        // The server may be running and writing to the same file: this side opens it for reading
        // only and waits up to 10 s for a lock.
        local.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=10000"));
        if (local.open()) {
            QSqlQuery query(local);
            if (query.exec(QStringLiteral("SELECT id, is_need_send_to_main FROM "
                                          "skud_check_point_journal_real"))) {
                while (query.next()) {
                    const QUuid id = QUuid::fromString(query.value(0).toString());
                    if (ids.contains(id))
                        flags.insert(id, query.value(1).toInt());
                }
            }
        }
    }
    QSqlDatabase::removeDatabase(name);
    return flags;
}

// The central database away: the relay refuses and resets. Passages go on decided from the
// local copy; once it is back every row arrives once and the local flags are cleared.
void tst_System_PassageRoad::passagesWhileTheCentralDatabaseIsAwayReachItOnceBack()
{
    QVERIFY(m_relay);
    // Seen connected first, so that the "false" after the cut is known to come from the cut.
    QTRY_VERIFY_WITH_TIMEOUT(serverConnected() == std::optional<bool>(true), 60000);
    m_relay->cut();
    QTRY_VERIFY_WITH_TIMEOUT(serverConnected() == std::optional<bool>(false), 120000);

    const int passages = 20;
    QList<QUuid> ids;
    for (int i = 0; i < passages; ++i) {
        const QUuid id = pass(m_allowedClient, allowedCard);
        QVERIFY2(!id.isNull(), qPrintable(QString::number(i) + QLatin1Char(' ') + lastEvents()));
        ids.append(id);
    }
    const QMap<QUuid, int> waiting = localFlags(ids);
    // An id without a local row is missing from the map, so the size is checked before the flags.
    QCOMPARE(waiting.size(), passages);
    for (int flag : waiting)
        QCOMPARE(flag, 1);
    QStringList literals;
    for (const QUuid &id : ids)
        literals << QLatin1Char('\'') + passagePlain(id) + QLatin1Char('\'');
    // Limits the central queries to these passages, so that rows of the test before do not count.
    const QString where = QStringLiteral(" FROM skud.check_point_journal WHERE id IN (%1)")
                              .arg(literals.join(QLatin1Char(',')));
    QCOMPARE(m_central.scalar(QStringLiteral("SELECT count(*)") + where).toInt(), 0);

    QVERIFY(m_relay->restore());
    QTRY_VERIFY_WITH_TIMEOUT(serverConnected() == std::optional<bool>(true), 120000);
    // Within the saver's retry (a minute) and the time to send.
    QTRY_COMPARE_WITH_TIMEOUT(
        m_central.scalar(QStringLiteral("SELECT count(DISTINCT id)") + where).toInt(), passages,
        240000);
    // The wait above counted distinct ids; the plain count shows that none arrived twice, since 21
    // rows for 20 ids would differ here.
    QCOMPARE(m_central.scalar(QStringLiteral("SELECT count(*)") + where).toInt(), passages);
    // Type 4 and not 10: what arrives is the finished passage, although both stages were
    // journalled while the database was away.
    QCOMPARE(m_central
                 .scalar(QStringLiteral("SELECT count(*)") + where +
                         QStringLiteral(" AND check_point_event_type_id = 4"))
                 .toInt(),
             passages);
    const auto cleared = [&] {
        const QMap<QUuid, int> flags = localFlags(ids);
        // The size has to be compared too: std::all_of is true for an empty map, so a failed read
        // would otherwise pass for cleared flags.
        return flags.size() == passages &&
               std::all_of(flags.cbegin(), flags.cend(), [](int flag) { return flag == 0; });
    };
    QTRY_VERIFY_WITH_TIMEOUT(cleared(), 60000);

    // A restart sends nothing more: a row sent again would be rewritten by the saver's upsert
    // and get a new row version (xmin). A passage after the restart reaching the central
    // database shows the saver has gone through its rows since.
    const auto versions = [&] {
        QMap<QString, QString> result;
        QSqlQuery query(m_central.database());
        if (query.exec(QStringLiteral("SELECT id, xmin::text") + where)) {
            while (query.next())
                result.insert(query.value(0).toString(), query.value(1).toString());
        }
        return result;
    };
    const QMap<QString, QString> sent = versions();
    // A failed query gives an empty map, and two empty maps would be equal at the end; this rules
    // that out.
    QCOMPARE(sent.size(), passages);
    const QString total = QStringLiteral("SELECT count(*) FROM skud.check_point_journal");
    const int centralRows = m_central.scalar(total).toInt();
    stopServer();
    // A server that crashed or had to be killed would report CrashExit, and the restart would then
    // not follow an orderly stop.
    QCOMPARE(m_process.exitStatus(), QProcess::NormalExit);
    const int openings = outputs(lockOpening);
    launchServer();
    QTRY_VERIFY_WITH_TIMEOUT(serverConnected() == std::optional<bool>(true), 120000);
    const QUuid after = pass(m_allowedClient, allowedCard);
    QVERIFY2(!after.isNull(), qPrintable(lastEvents() + serverOutput()));
    // The card's opening reaches the lock. Read in the first second after the bus was set up
    // (the bus then carries out no command), it goes once that second is over, possibly after
    // the passage was already journalled.
    QTRY_COMPARE_WITH_TIMEOUT(outputs(lockOpening), openings + 1, 15000);
    QTRY_COMPARE_WITH_TIMEOUT(
        m_central
            .scalar(QStringLiteral("SELECT check_point_event_type_id FROM skud.check_point_journal "
                                   "WHERE id = '%1'")
                        .arg(passagePlain(after)))
            .toInt(),
        4, 240000);
    QCOMPARE(versions(), sent);
    // Exactly the passage made after the restart has been added.
    QCOMPARE(m_central.scalar(total).toInt(), centralRows + 1);
}

// "enter_check_point" from the site's registered caller over HTTP: the lock output of the
// simulated peripheral pulses and the operator's opening is journalled.
void tst_System_PassageRoad::registeredCallerOpensTheDoor()
{
    // The earlier tests have opened the door many times, so the pulses are counted from here.
    const int openings = outputs(lockOpening);
    drain();
    const int from = int(notices(journalEvent).size());
    const QList<QByteArray> headers{RegisteredCallerGate::serviceUuidHeader + ": " +
                                        passagePlain(m_identity.serviceUuid).toLatin1(),
                                    RegisteredCallerGate::apiKeyHeader + ": " +
                                        passagePlain(m_identity.apiKey).toLatin1()};
    const auto reply = FrameTest::httpRequest(m_httpPort, "GET",
                                              "/api/1.0/enter_check_point?check_point_id=" +
                                                  passagePlain(m_checkPoint).toLatin1(),
                                              QByteArray(), headers, 30000);
    QVERIFY(reply);
    QVERIFY2(reply->status == 200, reply->body.constData());
    // Compared as a JSON value, so a missing result or a text "true" does not pass.
    QCOMPARE(reply->json().value(QStringLiteral("result")), QJsonValue(true));
    QTRY_COMPARE_WITH_TIMEOUT(outputs(lockOpening), openings + 1, 15000);

    // The operator's opening is journalled while the door waits for the passage.
    QVERIFY2(
        QTest::qWaitFor(
            [&] {
                drain();
                const QList<PassageRoadTest::Notice> rows = notices(journalEvent).mid(from);
                return std::any_of(
                    rows.cbegin(), rows.cend(), [&](const PassageRoadTest::Notice &notice) {
                        // No card was read, so the row is recognised by its event type and check
                        // point and not by a client.
                        return notice.event() == int(Tarn::OperatorOpenedWaitingPassEvent) &&
                               QUuid::fromString(
                                   notice.row.value(QStringLiteral("check_point_id")).toString()) ==
                                   m_checkPoint;
                    });
            },
            60000),
        qPrintable(lastEvents() + serverOutput()));
}

TARN_TEST_GUILESS_MAIN(tst_System_PassageRoad)
#include "tst_system_passageroad.moc"
