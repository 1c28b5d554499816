// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// The demo site as run.sh runs it: the tool writes the site, TarnDecisionServer starts next to
// its config.ini, and a card read by the site's controller reaches the WebSocket subscribers and
// the local journal. The controller is the test plug-in's, reading its cards from a FIFO.
#include "demositeserver.h"

#include <support/frametesthelpers.h>

#include <demositeids.h>
#include <localdbsupport/localtestdatabase.h>

#include <krcore/dataconnection.h>

#include <QFile>
#include <QJsonDocument>
#include <QSqlDatabase>
#include <QTest>

using namespace DemoSiteIds;

class tst_System_DemoSite : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cardReachesSubscribersAndTheLocalJournal();

private:
    std::unique_ptr<FrameTest::WsClient> subscriber(const QString &event);
    static std::optional<QJsonObject> nextNotify(FrameTest::WsClient *client, const QString &name);

    DemoSiteServer m_site;
};

void tst_System_DemoSite::initTestCase()
{
    QString error;
    QVERIFY2(m_site.start({}, &error), qPrintable(error));
}

std::unique_ptr<FrameTest::WsClient> tst_System_DemoSite::subscriber(const QString &event)
{
    auto client = std::make_unique<FrameTest::WsClient>();
    if (!client->open(m_site.wsPort()))
        return nullptr;
    const auto answer = client->call(
        QStringLiteral(R"({"jsonrpc":"2.0","id":1,"method":"subscribe","params":{"event":"%1"}})")
            .arg(event)
            .toUtf8(),
        DemoSiteServer::answerMs);
    if (!answer || answer->value(QStringLiteral("result")) != QJsonValue(true))
        return nullptr;
    return client;
}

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
    const auto events = subscriber(QStringLiteral("check_point_journal_event"));
    QVERIFY(events);
    const auto changes = subscriber(QStringLiteral("check_point_journal_changed"));
    QVERIFY(changes);

    QFile fifo(m_site.cardsFifo());
    QVERIFY(fifo.open(QIODevice::WriteOnly));
    fifo.write(QStringLiteral("card %1 %2\n")
                   .arg(exitReader2.toString(QUuid::WithoutBraces))
                   .arg(cardNumber1)
                   .toUtf8());
    fifo.close();

    QList<int> types;
    QUuid journalId;
    for (int i = 0; i < 2; ++i) {
        const auto row = nextNotify(events.get(), QStringLiteral("check_point_journal_event"));
        QVERIFY2(row, qPrintable(m_site.logText()));
        QVERIFY2(!row->contains(QStringLiteral("addition_data")),
                 QJsonDocument(*row).toJson().constData());
        QCOMPARE(QUuid::fromString(row->value(QStringLiteral("check_point_id")).toString()),
                 checkPoint2);
        types.append(row->value(QStringLiteral("check_point_event_type_id")).toInt());
        journalId = QUuid::fromString(row->value(QStringLiteral("id")).toString());
    }
    QCOMPARE(types, (QList<int>{9, 4}));
    QVERIFY(!journalId.isNull());

    const auto changed = nextNotify(changes.get(), QStringLiteral("check_point_journal_changed"));
    QVERIFY2(changed, qPrintable(m_site.logText()));
    QVERIFY(!changed->contains(QStringLiteral("addition_data")));

    // Read the local copy once the service has ended, as the next start would.
    QVERIFY(m_site.stop());
    const QString connection =
        LocalDbTest::openLocalTestDatabase(m_site.folder() + QStringLiteral("/data"));
    QVERIFY(!connection.isEmpty());
    const QString where = QStringLiteral(" FROM skud_check_point_journal_real WHERE id = '%1'")
                              .arg(journalId.toString(QUuid::WithoutBraces));
    QCOMPARE(
        LocalDbTest::localValue(connection, QStringLiteral("SELECT is_need_send_to_main") + where)
            .toInt(),
        1);
    QCOMPARE(LocalDbTest::localValue(connection,
                                     QStringLiteral("SELECT check_point_event_type_id") + where)
                 .toInt(),
             4);
    QVERIFY(!LocalDbTest::localValue(connection, QStringLiteral("SELECT addition_data") + where)
                 .toString()
                 .isEmpty());
    QSqlDatabase::removeDatabase(connection);
    kr::DataConnection::defaultConnection().close();
}

QTEST_GUILESS_MAIN(tst_System_DemoSite)
#include "tst_system_demosite.moc"
