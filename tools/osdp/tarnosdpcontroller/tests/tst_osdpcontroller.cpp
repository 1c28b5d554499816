// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// The controller object without a line: its states, refused settings, the card collector it
// does not have, and error reports that never wait for a reader of its state.
#include <tarnosdpcontroller/tarnosdpcontroller.h>
#include <tarnosdpcontroller/tarnosdpdevice.h>

#include <tarncore/controllerstateresult.h>

#include <QJsonArray>
#include <QMutex>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include <atomic>

static QJsonObject settingsWith(int peripherals)
{
    QJsonArray devices;
    for (int i = 0; i < peripherals; ++i)
        devices.append(QJsonObject{{QStringLiteral("device_number"), i + 1}});
    return {{QStringLiteral("connection"),
             QJsonObject{{QStringLiteral("serial_port"), QStringLiteral("/nonexistent/tty")}}},
            {QStringLiteral("complete_device_settings"), devices}};
}

class tst_OsdpController : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void newControllerHasNoSettings();
    void refusedSettingsStopTheThread_data();
    void refusedSettingsStopTheThread();
    void collectCardIsRefused();
    void errorReportNeverWaitsForItsReader();
    void busWaitEndsWhenTheNextExchangeIsDue_data();
    void busWaitEndsWhenTheNextExchangeIsDue();
};

void tst_OsdpController::newControllerHasNoSettings()
{
    TarnOsdpController controller;
    const ControllerStateResult state = controller.checkCheckPointControllerState();
    QCOMPARE(state.ok, false);
    QCOMPARE(state.code, 1);
    QCOMPARE(state.text, QStringLiteral("Не заданы настройки контроллера"));
    const QUuid id = QUuid::createUuid();
    QVERIFY(!controller.openPassage(id));
    QVERIFY(!controller.showAllowedIndication(id));
    QCOMPARE(controller.passageState(id), Tarn::NoPassageState);
    QVERIFY(!controller.getAutonomic());
    QVERIFY(!controller.scanTemplate(id, Tarn::UnknownFinger, 0));
}

void tst_OsdpController::refusedSettingsStopTheThread_data()
{
    QTest::addColumn<int>("peripherals");
    QTest::addColumn<QString>("error");
    QTest::addRow("empty list") << 0 << QStringLiteral("Пустой список устройств");
    // The library's set-up table holds 16.
    QTest::addRow("17 peripherals") << 17
                                    << QStringLiteral("Слишком много устройств на шине: 17 (не "
                                                      "более 16)");
}

void tst_OsdpController::refusedSettingsStopTheThread()
{
    QFETCH(int, peripherals);
    QFETCH(QString, error);
    TarnOsdpController controller;
    QSignalSpy reported(&controller, &TarnAbstractCheckPointController::checkPointControllerError);
    controller.processCheckPointControllerSettings(settingsWith(peripherals));
    QTRY_COMPARE_WITH_TIMEOUT(controller.lastError(), error, 10000);
    QVERIFY(controller.device()->wait(10000));
    const ControllerStateResult state = controller.checkCheckPointControllerState();
    QCOMPARE(state.code, 1);
    QCOMPARE(state.text, QStringLiteral("Контроллер не запущен"));
    QCOMPARE(reported.size(), 1);
    QVERIFY(controller.device()->hasError());
    QVERIFY(!controller.closePassage(QUuid::createUuid()));
}

// As written, the client's card would be ended as if a collector had kept it; the refusal is
// logged and is no fault of the controller.
void tst_OsdpController::collectCardIsRefused()
{
    TarnOsdpController controller;
    QSignalSpy reported(&controller, &TarnAbstractCheckPointController::checkPointControllerError);
    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression(QStringLiteral("^Картоприемник не поддерживается")));
    QVERIFY(!controller.collectCard(QUuid::createUuid()));
    QCOMPARE(controller.lastError(), QString());
    QCOMPARE(reported.size(), 0);
}

// The passage controller reads the state from API threads under its own lock and takes that
// lock when an error is reported: the controller must not hold its lock while reporting.
void tst_OsdpController::errorReportNeverWaitsForItsReader()
{
    TarnOsdpController controller;
    controller.processCheckPointControllerSettings(settingsWith(0));
    QVERIFY(controller.device()->wait(10000));
    QMutex passageLock;
    connect(
        &controller, &TarnAbstractCheckPointController::checkPointControllerError, this,
        [&passageLock] { QMutexLocker locker(&passageLock); }, Qt::DirectConnection);
    std::atomic<bool> done{false};
    std::atomic<int> reads{0};
    std::unique_ptr<QThread> reader(QThread::create([&] {
        while (!done) {
            QMutexLocker locker(&passageLock);
            controller.checkCheckPointControllerState();
            ++reads;
        }
    }));
    reader->start();
    const QUuid id = QUuid::createUuid();
    for (int i = 0; i < 2000; ++i)
        Q_EMIT controller.device()->deviceError(id, QStringLiteral("ошибка"));
    done = true;
    QVERIFY(reader->wait(10000));
    QVERIFY(reads > 0);
}

void tst_OsdpController::busWaitEndsWhenTheNextExchangeIsDue_data()
{
    QTest::addColumn<int>("dueMs");
    QTest::addColumn<int>("waitMs");
    QTest::addRow("no panel or nothing planned") << -1 << 40;
    QTest::addRow("due now: never a zero wait that would spin") << 0 << 1;
    QTest::addRow("POLL in 25 ms") << 25 << 25;
    QTest::addRow("POLL in 50 ms: the next turn comes first") << 50 << 40;
    QTest::addRow("offline probe in 1 s") << 1000 << 40;
}

// The bus thread sleeps until the control panel's next exchange falls due (the panel's own
// tests check that time on a hand-moved clock), so a POLL every 50 ms is not put off to the
// thread's next 40 ms turn, about 80 ms apart.
void tst_OsdpController::busWaitEndsWhenTheNextExchangeIsDue()
{
    QFETCH(int, dueMs);
    QFETCH(int, waitMs);
    QCOMPARE(TarnOsdpDevice::refreshWaitMs(dueMs), waitMs);
}

QTEST_GUILESS_MAIN(tst_OsdpController)
#include "tst_osdpcontroller.moc"
