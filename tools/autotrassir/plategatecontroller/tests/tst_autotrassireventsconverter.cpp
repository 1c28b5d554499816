// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include <autotrassireventsconverter.h>

#include <QCryptographicHash>
#include <QTest>

#include <random>

// Records written as "d T CHANNEL" (detection), "a T PLATE CHANNEL" (plate), "s T" (gate
// start), "p T" (gate stop), separated by ";".
static QList<std::shared_ptr<BaseEvent>> records(const QString &script)
{
    QList<std::shared_ptr<BaseEvent>> list;
    // Splitting on ";" leaves a space before later items; the split on spaces below drops it, so
    // "; " and ";" separate records alike.
    const QStringList items = script.split(QLatin1Char(';'), Qt::SkipEmptyParts);
    for (const QString &item : items) {
        const QStringList w = item.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        // value() gives an empty string for a missing word and toLongLong() gives 0 for text that
        // is no number, so a mistyped time silently becomes time stamp 0, which has its own
        // meaning in the rows.
        const qint64 t = w.value(1).toLongLong();
        const QString kind = w.value(0);
        // The channel word serves as both channel and origin. An item of an unknown kind matches
        // no branch and adds no record.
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
        // Only type, time and text are written, in list order. The device and user are left out,
        // so they need their own test, and a change of order alone makes a comparison fail.
        QString part = QString::number(event.eventType) + QLatin1Char('@') +
                       QString::number(event.dateTime.toMSecsSinceEpoch());
        // Without this check an event with no text would end in a space and not match entries such
        // as "9@1000000".
        if (!event.text.isEmpty())
            part += QLatin1Char(' ') + event.text;
        parts.append(part);
    }
    return parts.join(QStringLiteral("; "));
}

// Drives toAutonomousEvents() in two ways: short hand-written scripts whose expected events can be
// read in the row, and long generated sequences compared by count and digest. Qt Test feeds a slot
// from the slot of the same name ending in _data, so such pairs must be renamed together.
class tst_AutoTrassirEventsConverter : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void sessions_data();
    void sessions();
    void eventsCarryTheDeviceAndNoUser();
    void hostileTimestampsDoNotOverflow();
    void mixedSequences_data();
    void mixedSequences();
};

void tst_AutoTrassirEventsConverter::sessions_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("expected");

    QTest::newRow("empty") << QString() << QString();
    // A detection that gets no plate yields two events, both at the detection's own time.
    QTest::newRow("lone detection") << "d 1000000 ch1"
                                    << "9@1000000; 1@1000000";
    QTest::newRow("detection on a role 0 channel") << "d 1000000 ch0" << QString();
    // chX is missing from the role map of sessions(), and a channel without a role is ignored just
    // like one with role 0.
    QTest::newRow("detection on an unknown channel") << "d 1000000 chX" << QString();
    QTest::newRow("plate on a role 0 channel") << "a 1000000 A123BC ch0" << QString();
    // Compared with the lone detection, the plate changes the closing event from 1 to 2, and that
    // event takes the plate's time and text.
    QTest::newRow("detection and plate: denied") << "d 1000000 ch1; a 2000000 A123BC ch1"
                                                 << "9@1000000; 2@2000000 A123BC";
    // The gate records add no events of their own and lend no time: events 10 and 3 both carry
    // 2000000, the time of the plate, not 3000000 or 4000000.
    QTest::newRow("with a gate movement: time-out")
        << "d 1000000 ch1; a 2000000 A123BC ch1; s 3000000; p 4000000"
        << "9@1000000; 10@2000000 A123BC; 3@2000000 A123BC";
    // The same plate on ch2 ends the session with 4 in place of 3, stamped with the second plate's
    // time, 5000000.
    QTest::newRow("confirmed on another channel: passed")
        << "d 1000000 ch1; a 2000000 A123BC ch1; s 3000000; p 4000000; a 5000000 A123BC ch2"
        << "9@1000000; 10@2000000 A123BC; 4@5000000 A123BC";
    QTest::newRow("gate records only") << "s 1000000; p 2000000; s 9000000" << QString();

    // Two plates of one vehicle on two channels share a session only inside one group: the
    // gate start at 5 000 000 chains 1 000 000 and 10 000 000 together.
    QTest::newRow("one group at 1e6, 5e6, 1e7")
        << "a 1000000 A123BC ch1; s 5000000; a 10000000 A123BC ch2"
        << "4@10000000 A123BC";
    // The plates are 9000000 apart. In the row above, the gate start leaves steps of 4000000 and
    // 5000000, and both are still short enough to chain.
    QTest::newRow("two groups without the middle") << "a 1000000 A123BC ch1; a 10000000 A123BC ch2"
                                                   << "2@1000000 A123BC; 2@10000000 A123BC";
    // The distance of 1000000 would be short enough between other stamps, so this row shows that 0
    // is handled apart and not as an ordinary early time.
    QTest::newRow("time stamp 0 is near nothing") << "a 0 A123BC ch1; a 1000000 A123BC ch2"
                                                  << "2@0 A123BC; 2@1000000 A123BC";
    // No detection is needed for a pair, and the pair gives one event, at the time of the later
    // plate.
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
    // 4000001 - 1000000 is 3000001, one past the limit, so the first plate stays unattached. The
    // later detection then opens its own session with a second 9, although every step between
    // neighbouring records is short enough for one group.
    QTest::newRow("attach limit 3 000 001")
        << "d 1000000 ch1; a 4000001 A123BC ch1; d 5000001 ch2; a 6000001 A123BC ch2"
        << "9@1000000; 2@4000001 A123BC; 9@5000001; 2@6000001 A123BC";
    // 6000001 - 1000000 is 5000001. Together with the step from 5000000 to 10000000 in the gate
    // start row, this pins the limit: 5000000 still chains and one more does not.
    QTest::newRow("window 5 000 001 splits groups") << "a 1000000 A123BC ch1; a 6000001 A123BC ch2"
                                                    << "2@1000000 A123BC; 2@6000001 A123BC";
}

