// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// The demo site on the real TarnDecisionServer with the OSDP controller plug-in and the OSDP
// simulator on a pty pair: cards at a high rate, a journal subscriber recording the row ids it
// is sent, a stop by signal in the middle of the burst and a start again: every row the
// subscriber saw is in the local journal, once. The cases share one site, bus and simulator:
// each starts the stopped service again with its own drain setting.
#include "demositeserver.h"

#include <support/frametesthelpers.h>
#include <support/testpaths.h>

#include <demositeids.h>
#include <localdbsupport/localtestdatabase.h>
#include <osdp-pd-sim/ptypair.h>
#include <osdp-pd-sim/simulatorprocess.h>

#include <krcore/dataconnection.h>

#include <QDir>
#include <QFile>
#include <QSet>
#include <QSettings>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTest>

#include <csignal>
#include <memory>

using namespace DemoSiteIds;

class tst_System_DemoJournalStop : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void everySeenRowIsStoredAcrossAStop_data();
    void everySeenRowIsStoredAcrossAStop();
    void devicesGoBeforeTheServiceSaysItStopped();

private:
    // The POLLs the simulator's reader 1 was sent so far, -1 when it does not answer.
    int pollCount();

    PtyPair m_pty;
    SimulatorProcess m_simulator;
    DemoSiteServer m_site;
};

namespace {

// The journal row ids in the frames the subscriber has received so far.
void collectIds(FrameTest::WsClient *client, QSet<QUuid> *ids, int *frames)
{
    while (client->hasPending()) {
        const auto frame = client->next(0);
        if (!frame)
            return;
        const QJsonObject params = frame->value(QStringLiteral("params")).toObject();
        if (params.value(QStringLiteral("payload")).toString() !=
            QLatin1String("check_point_journal_event"))
            continue;
        ++*frames;
        ids->insert(QUuid::fromString(params.value(QStringLiteral("data"))
                                          .toObject()
                                          .value(QStringLiteral("id"))
                                          .toString()));
    }
}

} // namespace

void tst_System_DemoJournalStop::initTestCase()
{
    QVERIFY2(m_pty.start(), qPrintable(m_pty.errorString()));
    QVERIFY2(m_simulator.start(m_pty.firstPath(), 115200, QStringLiteral("1-4")),
             qPrintable(m_simulator.errorString()));
    // The site's controller record names this bus.
    QVERIFY(QFile::link(m_pty.secondPath(), m_site.folder() + QStringLiteral("/osdp-bus")));
    QString error;
    QVERIFY2(m_site.write({}, {TestSupport::buildPath(OSDP_PLUGIN_FILE)}, &error),
             qPrintable(error));
}

// A case that failed half way may have left the service running.
void tst_System_DemoJournalStop::init()
{
    m_site.stop();
}

void tst_System_DemoJournalStop::everySeenRowIsStoredAcrossAStop_data()
{
    QTest::addColumn<int>("signal");
    QTest::addColumn<int>("drainMilliseconds"); // -1: the default
    QTest::addRow("SIGTERM") << int(SIGTERM) << -1;
    QTest::addRow("SIGINT") << int(SIGINT) << -1;
    // Nothing is stored at the stop: the queue file carries the rows to the next start.
    QTest::addRow("SIGTERM without drain time") << int(SIGTERM) << 0;
}

