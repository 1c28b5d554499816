// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include <autotrassireventsconverter.h>

#include <QTest>

// Records written as "d T CHANNEL" (detection), "a T PLATE CHANNEL" (plate), "s T" (gate
// start), "p T" (gate stop), separated by ";".
static QList<std::shared_ptr<BaseEvent>> records(const QString &script)
{
    QList<std::shared_ptr<BaseEvent>> list;
    const QStringList items = script.split(QLatin1Char(';'), Qt::SkipEmptyParts);
    for (const QString &item : items) {
        const QStringList w = item.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        const qint64 t = w.value(1).toLongLong();
        const QString kind = w.value(0);
        if (kind == QStringLiteral("d"))
            list.append(std::make_shared<PlateDetectedEvent>(t, w.value(2), QStringLiteral("srv"),
                                                             w.value(2)));
        else if (kind == QStringLiteral("a"))
            list.append(std::make_shared<PlateAuthenticatedEvent>(t, w.value(2), w.value(3),
                                                                  QStringLiteral("srv")));
        else if (kind == QStringLiteral("s"))
            list.append(std::make_shared<GateStartMoveEvent>(t, QStringLiteral("gate")));
        else if (kind == QStringLiteral("p"))
            list.append(std::make_shared<GateStopMoveEvent>(t, QStringLiteral("gate")));
    }
    return list;
}

// "TYPE@T[ TEXT]" entries joined by "; ".
static QString describe(const QList<TarnAutonomousControllerEvent> &events)
{
    QStringList parts;
    for (const TarnAutonomousControllerEvent &event : events) {
        QString part = QString::number(event.eventType) + QLatin1Char('@') +
                       QString::number(event.dateTime.toMSecsSinceEpoch());
        if (!event.text.isEmpty())
            part += QLatin1Char(' ') + event.text;
        parts.append(part);
    }
    return parts.join(QStringLiteral("; "));
}

class tst_AutoTrassirEventsConverter : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void sessions_data();
    void sessions();
    void eventsCarryTheDeviceAndNoUser();
    void hostileTimestampsDoNotOverflow();
};

void tst_AutoTrassirEventsConverter::sessions_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("expected");

    QTest::newRow("empty") << QString() << QString();
    QTest::newRow("lone detection") << "d 1000000 ch1"
                                    << "9@1000000; 1@1000000";
    QTest::newRow("detection on a role 0 channel") << "d 1000000 ch0" << QString();
    QTest::newRow("detection on an unknown channel") << "d 1000000 chX" << QString();
    QTest::newRow("plate on a role 0 channel") << "a 1000000 A123BC ch0" << QString();
    QTest::newRow("detection and plate: denied") << "d 1000000 ch1; a 2000000 A123BC ch1"
                                                 << "9@1000000; 2@2000000 A123BC";
    QTest::newRow("with a gate movement: time-out")
        << "d 1000000 ch1; a 2000000 A123BC ch1; s 3000000; p 4000000"
        << "9@1000000; 10@2000000 A123BC; 3@2000000 A123BC";
    QTest::newRow("confirmed on another channel: passed")
        << "d 1000000 ch1; a 2000000 A123BC ch1; s 3000000; p 4000000; a 5000000 A123BC ch2"
        << "9@1000000; 10@2000000 A123BC; 4@5000000 A123BC";
    QTest::newRow("gate records only") << "s 1000000; p 2000000; s 9000000" << QString();

    // Two plates of one vehicle on two channels share a session only inside one group: the
    // gate start at 5 000 000 chains 1 000 000 and 10 000 000 together.
    QTest::newRow("one group at 1e6, 5e6, 1e7")
        << "a 1000000 A123BC ch1; s 5000000; a 10000000 A123BC ch2"
        << "4@10000000 A123BC";
    QTest::newRow("two groups without the middle") << "a 1000000 A123BC ch1; a 10000000 A123BC ch2"
                                                   << "2@1000000 A123BC; 2@10000000 A123BC";
    QTest::newRow("time stamp 0 is near nothing") << "a 0 A123BC ch1; a 1000000 A123BC ch2"
                                                  << "2@0 A123BC; 2@1000000 A123BC";
    QTest::newRow("plates on two channels pair") << "a 1000000 A123BC ch1; a 2000000 A123BC ch2"
                                                 << "4@2000000 A123BC";
    QTest::newRow("the same channel never pairs") << "a 1000000 A123BC ch1; a 2000000 A123BC ch1"
                                                  << "2@1000000 A123BC; 2@2000000 A123BC";
    QTest::newRow("different plates never pair") << "a 1000000 A123BC ch1; a 2000000 B456CD ch2"
                                                 << "2@1000000 A123BC; 2@2000000 B456CD";

    // A plate attaches to the detection of its channel up to 3 000 000 later; only attached
    // pairs let a second detection join the session.
    QTest::newRow("attach limit 3 000 000")
        << "d 1000000 ch1; a 4000000 A123BC ch1; d 5000000 ch2; a 6000000 A123BC ch2"
        << "9@1000000; 4@6000000 A123BC";
    QTest::newRow("attach limit 3 000 001")
        << "d 1000000 ch1; a 4000001 A123BC ch1; d 5000001 ch2; a 6000001 A123BC ch2"
        << "9@1000000; 2@4000001 A123BC; 9@5000001; 2@6000001 A123BC";
    QTest::newRow("window 5 000 001 splits groups") << "a 1000000 A123BC ch1; a 6000001 A123BC ch2"
                                                    << "2@1000000 A123BC; 2@6000001 A123BC";
}

