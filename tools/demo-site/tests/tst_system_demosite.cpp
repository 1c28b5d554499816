// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// The demo site as run.sh runs it: the tool writes the site, TarnDecisionServer starts next to
// its config.ini, and a card read by the site's controller reaches the WebSocket subscribers and
// the local journal. The controller is the test plug-in's, reading its cards from a FIFO.
#include <support/frametesthelpers.h>

#include <demositeids.h>
#include <localdbsupport/localtestdatabase.h>
#include <support/childprocess.h>

#include <krcore/dataconnection.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QProcess>
#include <QSettings>
#include <QSqlDatabase>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using namespace DemoSiteIds;

// Follows one card from a simulated reader to the WebSocket subscribers and into the local
// database. initTestCase() creates the FIFO, has the tool write a site whose controller reads from
// it, and starts the server with the plug-ins linked in. The test subscribes first, writes the
// card into the FIFO, takes the notifications through nextNotify(), then ends the server and looks
// up the same row in the local copy. The row id taken from the last event ties the two halves
// together. When a notification fails to arrive, logText() supplies the server's logs for the
// message.
class tst_System_DemoSite : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void cardReachesSubscribersAndTheLocalJournal();

private:
    std::unique_ptr<FrameTest::WsClient> subscriber(const QString &event);
    static std::optional<QJsonObject> nextNotify(FrameTest::WsClient *client, const QString &name);
    QString logText() const;

    QTemporaryDir m_folder;
    QTemporaryDir m_plugins;
    QProcess m_server;
    quint16 m_httpPort = 0;
    quint16 m_wsPort = 0;
};

void tst_System_DemoSite::initTestCase()
{
    QVERIFY(m_folder.isValid());
    QVERIFY(m_plugins.isValid());
    const QString fifo = m_folder.filePath(QStringLiteral("cards.fifo"));
    // The FIFO is made before the tool and the server run, because its path goes into the site as
    // the controller's "fifo" setting. Mode 0600 limits it to the user running the test.
    QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const TestSupport::ProcessResult written = TestSupport::runProcess(
        QStringLiteral(DEMO_SITE_BINARY),
        {QStringLiteral("--folder"), m_folder.path(), QStringLiteral("--serial-port"),
         m_folder.filePath(QStringLiteral("osdp-bus")), QStringLiteral("--controller-type"),
         QStringLiteral("PlateGateController"), QStringLiteral("--controller-setting"),
         QStringLiteral("fifo=") + fifo},
        QString(), 600000);
    QVERIFY2(written.finished && written.exitCode == 0, written.standardError.constData());

    // The transport and the test controller plug-ins in the service's plug-ins folder.
    // The transport alone of the build's plug-ins: the real controller plug-ins sit beside it.
    const QFileInfo transport(QStringLiteral(TRANSPORT_PLUGIN_FILE));
    // The service sees only what is linked into this folder, which is how the test decides which
    // plug-ins can be loaded.
    QVERIFY(QFile::link(transport.absoluteFilePath(), m_plugins.filePath(transport.fileName())));
    const QDir testPlugins(QStringLiteral(CONTROLLER_TEST_PLUGIN_DIR));
    for (const QString &file : testPlugins.entryList(QDir::Files))
        QVERIFY(QFile::link(testPlugins.absoluteFilePath(file), m_plugins.filePath(file)));
    const QString binary = m_folder.filePath(QStringLiteral("TarnDecisionServer"));
    QVERIFY(QFile::copy(QStringLiteral(DECISION_SERVER_BINARY), binary));

    const QSettings ini(m_folder.filePath(QStringLiteral("config.ini")), QSettings::IniFormat);
    // A missing port reads as 0 and is caught by the checks below, before the server is launched.
    m_httpPort = quint16(ini.value(QStringLiteral("HttpTarnDecisionServer/port")).toUInt());
    m_wsPort = quint16(ini.value(QStringLiteral("WssTarnDecisionServer/port")).toUInt());
    QVERIFY(m_httpPort > 0);
    QVERIFY(m_wsPort > 0);

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("TARN_PLUGINS_PATH"), m_plugins.path());
    environment.insert(QStringLiteral("QT_PLUGIN_PATH"), QStringLiteral(SQL_DRIVERS_PARENT_DIR));
    environment.insert(QStringLiteral("TARN_FAKE_CONTROLLER_TYPES"),
                       QStringLiteral("PlateGateController"));
    // With both channels merged, readAll() in the checks below also shows what the server wrote to
    // its error output.
    m_server.setProcessChannelMode(QProcess::MergedChannels);
    m_server.setWorkingDirectory(m_folder.path());
    m_server.setProcessEnvironment(environment);
    m_server.start(binary, {});
    QVERIFY(m_server.waitForStarted());

    // Started once "state" answers with a result rather than "service starting".
    QVERIFY2(QTest::qWaitFor(
                 [&] {
                     // The condition is also met when the process has ended, so a failed start
                     // does not wait out the full 240 seconds. The check after the wait then
                     // fails, because the process is no longer running.
                     const auto reply = FrameTest::httpRequest(m_httpPort, "GET", "/api/1.0/state");
                     return (reply && reply->json().contains(QStringLiteral("controllers_state"))) ||
                            m_server.state() == QProcess::NotRunning;
                 },
                 240000),
             m_server.readAll().constData());
    QVERIFY2(m_server.state() == QProcess::Running, m_server.readAll().constData());
}