void tst_System_DemoJournalStop::everySeenRowIsStoredAcrossAStop()
{
    QFETCH(int, signal);
    QFETCH(int, drainMilliseconds);

    DemoSiteServer &site = m_site;
    SimulatorProcess &simulator = m_simulator;
    {
        // The demo tool writes config.ini; the service reads the key at its start.
        QSettings ini(site.folder() + QStringLiteral("/config.ini"), QSettings::IniFormat);
        const QString key = QStringLiteral("local_database/stop_drain_ms");
        if (drainMilliseconds >= 0)
            ini.setValue(key, drainMilliseconds);
        else
            ini.remove(key);
        ini.sync();
        QCOMPARE(ini.status(), QSettings::NoError);
    }
    QString error;
    QVERIFY2(site.restart(&error), qPrintable(error));

    FrameTest::WsClient subscriber;
    QVERIFY(subscriber.open(site.wsPort()));
    const auto answer = subscriber.call(
        R"({"jsonrpc":"2.0","id":1,"method":"subscribe","params":{"event":"check_point_journal_event"}})",
        DemoSiteServer::answerMs);
    QVERIFY(answer && answer->value(QStringLiteral("result")) == QJsonValue(true));

    // The local database held by another writer: the saver cannot store, its queue grows while
    // the subscriber still hears of every row.
    QList<std::shared_ptr<QSqlDatabase>> holders;
    const QDir localdb(site.folder() + QStringLiteral("/data/localdb"));
    for (const QString &file : localdb.entryList({QStringLiteral("*.db")}, QDir::Files)) {
        const QString name = QStringLiteral("holder_") + file;
        auto holder = std::make_shared<QSqlDatabase>(
            QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name));
        holder->setDatabaseName(localdb.filePath(file));
        QVERIFY(holder->open());
        QSqlQuery begin(*holder);
        QVERIFY2(begin.exec(QStringLiteral("BEGIN IMMEDIATE")), qPrintable(file));
        holders.append(holder);
    }
    QVERIFY(!holders.isEmpty());
    const auto release = [&holders] {
        for (const auto &holder : std::as_const(holders)) {
            QSqlQuery(*holder).exec(QStringLiteral("ROLLBACK"));
            const QString name = holder->connectionName();
            holder->close();
            *holder = QSqlDatabase();
            QSqlDatabase::removeDatabase(name);
        }
        holders.clear();
    };

    // Cards on all four readers, allowed and blocked, 40 a second; the stop comes once the
    // subscriber has seen a good part of the rows, with cards still coming. The holder lets go
    // right after the signal: the drain then stores the queue, or, without drain time, the
    // queue file keeps it for the next start.
    const qint64 cards[] = {cardNumber1, cardNumber3, cardNumber2};
    QSet<QUuid> seen;
    int frames = 0;
    bool stopped = false;
    for (int i = 0; i < 2000 && !stopped; ++i) {
        simulator.send(
            QStringLiteral("card %1 %2 %3").arg(1 + i % 4).arg(cards[(i / 4) % 3]).arg(cardBits));
        QTest::qWait(25);
        collectIds(&subscriber, &seen, &frames);
        if (frames >= 120) {
            site.sendSignal(signal);
            release();
            QVERIFY2(site.waitForEnd(), qPrintable(site.output()));
            stopped = true;
        }
    }
    release();
    QVERIFY2(stopped, qPrintable(site.output() + site.logText()));
    // Frames already on their way when the service ended.
    QTest::qWait(200);
    collectIds(&subscriber, &seen, &frames);
    seen.remove(QUuid());
    QVERIFY(!seen.isEmpty());

    // The next start stores what the stop left, and the queue file goes. A card the simulator
    // kept while the bus was down comes in at that start and may write the file anew, so the
    // file having gone once is what counts.
    QVERIFY2(site.restart(&error), qPrintable(error));
    const QString queueFile = site.folder() + QStringLiteral("/data/localdb/tarn_save_queue.spill");
    bool queueFileGone = false;
    QTRY_VERIFY_WITH_TIMEOUT(queueFileGone = queueFileGone || !QFile::exists(queueFile), 120000);
    QVERIFY2(site.stop(), qPrintable(site.output()));

    const QString connection =
        LocalDbTest::openLocalTestDatabase(site.folder() + QStringLiteral("/data"));
    QVERIFY(!connection.isEmpty());
    QStringList missing;
    {
        QSqlQuery query(QSqlDatabase::database(connection));
        for (const QUuid &id : std::as_const(seen)) {
            QVERIFY(query.exec(
                QStringLiteral("SELECT count(*) FROM skud_check_point_journal_real WHERE id = '%1'")
                    .arg(id.toString(QUuid::WithoutBraces))));
            QVERIFY(query.next());
            if (query.value(0).toInt() != 1)
                missing.append(id.toString());
        }
    }
    QSqlDatabase::removeDatabase(connection);
    kr::DataConnection::removeDatabase(kr::DataConnection::defaultConnection().connectionName());
    QVERIFY2(missing.isEmpty(), qPrintable(QStringLiteral("%1 of %2 rows seen but not stored: %3")
                                               .arg(missing.size())
                                               .arg(seen.size())
                                               .arg(missing.mid(0, 5).join(QLatin1Char(' ')))));
}

int tst_System_DemoJournalStop::pollCount()
{
    const QRegularExpression answer(QStringLiteral("^ok polls addr=1 count=(\\d+)"));
    const int from = int(m_simulator.lines().size());
    m_simulator.send(QStringLiteral("polls 1"));
    if (!m_simulator.waitForLine(answer, from, 10000))
        return -1;
    return m_simulator.find(answer, from).captured(1).toInt();
}

// A SIGTERM: the passage controller lets its devices go, and with them their buses stop, before
// the service says it stopped; a card read after that would be decided by nobody.
void tst_System_DemoJournalStop::devicesGoBeforeTheServiceSaysItStopped()
{
    const int before = pollCount();
    QVERIFY(before >= 0);
    QString error;
    QVERIFY2(m_site.restart(&error), qPrintable(error));
    QTRY_VERIFY_WITH_TIMEOUT(pollCount() > before, 60000);
    QVERIFY2(m_site.stop(SIGTERM), qPrintable(m_site.output()));

    const QString log = m_site.logText();
    const qsizetype released =
        log.lastIndexOf(QStringLiteral("Очищен список устройств контроллера проходных"));
    const qsizetype stopped = log.lastIndexOf(QStringLiteral("Служба остановлена"));
    QVERIFY2(released >= 0 && stopped >= 0, qPrintable(log));
    QVERIFY2(released < stopped, qPrintable(log.mid(stopped - 2000)));
}

QTEST_GUILESS_MAIN(tst_System_DemoJournalStop)
#include "tst_system_demojournalstop.moc"