void tst_AutoTrassirEventsConverter::sessions()
{
    QFETCH(QString, input);
    QFETCH(QString, expected);
    // ch1 and ch2 have different non-zero roles and chX is left out on purpose, so the rows cover
    // admitted, unused and unknown channels.
    const QMap<QString, AutoTrassirCameraRole> roles{
        {QStringLiteral("ch0"), UnusedCameraRole},
        {QStringLiteral("ch1"), AutoTrassirCameraRole(1)},
        {QStringLiteral("ch2"), AutoTrassirCameraRole(2)}};
    // The random device id cannot disturb the comparison, because describe() does not print it.
    QCOMPARE(describe(toAutonomousEvents(QUuid::createUuid(), roles, records(input))), expected);
}

void tst_AutoTrassirEventsConverter::eventsCarryTheDeviceAndNoUser()
{
    const QUuid device = QUuid::createUuid();
    const auto events =
        toAutonomousEvents(device, {{QStringLiteral("ch1"), AutoTrassirCameraRole(1)}},
                           records(QStringLiteral("d 1000000 ch1")));
    // One detection without a plate gives two events, so the loop checks both the opening and the
    // closing one.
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
    // The distance from low to high is 2^64 - 2, about twice what a qint64 can hold. Wrapped
    // around it would read as -2, and the two ends of the range would look like neighbours. Both
    // records carry plate "A" on different channels, so such a mistake would pair them.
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

// How a generated sequence is drawn: the weights of detections, plates, gate starts and
// stops, the largest gap between two records, how many plates and how many time stamps are 0
// (in 1000), and whether the records come out of order.
struct Mix
{
    int records;
    quint32 seed;
    // The four weights are relative and their sum is the divisor of the draw, so at least one must
    // be above 0.
    int detections;
    int plates;
    int starts;
    int stops;
    qint64 maxGap;
    // Must be at least 1, because the plate number is drawn modulo this value.
    int plateCount;
    int zeroPerMille;
    bool shuffled;
};
// Needed for Mix to be used as a test data column and fetched again.
Q_DECLARE_METATYPE(Mix)

static QList<std::shared_ptr<BaseEvent>> generated(const Mix &mix)
{
    // The engine's raw output is fixed by the standard, so the rows stay the same everywhere.
    std::mt19937 engine(mix.seed);
    // Plain modulo is used because the results of the standard distribution classes may differ
    // between library implementations, unlike the engine's output. n must not be 0.
    const auto below = [&engine](quint32 n) { return quint32(engine()) % n; };
    static const QStringList channels{QStringLiteral("ch1"), QStringLiteral("ch2"),
                                      QStringLiteral("ch3"), QStringLiteral("ch0"),
                                      QStringLiteral("chX")};
    const auto channel = [&] {
        // About 90 of 100 draws pick ch1 to ch3 by index 0 to 2; the rest pick index 3 or 4, the
        // unused and the unknown channel. The order of the list above therefore matters.
        return channels.at(int(below(100) < 90 ? below(3) : 3 + below(2)));
    };
    const int total = mix.detections + mix.plates + mix.starts + mix.stops;
    QList<std::shared_ptr<BaseEvent>> list;
    // Starting above 0 and never going back means that a stamp of 0 comes only from the
    // zeroPerMille draw.
    qint64 t = 1000000;
    for (int i = 0; i < mix.records; ++i) {
        // The + 1 makes the largest gap itself possible; a gap of 0 is possible too, so
        // neighbouring records can share a time.
        t += qint64(below(quint32(mix.maxGap) + 1));
        // Only this record's stamp becomes 0 while t runs on, so later records keep their places.
        // The draw is made even when zeroPerMille is 0.
        const qint64 stamp = int(below(1000)) < mix.zeroPerMille ? 0 : t;
        int kind = int(below(quint32(total)));
        // Each branch takes its weight off the draw until it falls below 0. With weights 3, 3, 2,
        // 2 a draw of 7 goes to 4, then 1, then -1 and makes a gate start. A weight of 0 leaves
        // the draw unchanged, so that kind never comes up.
        if ((kind -= mix.detections) < 0) {
            // Drawn once and kept, because the record takes it as both channel and origin.
            const QString ch = channel();
            list.append(std::make_shared<PlateDetectedEvent>(stamp, ch, QStringLiteral("srv"), ch));
        } else if ((kind -= mix.plates) < 0) {
            // The plate is drawn in a statement of its own. C++ does not fix the order in which
            // arguments are evaluated, so drawing plate and channel in one call could give other
            // sequences with another compiler.
            const QString plate =
                QStringLiteral("P") + QString::number(below(quint32(mix.plateCount)));
            list.append(std::make_shared<PlateAuthenticatedEvent>(stamp, plate, channel(),
                                                                  QStringLiteral("srv")));
        } else if ((kind -= mix.starts) < 0) {
            list.append(std::make_shared<GateStartMoveEvent>(stamp, QStringLiteral("gate")));
        } else {
            list.append(std::make_shared<GateStopMoveEvent>(stamp, QStringLiteral("gate")));
        }
    }
    if (mix.shuffled) {
        // Shuffles from the end: item i swaps with one of the places 0 to i. Place 0 has nothing
        // left to swap with, so the loop stops before it.
        for (int i = int(list.size()) - 1; i > 0; --i)
            list.swapItemsAt(i, int(below(quint32(i) + 1)));
    }
    return list;
}

// The events of generated sequences, checked against the digest of what the converter gave
// when its session walk scanned every session per record: a faster walk must give the same.
void tst_AutoTrassirEventsConverter::mixedSequences_data()
{
    // The counts and digests depend on the exact order and number of random draws in generated().
    // Adding, removing or moving a draw there changes the input of these rows, even if the
    // converter stays the same.
    QTest::addColumn<Mix>("mix");
    QTest::addColumn<int>("count");
    QTest::addColumn<QByteArray>("digest");

    // records, seed, weights d/a/s/p, largest gap, plates, zeros, out of order
    QTest::newRow("balanced, one window") << Mix{400, 1, 3, 3, 2, 2, 50000, 3, 0, false} << 202
                                          << QByteArray("70fc447d39525eb6d7ea025bea09cc96a0312b39");
    QTest::newRow("balanced, several windows")
        << Mix{600, 2, 3, 3, 2, 2, 2000000, 3, 0, false} << 349
        << QByteArray("e728096aa5f6d77458eee2ccd1a26bbd76a31afb");
    // Gaps run up to 9000000, so many are beyond 5000000 and break the sequence into separate
    // groups.
    QTest::newRow("balanced, sparse") << Mix{600, 3, 3, 3, 2, 2, 9000000, 2, 0, false} << 448
                                      << QByteArray("1461d0f191edbdcc6673715596b779e2689ed5c8");
    QTest::newRow("detections heavy") << Mix{500, 4, 8, 2, 1, 1, 100000, 2, 0, false} << 564
                                      << QByteArray("c4d7335850c0ef7a177e992e1e00758846838dde");
    // With a plate count of 1 each plate reads "P0", so differing texts never keep two plates
    // apart.
    QTest::newRow("plates heavy, one plate")
        << Mix{500, 5, 1, 8, 1, 1, 300000, 1, 0, false} << 86
        << QByteArray("5761d236d7d45c9eaec24f2b105b5c50baebaf23");
    QTest::newRow("plates heavy, many plates")
        << Mix{500, 6, 2, 8, 1, 1, 1000000, 12, 0, false} << 205
        << QByteArray("a881d6faddc2bc0647721e4a7c05acb95bac0072");
    QTest::newRow("gate heavy") << Mix{500, 7, 1, 1, 4, 4, 200000, 2, 0, false} << 160
                                << QByteArray("5c6ad28f612a23d943d4ee27133d96da1ad40cce");
    QTest::newRow("starts without stops") << Mix{400, 8, 2, 2, 4, 0, 100000, 2, 0, false} << 176
                                          << QByteArray("163ec23e8479a285bde097731a5ce3187b37c882");
    QTest::newRow("stops without starts") << Mix{400, 9, 2, 2, 0, 4, 100000, 2, 0, false} << 207
                                          << QByteArray("04b9b4a782e41439d0eef0346175b36a352be161");
    QTest::newRow("no gate") << Mix{400, 10, 3, 3, 0, 0, 400000, 2, 0, false} << 327
                             << QByteArray("52f3123f3d5a66fcfa095b8fdb4189ee178828f9");
    // 150 in 1000 means that about 75 of the 500 records have time stamp 0.
    QTest::newRow("time stamps 0") << Mix{500, 11, 3, 3, 2, 2, 300000, 2, 150, false} << 276
                                   << QByteArray("930da259b59554711cb94399175e8d349315549c");
    // The shuffle comes after the stamps are set, so the converter gets times that jump back and
    // forth, with about 2 in 100 of them 0.
    QTest::newRow("out of order") << Mix{500, 12, 3, 3, 2, 2, 300000, 2, 20, true} << 304
                                  << QByteArray("f5576456669e651e1d81d526123d2782e502baf9");
    // 3000 records with gaps of at most 1500 span no more than 4500000, so even the first and last
    // non-zero stamps are less than 5000000 apart.
    QTest::newRow("long, one window") << Mix{3000, 13, 3, 3, 2, 2, 1500, 4, 5, false} << 1613
                                      << QByteArray("72a1fd750f179835162007d5b6dd893e7565f11e");
}

void tst_AutoTrassirEventsConverter::mixedSequences()
{
    QFETCH(Mix, mix);
    QFETCH(int, count);
    QFETCH(QByteArray, digest);
    // ch3 shares role 1 with ch1, so the sequences also hold different channels with equal roles;
    // chX has no entry.
    const QMap<QString, AutoTrassirCameraRole> roles{
        {QStringLiteral("ch0"), UnusedCameraRole},
        {QStringLiteral("ch1"), AutoTrassirCameraRole(1)},
        {QStringLiteral("ch2"), AutoTrassirCameraRole(2)},
        {QStringLiteral("ch3"), AutoTrassirCameraRole(1)}};
    const auto events = toAutonomousEvents(QUuid(), roles, generated(mix));
    // The digest covers the text from describe(), so a change in the type, time, text or order of
    // the events shows up in it.
    const QByteArray actual =
        QCryptographicHash::hash(describe(events).toUtf8(), QCryptographicHash::Sha1).toHex();
    // Compared before the digest, because a wrong number says more about a failure than two
    // unequal hashes.
    QCOMPARE(int(events.size()), count);
    QCOMPARE(actual, digest);
}

// Runs the tests with a core application only, so no display is needed.
QTEST_GUILESS_MAIN(tst_AutoTrassirEventsConverter)
#include "tst_autotrassireventsconverter.moc"