void tst_System_DemoSite::cleanupTestCase()
{
    // The test ends the server itself on its way to the local copy; this covers a test that failed
    // before that point.
    if (m_server.state() != QProcess::NotRunning) {
        m_server.terminate();
        m_server.waitForFinished(60000);
    }
}

// Opens a new connection and subscribes it to one event. Returns null when the connection fails,
// when no answer comes or when the result is anything but true, so a caller that checks the
// pointer knows the subscription stands.
std::unique_ptr<FrameTest::WsClient> tst_System_DemoSite::subscriber(const QString &event)
{
    auto client = std::make_unique<FrameTest::WsClient>();
    if (!client->open(m_wsPort))
        return nullptr;
    const auto answer = client->call(
        QStringLiteral(R"({"jsonrpc":"2.0","id":1,"method":"subscribe","params":{"event":"%1"}})")
            .arg(event)
            .toUtf8());
    if (!answer || answer->value(QStringLiteral("result")) != QJsonValue(true))
        return nullptr;
    return client;
}

// Returns the data of the next notification whose payload is the given name. Frames with another
// payload are dropped for good, so a client cannot be searched for one name and later for an
// earlier frame of another. The 60 seconds apply to each frame and not to the whole search; when
// no frame comes in that time the result is empty.
std::optional<QJsonObject> tst_System_DemoSite::nextNotify(FrameTest::WsClient *client,
                                                           const QString &name)
{
    while (const auto frame = client->next(60000)) {
        const QJsonObject params = frame->value(QStringLiteral("params")).toObject();
        if (params.value(QStringLiteral("payload")).toString() == name)
            return params.value(QStringLiteral("data")).toObject();
    }
    return std::nullopt;
}

