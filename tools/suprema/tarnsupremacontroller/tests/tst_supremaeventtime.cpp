// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// Event times converted with an offset cached per daylight-saving period against the C
// library's local time, one time at a time, in zones with and without changes.
#include <tarnsupremacontroller/supremaeventtime.h>

#include <support/testclasses.h>

#include <QTest>

#include <ctime>

class tst_SupremaEventTime : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void sameLocalTimesAsTheCLibrary_data();
    void sameLocalTimesAsTheCLibrary();

private:
    QByteArray m_savedZone;
    bool m_hadZone = false;
};

static void setZone(const QByteArray &zone, bool isSet)
{
    if (isSet)
        qputenv("TZ", zone);
    else
        qunsetenv("TZ");
    tzset();
}

void tst_SupremaEventTime::init()
{
    m_hadZone = qEnvironmentVariableIsSet("TZ");
    m_savedZone = qgetenv("TZ");
}

void tst_SupremaEventTime::cleanup()
{
    setZone(m_savedZone, m_hadZone);
}

// A page of times around a change: every 7 minutes for two hours either side, and the
// seconds next to the change.
static QList<qint64> around(qint64 change)
{
    QList<qint64> times;
    for (qint64 t = change - 7200; t <= change + 7200; t += 420)
        times.append(t);
    for (qint64 d = -2; d <= 2; ++d)
        times.append(change + d);
    std::sort(times.begin(), times.end());
    return times;
}

void tst_SupremaEventTime::sameLocalTimesAsTheCLibrary_data()
{
    QTest::addColumn<QByteArray>("zone"); // empty: TZ unset, the system's zone
    QTest::addColumn<QList<qint64>>("times");
    const QList<qint64> autumn = around(1792890000); // 25.10.2026 01:00 UTC
    QList<qint64> spring = around(1774746000);       // 29.03.2026 01:00 UTC
    QList<qint64> both = spring + autumn;
    QTest::addRow("Berlin, spring forward") << QByteArray("Europe/Berlin") << spring;
    QTest::addRow("Berlin, fall back") << QByteArray("Europe/Berlin") << autumn;
    QTest::addRow("Berlin, both changes in one page") << QByteArray("Europe/Berlin") << both;
    std::reverse(both.begin(), both.end());
    QTest::addRow("Berlin, newest first") << QByteArray("Europe/Berlin") << both;
    QTest::addRow("Moscow, today") << QByteArray("Europe/Moscow") << autumn;
    QTest::addRow("Moscow, last summer time") << QByteArray("Europe/Moscow") << around(1301180400);
    QTest::addRow("Moscow, back to +3") << QByteArray("Europe/Moscow") << around(1414274400);
    QTest::addRow("New York, spring forward")
        << QByteArray("America/New_York") << around(1772953200);
    QTest::addRow("Lord Howe, half an hour back")
        << QByteArray("Australia/Lord_Howe") << around(1775314800);
    QTest::addRow("Kathmandu, to +05:45") << QByteArray("Asia/Kathmandu") << around(504901800);
    QTest::addRow("rule in TZ itself") << QByteArray("CET-1CEST,M3.5.0,M10.5.0/3") << autumn;
    QTest::addRow("UTC") << QByteArray("UTC") << autumn;
    QTest::addRow("TZ unset") << QByteArray() << (spring + autumn);
    QTest::addRow("unknown zone") << QByteArray("Nowhere/Atlantis") << autumn;
    QTest::addRow("epoch and before")
        << QByteArray("Europe/Berlin") << QList<qint64>{-86400, -1, 0, 1, 86400};
}

// The C library's own view of an instant, without Qt: wall time and offset.
static bool libraryView(qint64 secs, QString *text, int *offset)
{
    const time_t value = time_t(secs);
    tm fields{};
    if (!localtime_r(&value, &fields))
        return false;
    char buffer[32];
    std::strftime(buffer, sizeof buffer, "%d.%m.%Y %H:%M:%S", &fields);
    *text = QString::fromLatin1(buffer);
    *offset = int(fields.tm_gmtoff);
    return true;
}

// Every time: the instant kept, the C library's local date, time and offset, the same text as
// the local date-time; equal to it wherever that one keeps the instant (an hour repeated by a
// change of standard offset is kept by neither Qt's local time nor its offset, only by ours).
void tst_SupremaEventTime::sameLocalTimesAsTheCLibrary()
{
    QFETCH(QByteArray, zone);
    QFETCH(QList<qint64>, times);
    setZone(zone, !zone.isEmpty());
    SupremaEventTime converter;
    const QString format = QStringLiteral("dd.MM.yyyy hh:mm:ss");
    for (const qint64 secs : std::as_const(times)) {
        const QDateTime local = QDateTime::fromSecsSinceEpoch(secs);
        const QDateTime actual = converter.toDateTime(secs);
        QString text;
        int offset = 0;
        QVERIFY(libraryView(secs, &text, &offset));
        const QByteArray where = QByteArray::number(secs) + ' ' + text.toLatin1();
        QVERIFY2(actual.toSecsSinceEpoch() == secs, where);
        QVERIFY2(actual.toString(format) == text, where);
        QVERIFY2(actual.offsetFromUtc() == offset, where);
        // The same date-time as one made from the instant and the offset.
        const QDateTime withOffset = QDateTime::fromSecsSinceEpoch(secs, Qt::OffsetFromUTC, offset);
        QVERIFY2(actual.timeSpec() == withOffset.timeSpec() && actual == withOffset, where);
        QVERIFY2(actual.toString(format) == local.toString(format), where);
        if (local.toSecsSinceEpoch() == secs)
            QVERIFY2(actual == local, where);
    }
}

TARN_TEST_GUILESS_MAIN(tst_SupremaEventTime)
#include "tst_supremaeventtime.moc"
