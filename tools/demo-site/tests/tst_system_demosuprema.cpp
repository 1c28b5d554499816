// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// Check point 4 of the demo site as run.sh runs it: the tool writes the site for a simulated
// Suprema device, TarnDecisionServer serves it with the real controller plug-in, a card at the
// device is decided, and the device's pass sensor gives the journal's passage row.
#include "frametesthelpers.h"

#include <bs2simprocess.h>
#include <demositesupremarows.h>
#include <support/childprocess.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

using namespace DemoSiteIds;

// Runs one check point end to end with three processes: a device simulator, the site-writing tool
// and the decision server. The simulator is started first because its port goes into the site,
// then the tool writes the folder, then the server runs in it until it reports the controller
// active. The tests send cards and sensor events as simulator commands and read the outcome from
// its log lines and the server's WebSocket. They share one server and run in the order declared,
// so a row from the first test can still arrive in the second.
class tst_System_DemoSuprema : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void unknownCardRefused();
    void cardAcceptedAndPassageJournalled();

private:
    // The simulator's answer to the card's verification request, empty without one.
    QString answerTo(const QString &cardHex);
    QString serverOutput();

    // Members are destroyed in reverse order, so the server process ends before the folders it
    // runs from are removed.
    QTemporaryDir m_folder;
    QTemporaryDir m_plugins;
    Bs2SimProcess m_sim;
    QProcess m_server;
    // QProcess::readAll() hands over each byte once, so the output is gathered here and a later
    // failure can still show earlier text.
    QByteArray m_output;
    quint16 m_httpPort = 0;
    quint16 m_wsPort = 0;
};

void tst_System_DemoSuprema::initTestCase()
{
    QVERIFY(m_folder.isValid());
    QVERIFY(m_plugins.isValid());
    const uint device = DemoSiteSupremaRows::deviceId;
    QVERIFY2(m_sim.start({QString::number(device)}), qPrintable(m_sim.errorString()));
    const TestSupport::ProcessResult written = TestSupport::runProcess(
        QStringLiteral(DEMO_SITE_BINARY),
        {QStringLiteral("--folder"), m_folder.path(), QStringLiteral("--serial-port"),
         m_folder.filePath(QStringLiteral("osdp-cp")), QStringLiteral("--suprema-port"),
         QString::number(m_sim.port(device))},
        QString(), 600000);
    QVERIFY2(written.finished && written.exitCode == 0, written.standardError.constData());

    // The transport and the Suprema controller plug-in: no other check point is served here.
    for (const QString &path :
         {QStringLiteral(TRANSPORT_PLUGIN_FILE), QStringLiteral(SUPREMA_PLUGIN_FILE)}) {
        // The link target is made absolute because a relative one would be looked up from the
        // plug-in folder, where the link lies.
        const QFileInfo plugin(path);
        QVERIFY(QFile::link(plugin.absoluteFilePath(), m_plugins.filePath(plugin.fileName())));
    }
    const QString binary = m_folder.filePath(QStringLiteral("TarnDecisionServer"));
    // Copied, not linked as the plug-ins are, so the program's own directory is the site folder,
    // the same as its working directory.
    QVERIFY(QFile::copy(QStringLiteral(DECISION_SERVER_BINARY), binary));
    // The ports are the ones the tool wrote; a missing or non-numeric value reads as 0 and is
    // refused below.
    const QSettings ini(m_folder.filePath(QStringLiteral("config.ini")), QSettings::IniFormat);
    m_httpPort = quint16(ini.value(QStringLiteral("HttpTarnDecisionServer/port")).toUInt());
    m_wsPort = quint16(ini.value(QStringLiteral("WssTarnDecisionServer/port")).toUInt());
    QVERIFY(m_httpPort > 0 && m_wsPort > 0);

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("TARN_PLUGINS_PATH"), m_plugins.path());
    environment.insert(QStringLiteral("QT_PLUGIN_PATH"), QStringLiteral(SQL_DRIVERS_PARENT_DIR));
    // Keeps what the server caches under this variable inside the temporary folder, apart from the
    // user's own cache.
    environment.insert(QStringLiteral("XDG_CACHE_HOME"),
                       m_folder.filePath(QStringLiteral("cache")));
    m_server.setProcessChannelMode(QProcess::MergedChannels);
    m_server.setWorkingDirectory(m_folder.path());
    m_server.setProcessEnvironment(environment);
    m_server.start(binary, {});
    QVERIFY(m_server.waitForStarted());

    // Served once the service's state shows the Suprema controller active.
    const QString controller = DemoSiteSupremaRows::controller.toString(QUuid::WithoutBraces);
    // No reply, no such controller and an inactive controller all count as "not yet", so polling
    // can begin before the server listens.
    const auto active = [&] {
        const auto reply = FrameTest::httpRequest(m_httpPort, "GET", "/api/1.0/state");
        const QJsonArray controllers = reply ? reply->json()
                                                   .value(QStringLiteral("controllers_state"))
                                                   .toObject()
                                                   .value(QStringLiteral("controllers"))
                                                   .toArray()
                                             : QJsonArray();
        for (const QJsonValue &entry : controllers) {
            if (entry[QStringLiteral("id")] == controller)
                return entry[QStringLiteral("is_active")].toBool();
        }
        return false;
    };
    // The wait also ends when the server exits, so a failed start shows at once and not after four
    // minutes. The state must then be checked again, since the wait succeeds in both cases.
    QVERIFY2(
        QTest::qWaitFor([&] { return active() || m_server.state() != QProcess::Running; }, 240000),
        qPrintable(serverOutput()));
    QVERIFY2(m_server.state() == QProcess::Running, qPrintable(serverOutput()));
}

