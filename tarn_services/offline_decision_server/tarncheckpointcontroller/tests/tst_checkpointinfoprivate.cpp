// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include <tarncheckpointcontroller/checkpointinfoprivate.h>

#include <support/logcapture.h>
#include <support/testclasses.h>

#include <tarncore/tarncheckpointjournal.h>

#include <QTest>

// Checks what a CheckPointInfoPrivate keeps and logs while its check point is absent from the
// cache. Each test makes its own record with a random id, so no state passes between tests. Where
// messages matter, the log capture is placed right before the step under test, so that earlier
// messages cannot satisfy a check.
class tst_CheckPointInfoPrivate : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void newRecordHasNoStateYet();
    void changeMessage_data();
    void changeMessage();
    void sameStateMovesTheTime();
    void missingCheckPointKeepsTheState();
};

static const QString changeText = QStringLiteral("Попытка сменить состояние проходной");

void tst_CheckPointInfoPrivate::newRecordHasNoStateYet()
{
    // The times taken before and after construction bracket the record's initial passage time,
    // which cannot be known exactly.
    const QDateTime before = QDateTime::currentDateTime();
    const QUuid id = QUuid::createUuid();
    // The capture has to exist before the record, because the constructor itself writes the
    // critical message checked below.
    TestSupport::LogCapture log;
    CheckPointInfoPrivate info(id);
    const QDateTime after = QDateTime::currentDateTime();
    QCOMPARE(info.checkPointId(), id);
    QCOMPARE(info.lastPassageState(), Tarn::NoPassageState);
    QVERIFY(!info.lastJournalRecord());
    QVERIFY(info.lastCheckPointDeviceId().isNull());
    QVERIFY(info.lastPassageTime() >= before && info.lastPassageTime() <= after);
    // No cache holds the check point here.
    QVERIFY(!info.checkPoint());
    QVERIFY(log.contains(QStringLiteral("Очищен список устройств для контроллера %1, т.к. его "
                                        "описание не найдено в кэше")
                             .arg(id.toString(QUuid::WithoutBraces)),
                         QtCriticalMsg));
}

void tst_CheckPointInfoPrivate::changeMessage_data()
{
    QTest::addColumn<int>("first");
    QTest::addColumn<int>("second");
    QTest::addColumn<bool>("otherDevice");
    QTest::addColumn<bool>("logged");
    // These are the states whose entry is logged. Each is tried from state 1 with both a new and
    // an unchanged device, which shows that the state alone is not enough.
    for (int state : {2, 5, 10}) {
        QTest::addRow("%d with another device", state) << 1 << state << true << true;
        QTest::addRow("%d with the same device", state) << 1 << state << false << false;
    }
    // These rows start from 5, itself a logged state, to show that the state entered decides, not
    // the one left. For example, 5 to 3 through another device writes nothing.
    for (int state : {1, 3, 4, 6, 7, 9})
        QTest::addRow("%d with another device", state) << 5 << state << true << false;
}

// Only a move into a waiting or open state through another device is worth a line; it
// refuses nothing.
void tst_CheckPointInfoPrivate::changeMessage()
{
    QFETCH(int, first);
    QFETCH(int, second);
    QFETCH(bool, otherDevice);
    QFETCH(bool, logged);
    CheckPointInfoPrivate info(QUuid::createUuid());
    const QUuid device = QUuid::createUuid();
    TestSupport::LogCapture log;
    // No device is set before this first move, so it must stay silent even in the rows where it
    // enters state 5.
    info.setLastPassageState(Tarn::PassageStateType(first), device);
    QVERIFY(!log.contains(changeText));
    const QUuid next = otherDevice ? QUuid::createUuid() : device;
    info.setLastPassageState(Tarn::PassageStateType(second), next);
    // The check above found no message after the first move, so one found now belongs to the
    // second.
    QCOMPARE(log.contains(changeText, QtInfoMsg), logged);
    if (logged) {
        // Devices the cache does not know are named by their ids.
        QVERIFY(log.contains(device.toString(QUuid::WithoutBraces)));
        QVERIFY(log.contains(next.toString(QUuid::WithoutBraces)));
    }
    QCOMPARE(int(info.lastPassageState()), second);
    QCOMPARE(info.lastCheckPointDeviceId(), next);
}

void tst_CheckPointInfoPrivate::sameStateMovesTheTime()
{
    CheckPointInfoPrivate info(QUuid::createUuid());
    const QUuid device = QUuid::createUuid();
    info.setLastPassageState(Tarn::ForbiddenPassageState, device);
    const QDateTime first = info.lastPassageTime();
    // Both calls could fall within the same clock tick and give equal times; waiting for the clock
    // to pass the first makes the strict comparison below valid.
    QTRY_VERIFY(QDateTime::currentDateTime() > first);
    info.setLastPassageState(Tarn::ForbiddenPassageState, device);
    QVERIFY(info.lastPassageTime() > first);
}

void tst_CheckPointInfoPrivate::missingCheckPointKeepsTheState()
{
    CheckPointInfoPrivate info(QUuid::createUuid());
    const QUuid device = QUuid::createUuid();
    auto record = std::make_shared<TarnCheckPointJournal>(QUuid::createUuid());
    info.setLastPassageState(Tarn::ForbiddenPassageState, device);
    info.setLastJournalRecord(record);
    const QDateTime time = info.lastPassageTime();
    // Started after the constructor, which logs the same text; otherwise the check would pass
    // without refreshCheckPointInfo() writing anything.
    TestSupport::LogCapture log;
    info.refreshCheckPointInfo();
    QVERIFY(log.contains(QStringLiteral("не найдено в кэше"), QtCriticalMsg));
    QVERIFY(!info.checkPoint());
    QCOMPARE(info.lastPassageState(), Tarn::ForbiddenPassageState);
    QCOMPARE(info.lastPassageTime(), time);
    QCOMPARE(info.lastCheckPointDeviceId(), device);
    // Shared pointers compare by address, so this must be the very record set above, not an equal
    // copy.
    QCOMPARE(info.lastJournalRecord(), record);
}

TARN_TEST_GUILESS_MAIN(tst_CheckPointInfoPrivate)

#include "tst_checkpointinfoprivate.moc"