void tst_AutoTrassirEventsConverter::sessions()
{
    QFETCH(QString, input);
    QFETCH(QString, expected);
    const QMap<QString, AutoTrassirCameraRole> roles{
        {QStringLiteral("ch0"), UnusedCameraRole},
        {QStringLiteral("ch1"), AutoTrassirCameraRole(1)},
        {QStringLiteral("ch2"), AutoTrassirCameraRole(2)}};
    QCOMPARE(describe(toAutonomousEvents(QUuid::createUuid(), roles, records(input))), expected);
}

void tst_AutoTrassirEventsConverter::eventsCarryTheDeviceAndNoUser()
{
    const QUuid device = QUuid::createUuid();
    const auto events =
        toAutonomousEvents(device, {{QStringLiteral("ch1"), AutoTrassirCameraRole(1)}},
                           records(QStringLiteral("d 1000000 ch1")));
    QCOMPARE(events.size(), 2);
    for (const TarnAutonomousControllerEvent &event : events) {
        QCOMPARE(event.deviceId, device);
        QCOMPARE(event.userId, 0u);
        QCOMPARE(event.dateTime, QDateTime::fromMSecsSinceEpoch(1000000));
    }
}

// Time stamps come from another server's database: extreme values must not overflow.
void tst_AutoTrassirEventsConverter::hostileTimestampsDoNotOverflow()
{
    const qint64 low = std::numeric_limits<qint64>::min() + 1;
    const qint64 high = std::numeric_limits<qint64>::max();
    const QList<std::shared_ptr<BaseEvent>> list{
        std::make_shared<PlateAuthenticatedEvent>(low, QStringLiteral("A"), QStringLiteral("ch1"),
                                                  QString()),
        std::make_shared<PlateAuthenticatedEvent>(high, QStringLiteral("A"), QStringLiteral("ch2"),
                                                  QString()),
        std::make_shared<GateStartMoveEvent>(high, QStringLiteral("gate"))};
    const auto events = toAutonomousEvents(QUuid(),
                                           {{QStringLiteral("ch1"), AutoTrassirCameraRole(1)},
                                            {QStringLiteral("ch2"), AutoTrassirCameraRole(1)}},
                                           list);
    QCOMPARE(events.size(), 2);
}

QTEST_GUILESS_MAIN(tst_AutoTrassirEventsConverter)
#include "tst_autotrassireventsconverter.moc"