void tst_System_DemoSuprema::cleanupTestCase()
{
    if (m_server.state() != QProcess::NotRunning) {
        // Asks for an orderly end and allows a minute; a server still running after that is killed
        // by QProcess's destructor.
        m_server.terminate();
        m_server.waitForFinished(60000);
    }
}

QString tst_System_DemoSuprema::serverOutput()
{
    m_output += m_server.readAll();
    // Only the last 8000 bytes are shown. The cut may fall inside a UTF-8 character, which then
    // shows as a replacement character.
    return QString::fromUtf8(m_output.right(8000));
}

QString tst_System_DemoSuprema::answerTo(const QString &cardHex)
{
    const uint device = DemoSiteSupremaRows::deviceId;
    // Taken before the card is sent, so the search starts at new lines and an answer to an earlier
    // card is not picked up.
    const int from = int(m_sim.lines().size());
    m_sim.send(QStringLiteral("card %1 %2").arg(device).arg(cardHex));
    // For a device 5, the line "call VerifyUserSmall 5 result=1 seq=7 answer=-714 ..." gives
    // "-714". The blank after the group makes sure the whole number is there.
    const QRegularExpression answer(
        QStringLiteral("^call VerifyUserSmall %1 result=1 seq=\\d+ answer=(-?\\d+) ").arg(device));
    return m_sim.waitFor(answer, 60000, from).captured(1);
}

void tst_System_DemoSuprema::unknownCardRefused()
{
    const QString answer = answerTo(QStringLiteral("0badcafe"));
    // A missing answer fails here with the server's output; a wrong one fails in the comparison
    // with its value.
    QVERIFY2(!answer.isEmpty(), qPrintable(serverOutput()));
    QCOMPARE(answer, QStringLiteral("-714"));
}

// Client 1's card: accepted by the device's answer; the device's door opens, its pass sensor
// (type 10) is the passage, journal event 4, sent to the subscribers.
void tst_System_DemoSuprema::cardAcceptedAndPassageJournalled()
{
    // Subscribed before the card is presented, so the passage row cannot be sent while nobody
    // listens.
    FrameTest::WsClient events;
    QVERIFY(events.open(m_wsPort));
    const auto subscribed = events.call(
        R"({"jsonrpc":"2.0","id":1,"method":"subscribe","params":{"event":"check_point_journal_event"}})");
    QVERIFY(subscribed && subscribed->value(QStringLiteral("result")) == QJsonValue(true));

    // Eight hexadecimal digits, padded with zeros: 0x1234 would be sent as "00001234".
    const QString answer = answerTo(
        QStringLiteral("%1").arg(DemoSiteSupremaRows::cardNumber, 8, 16, QLatin1Char('0')));
    QVERIFY2(!answer.isEmpty(), qPrintable(serverOutput()));
    QCOMPARE(answer, QStringLiteral("1"));
    m_sim.send(QStringLiteral("event %1 0x52 1 0 0 0").arg(DemoSiteSupremaRows::deviceId));

    // Client 1's rows at check point 4 (the unknown card's row may come first).
    QList<int> types;
    // Rows of other types for this client are collected and the loop goes on until type 4 comes.
    // The minute is allowed for each frame, not for the whole loop.
    while (!types.contains(4)) {
        const auto frame = events.next(60000);
        QVERIFY2(frame, qPrintable(serverOutput()));
        const QJsonObject params = frame->value(QStringLiteral("params")).toObject();
        const QJsonObject row = params.value(QStringLiteral("data")).toObject();
        // Compared as QUuid values, so braces or letter case in the text make no difference.
        if (QUuid::fromString(row.value(QStringLiteral("check_point_id")).toString()) ==
                DemoSiteSupremaRows::checkPoint &&
            QUuid::fromString(row.value(QStringLiteral("client_id")).toString()) == client1)
            types.append(row.value(QStringLiteral("check_point_event_type_id")).toInt());
    }
    m_sim.send(QStringLiteral("event %1 0x53 1 0 0 0").arg(DemoSiteSupremaRows::deviceId));
}

QTEST_GUILESS_MAIN(tst_System_DemoSuprema)
#include "tst_system_demosuprema.moc"
