// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include <trassir-sim/trassirsimprocess.h>

#include <db/dbserver.h>

#include <support/logcapture.h>

#include <QCoreApplication>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QTest>

#include <set>

// A record as "KIND@TS field,field".
static QString describe(const std::shared_ptr<BaseEvent> &event)
{
    // The time stamp sits between the @ and the first space; fullPagesMoveOn() cuts it out again
    // there, so keep both separators.
    const QString head = QString::number(event->timestamp()) + QLatin1Char(' ');
    // The casts below are unchecked and rest on the event type naming the class of the object.
    switch (event->eventType()) {
    case GateStartMove:
        return QStringLiteral("start@") + head +
               static_cast<GateStartMoveEvent *>(event.get())->origin();
    case GateStopMove:
        return QStringLiteral("stop@") + head +
               static_cast<GateStopMoveEvent *>(event.get())->origin();
    case PlateDetected: {
        const auto *d = static_cast<PlateDetectedEvent *>(event.get());
        return QStringLiteral("detected@") + head + d->channel() + QLatin1Char(',') + d->server() +
               QLatin1Char(',') + d->origin();
    }
    case PlateAuthenticated: {
        const auto *a = static_cast<PlateAuthenticatedEvent *>(event.get());
        return QStringLiteral("plate@") + head + a->plate() + QLatin1Char(',') + a->channel() +
               QLatin1Char(',') + a->server();
    }
    }
    // An event of another kind becomes an empty string, which then shows up as a mismatch in the
    // compared lists.
    return QString();
}

// What one request brought. A missing signal and a signal with an empty list would both leave
// records empty, so emitted tells them apart.
struct Answer
{
    bool emitted = false;
    QStringList records;
    // The value carried by readFinished: -1 when nothing is left to read, otherwise the time stamp
    // to continue from. The initial -2 stays if the signal did not come exactly once.
    qint64 readUpTo = -2;
};

// Makes one request and collects its signals. They are examined straight after receiveEvents()
// returns, with no event loop in between, so this works only while the reader does its queries
// within that call.
static Answer ask(db::DbServer &reader, qint64 since, const QString &gate,
                  const QStringList &channels)
{
    QSignalSpy events(&reader, &ITrassirServer::eventsReceived);
    QSignalSpy finished(&reader, &db::DbServer::readFinished);
    reader.receiveEvents(since, {gate, channels});
    Answer answer;
    answer.emitted = !events.isEmpty();
    if (answer.emitted) {
        const auto list = events.first().first().value<QList<std::shared_ptr<BaseEvent>>>();
        for (const auto &event : list)
            answer.records.append(describe(event));
    }
    if (finished.size() == 1)
        answer.readUpTo = finished.first().first().toLongLong();
    return answer;
}

class tst_DbServer : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void records_data();
    void records();
    void noChannelsNoQuery();
    void missingParameters();
    void droppedPlateTable();
    void twoReadersOnTwoDatabasesStayApart();
    void fullPagesMoveOn();

private:
    ConnectionParameters parameters(const QString &database) const;
    void send(TrassirSimProcess &sim, const QStringList &lines);

    TestSupport::PostgresAddress m_address;
    std::unique_ptr<TrassirSimProcess> m_sim;
    QString m_database;
};

ConnectionParameters tst_DbServer::parameters(const QString &database) const
{
    return {m_address.host, quint16(m_address.port), m_address.user, m_address.password, database};
}

// A failed check returns from send() and marks the test as failed, but the calling function
// carries on.
void tst_DbServer::send(TrassirSimProcess &sim, const QStringList &lines)
{
    for (const QString &line : lines)
        QVERIFY2(sim.command(line).startsWith(QStringLiteral("ok")), qPrintable(line));
}

void tst_DbServer::initTestCase()
{
    TARN_REQUIRE_POSTGRES(m_address);
    // The process id keeps test runs going on at the same time on one PostgreSQL server out of
    // each other's databases.
    m_database =
        QStringLiteral("trassir_db_") + QString::number(QCoreApplication::applicationPid());
    m_sim = std::make_unique<TrassirSimProcess>();
    TrassirSimProcess::Options options;
    options.database = m_database;
    QVERIFY2(m_sim->start(m_address, options), qPrintable(m_sim->errorString()));
    // Channels "a*" for the table below; the server id of the rows is "srv".
    send(*m_sim,
         {QStringLiteral("row auto_log A1 a1_srv 100"),
          QStringLiteral("row auto_log A2 a2_srv 200"),
          QStringLiteral("row auto_log A3 a3_srv 300"),
          QStringLiteral("row auto_log A4 a4_srv 400"), QStringLiteral("row auto_log B1 ax 500"),
          QStringLiteral("row auto_log B2 ay_srv_rest 600"),
          QStringLiteral("row event_log 842360770 150 gate1"),
          QStringLiteral("row event_log -994975116 250 gate1"),
          QStringLiteral("row event_log 865778551 350 cam a1_srv"),
          QStringLiteral("row event_log 12345 450 gate1"),
          QStringLiteral("row event_log 842360770 550 gate2"),
          QStringLiteral("row event_log 865778551 650 cam a9_srv")});
}