// Card 1 at the exit of check point 2 (no pass sensor): rows 9 then 4 reach the subscriber
// without the journal's inner data; the saver's change notification follows; the local row
// keeps that data and waits to be sent to the central database.
void tst_System_DemoSite::cardReachesSubscribersAndTheLocalJournal()
{
    // Both subscriptions are made before the card is written, so its notifications cannot be
    // missed. Each event has a connection of its own, because nextNotify() on a shared one would
    // throw away the frames of the other event.
    const auto events = subscriber(QStringLiteral("check_point_journal_event"));
    QVERIFY(events);
    const auto changes = subscriber(QStringLiteral("check_point_journal_changed"));
    QVERIFY(changes);

    QFile fifo(m_folder.filePath(QStringLiteral("cards.fifo")));
    // Opening a FIFO for writing blocks until some process has it open for reading, so this line
    // also waits for the controller to be listening.
    QVERIFY(fifo.open(QIODevice::WriteOnly));
    // One line of text: the word card, the reader's id without braces and the card number. The
    // reader decides the check point, and the exit reader of check point 2 is what the events
    // below must lead back to.
    fifo.write(QStringLiteral("card %1 %2\n")
                   .arg(exitReader2.toString(QUuid::WithoutBraces))
                   .arg(cardNumber1)
                   .toUtf8());
    // QFile buffers what is written, so closing is what surely pushes the line into the FIFO.
    fifo.close();

    QList<int> types;
    QUuid journalId;
    for (int i = 0; i < 2; ++i) {
        const auto row = nextNotify(events.get(), QStringLiteral("check_point_journal_event"));
        QVERIFY2(row, qPrintable(logText()));
        QVERIFY2(!row->contains(QStringLiteral("addition_data")),
                 QJsonDocument(*row).toJson().constData());
        QCOMPARE(QUuid::fromString(row->value(QStringLiteral("check_point_id")).toString()),
                 checkPoint2);
        types.append(row->value(QStringLiteral("check_point_event_type_id")).toInt());
        // Overwritten on each pass, so after the loop it holds the id of the second row, the one
        // of type 4. The database checks below look up that row.
        journalId = QUuid::fromString(row->value(QStringLiteral("id")).toString());
    }
    // Comparing the whole list checks the order as well: 4 followed by 9 would fail.
    QCOMPARE(types, (QList<int>{9, 4}));
    QVERIFY(!journalId.isNull());

    // Waiting for this before the server is stopped matters, since it is the saver's sign that the
    // journal was written.
    const auto changed = nextNotify(changes.get(), QStringLiteral("check_point_journal_changed"));
    QVERIFY2(changed, qPrintable(logText()));
    QVERIFY(!changed->contains(QStringLiteral("addition_data")));

    // Read the local copy once the service has ended, as the next start would.
    m_server.terminate();
    // Waiting for the end keeps the test from opening the database while the service may still be
    // writing to it. The exit code of 0 shows that the service shut down in order on the request
    // and was not simply killed by it.
    QVERIFY(m_server.waitForFinished(60000));
    QCOMPARE(m_server.exitCode(), 0);
    const QString connection =
        LocalDbTest::openLocalTestDatabase(m_folder.filePath(QStringLiteral("data")));
    QVERIFY(!connection.isEmpty());
    // The three queries below share this tail, so they all read the row announced last to the
    // subscriber.
    const QString where = QStringLiteral(" FROM skud_check_point_journal_real WHERE id = '%1'")
                              .arg(journalId.toString(QUuid::WithoutBraces));
    QCOMPARE(LocalDbTest::localValue(connection, QStringLiteral("SELECT is_need_send_to_main") +
                                                     where)
                 .toInt(),
             1);
    // The stored type equals the second event's, which confirms that the id belongs to that row
    // and not to the one of type 9.
    QCOMPARE(LocalDbTest::localValue(connection,
                                     QStringLiteral("SELECT check_point_event_type_id") + where)
                 .toInt(),
             4);
    // The counterpart of the checks on the notifications: the field withheld from subscribers must
    // be present in the stored row.
    QVERIFY(!LocalDbTest::localValue(connection, QStringLiteral("SELECT addition_data") + where)
                 .toString()
                 .isEmpty());
    // The test keeps only the connection's name and no open query, which Qt requires before a
    // connection is removed.
    QSqlDatabase::removeDatabase(connection);
    kr::DataConnection::defaultConnection().close();
}

// Joins the ends of all log files in the site's logs folder, in order of file name. A file that
// cannot be opened is skipped, and a missing folder gives an empty text, so building a failure
// message never fails by itself.
QString tst_System_DemoSite::logText() const
{
    QString text;
    const QDir logs(m_folder.filePath(QStringLiteral("logs")));
    for (const QString &name : logs.entryList({QStringLiteral("*.log")}, QDir::Files)) {
        QFile file(logs.filePath(name));
        // Only the last 8000 bytes of each file are kept. The cut counts bytes, so it may split a
        // multi-byte character, which then shows as a replacement character at the start.
        if (file.open(QIODevice::ReadOnly))
            text += QString::fromUtf8(file.readAll().right(8000));
    }
    return text;
}

QTEST_GUILESS_MAIN(tst_System_DemoSite)
#include "tst_system_demosite.moc"