void tst_DbServer::records_data()
{
    QTest::addColumn<qint64>("since");
    QTest::addColumn<QString>("gate");
    QTest::addColumn<QStringList>("channels");
    QTest::addColumn<QStringList>("expected");

    // Plates and gate events lie in two tables, so the order 100, 150, 250, 350 holds only if the
    // reader merges them by time.
    QTest::newRow("one channel, plates and the gate, sorted")
        << qint64(0) << "gate1" << QStringList{"a1"}
        << QStringList{"plate@100 A1,a1,srv", "start@150 gate1", "stop@250 gate1",
                       "detected@350 a1,srv,cam"};
    // The channels are asked for out of order, yet the answer is sorted by time. A2 at 200 is
    // missing because its channel was not asked for.
    QTest::newRow("three channels bound in order")
        << qint64(0) << QString() << QStringList{"a3", "a1", "a4"}
        << QStringList{"plate@100 A1,a1,srv", "plate@300 A3,a3,srv", "plate@400 A4,a4,srv"};
    // A3 at exactly 300 is left out and A4 at 400 is kept: since itself is not part of the range.
    QTest::newRow("strict since") << qint64(300) << QString() << QStringList{"a3", "a4"}
                                  << QStringList{"plate@400 A4,a4,srv"};
    // "ax" has no underscore and gives an empty server; "ay_srv_rest" gives channel ay and server
    // srv, and the remainder is dropped.
    QTest::newRow("channel without and with two separators")
        << qint64(0) << QString() << QStringList{"ax", "ay"}
        << QStringList{"plate@500 B1,ax,", "plate@600 B2,ay,srv"};
    // After 400 the event table holds code 12345 at 450 and a start of gate2 at 550, which are
    // both dropped, and the detection at 650, which stays.
    QTest::newRow("other codes and other gates dropped")
        << qint64(400) << "gate1" << QStringList{"a9"} << QStringList{"detected@650 a9,srv,cam"};
    // The detection at 350 on a1 is missing as well, not just the gate's own start and stop.
    QTest::newRow("empty gate id reads plates only")
        << qint64(0) << QString() << QStringList{"a1"} << QStringList{"plate@100 A1,a1,srv"};
    QTest::newRow("nothing found") << qint64(1000) << "gate1" << QStringList{"a1"} << QStringList();
}

void tst_DbServer::records()
{
    QFETCH(qint64, since);
    QFETCH(QString, gate);
    QFETCH(QStringList, channels);
    QFETCH(QStringList, expected);
    db::DbServer reader;
    reader.setConnectionParameters(parameters(m_database), true);
    const Answer answer = ask(reader, since, gate, channels);
    QCOMPARE(answer.records, expected);
    QCOMPARE(answer.emitted, !expected.isEmpty()); // never an empty list
    // These few rows never fill a page, so no request has a remainder to announce.
    QCOMPARE(answer.readUpTo, qint64(-1));
}

// An unconfigured gate neither connects nor logs: no "No connection parameters" every tick.
void tst_DbServer::noChannelsNoQuery()
{
    TestSupport::LogCapture log;
    // No parameters are set at all. The empty channel list has to end the request before they are
    // checked, or the check would log an error; readFinished comes all the same.
    db::DbServer unconfigured;
    Answer answer = ask(unconfigured, 0, QStringLiteral("gate1"), {});
    QVERIFY(!answer.emitted);
    QCOMPARE(answer.readUpTo, qint64(-1));
    QVERIFY(log.allText().isEmpty());

    // With usable parameters a connection would succeed, so its absence from Qt's registry shows
    // that none was tried.
    db::DbServer reader;
    reader.setConnectionParameters(parameters(m_database), false);
    answer = ask(reader, 0, QStringLiteral("gate1"), {});
    QVERIFY(!answer.emitted);
    QVERIFY(!QSqlDatabase::contains(reader.connectionName())); // never connected
}

void tst_DbServer::missingParameters()
{
    TestSupport::LogCapture log;
    db::DbServer reader;
    ConnectionParameters incomplete = parameters(m_database);
    // A single missing field is enough to make the parameters unusable.
    incomplete.user.clear();
    reader.setConnectionParameters(incomplete, true);
    // A channel is needed here: without one the request would end before the parameters are looked
    // at.
    const Answer answer = ask(reader, 0, QString(), {QStringLiteral("a1")});
    QVERIFY(!answer.emitted);
    QVERIFY(log.contains(QStringLiteral("No connection parameters"), QtCriticalMsg));
    QVERIFY(log.contains(QStringLiteral("Cannot load events"), QtCriticalMsg));
}

// A failing plate query is logged but does not stop the event query, so the gate's records still
// arrive and only the plate A1 at 100 is missing.
void tst_DbServer::droppedPlateTable()
{
    db::DbServer reader;
    reader.setConnectionParameters(parameters(m_database), true);
    send(*m_sim, {QStringLiteral("drop auto_log")});
    TestSupport::LogCapture log;
    const Answer answer = ask(reader, 0, QStringLiteral("gate1"), {QStringLiteral("a1")});
    // Restored before the checks, because a failed check leaves the function at once and the later
    // tests use the same simulator and its plate rows.
    send(*m_sim, {QStringLiteral("restore")});
    QVERIFY(log.contains(QStringLiteral("error on receive auto logs:"), QtCriticalMsg));
    QCOMPARE(answer.records,
             (QStringList{QStringLiteral("start@150 gate1"), QStringLiteral("stop@250 gate1"),
                          QStringLiteral("detected@350 a1,srv,cam")}));
}

// Each reader has its own connection: two gates on two servers never read each other's rows.
void tst_DbServer::twoReadersOnTwoDatabasesStayApart()
{
    // Both databases have a channel a1, with A1 at 100 in one and Z9 at 120 in the other, so a
    // mixed-up connection shows in the records.
    TrassirSimProcess second;
    TrassirSimProcess::Options options;
    options.database = m_database + QStringLiteral("_second");
    QVERIFY2(second.start(m_address, options), qPrintable(second.errorString()));
    send(second, {QStringLiteral("row auto_log Z9 a1_other 120")});

    db::DbServer first;
    db::DbServer other;
    // Qt keeps database connections in one registry per process, keyed by name; adding a second
    // one under the same name would replace the first.
    QVERIFY(first.connectionName() != other.connectionName());
    first.setConnectionParameters(parameters(m_database), true);
    other.setConnectionParameters(parameters(options.database), true);
    // The second round asks again when both connections already exist, so reusing the wrong one
    // would be noticed too.
    for (int round = 0; round < 2; ++round) {
        QCOMPARE(ask(first, 0, QString(), {QStringLiteral("a1")}).records,
                 QStringList{QStringLiteral("plate@100 A1,a1,srv")});
        QCOMPARE(ask(other, 0, QString(), {QStringLiteral("a1")}).records,
                 QStringList{QStringLiteral("plate@120 Z9,a1,other")});
    }
}

// 25 000 rows come in pages of at most 10 000 per table; the records of a page's last time
// stamp wait for the next request, and every row is read exactly once.
void tst_DbServer::fullPagesMoveOn()
{
    // 5 000 vehicles with a confirmation: 10 000 plate rows and 15 000 event rows.
    QCOMPARE(m_sim->command(QStringLiteral("clock 10000000000")),
             QStringLiteral("ok clock 10000000000"));
    send(*m_sim, {QStringLiteral("fleet 5000 fa confirm fb")});
    db::DbServer reader;
    reader.setConnectionParameters(parameters(m_database), true);
    // One below the clock, since the reader takes only rows later than since. All rows of the
    // other tests lie at 650 or earlier and stay out.
    qint64 since = 10000000000 - 1;
    std::set<QString> seen;
    int requests = 0;
    // Reads the way a client has to: each readUpTo becomes the next since, until a negative value
    // says that nothing is left.
    for (;;) {
        ++requests;
        // Ends the test if the reader keeps reporting more to read.
        QVERIFY(requests < 10);
        const Answer answer = ask(reader, since, QStringLiteral("gate"),
                                  {QStringLiteral("fa"), QStringLiteral("fb")});
        // One request runs two queries, one per table, each with its own row limit.
        QVERIFY(answer.records.size() <= 2 * db::DbServer::MaxRowsPerQuery);
        qint64 last = since;
        for (const QString &record : answer.records) {
            // insert() reports false for a text already in the set, so a row delivered twice fails
            // here. This needs each generated row to have a distinct description.
            QVERIFY2(seen.insert(record).second, qPrintable(record));
            // "plate@100 A1,a1,srv" gives "100 A1,a1,srv" after the @ and then 100 before the
            // space. Records are sorted, so the final value is the latest one.
            last = record.section(QLatin1Char('@'), 1).section(QLatin1Char(' '), 0, 0).toLongLong();
        }
        if (answer.readUpTo < 0) {
            // An empty answer is acceptable only after an earlier page; on the first request it
            // would mean the fleet was not found.
            QVERIFY(answer.emitted || requests > 1);
            break;
        }
        // Without progress the next request would read the same page again.
        QVERIFY(answer.readUpTo > since);
        // A record later than readUpTo would come again with the next request, as that one starts
        // from there.
        QVERIFY(last <= answer.readUpTo);
        since = answer.readUpTo;
    }
    // 10 000 plate rows and 15 000 event rows; together with the check for repeats this shows that
    // none was lost between the pages.
    QCOMPARE(int(seen.size()), 25000);
    QCOMPARE(requests, 2); // the first request brought two full pages
}

QTEST_GUILESS_MAIN(tst_DbServer)
#include "tst_dbserver.moc"
