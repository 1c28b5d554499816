// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// The autonomous part of a Suprema check point over a simulated device: forwarded writes, the
// device's own users kept, and the events of the device's log merged with the event file.
#include <bs2sdk.h>

#include "bs2simsync.h"
#include "simdevicesettings.h"
#include "supremaautonomousfilelogger.h"
#include "supremadevice.h"
#include "tarnsupremaautonomouscontroller.h"

#include <bs2simprocess.h>

#include <support/testclasses.h>

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Number of the one simulated device. It starts the simulator, selects the port to connect to and
// addresses the device in text commands and in the patterns that search its output.
constexpr uint AutonomousMain = 51;

// Whole seconds since the epoch let two events be given exactly the same time, which the merge
// test needs. The user stays 0 unless given, as in an event read from the file.
TarnAutonomousControllerEvent makeControllerEvent(const QUuid &device, int type, qint64 seconds,
                                                  quint32 user = 0)
{
    TarnAutonomousControllerEvent result;
    result.deviceId = device;
    result.eventType = type;
    result.dateTime = QDateTime::fromSecsSinceEpoch(seconds);
    result.userId = user;
    return result;
}

} // namespace

// Qt Test runs the slots in the order declared, and they share the device and controller that
// initTestCase connects. A new case must leave both connected and usable for the cases after it.
class tst_TarnSupremaAutonomousController : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void concatLogsLists();
    void removeUserKeepsDeviceUsers_data();
    void removeUserKeepsDeviceUsers();
    void deviceEventsInFileAndMerged();
    void templateTypes();

private:
    QTemporaryDir m_cache;
    Bs2SimProcess m_sim;
    // The controller is built on a raw pointer to this device, so the device is declared first and
    // destroyed after it.
    std::unique_ptr<SupremaDevice> m_device;
    std::unique_ptr<TarnSupremaAutonomousController> m_controller;
};

void tst_TarnSupremaAutonomousController::initTestCase()
{
    QVERIFY(m_cache.isValid());
    // Set before anything asks for the file logger, so that its event file lands in the temporary
    // directory. The last check of this method confirms it.
    qputenv("XDG_CACHE_HOME", m_cache.path().toUtf8());
    QVERIFY2(m_sim.start({QString::number(AutonomousMain)}), qPrintable(m_sim.errorString()));
    QVERIFY(bs2::SupremaBS2Context::init(0));
    m_device = std::make_unique<SupremaDevice>(0, true, true);
    m_device->setDisconnectWaitForTesting(2000);
    m_controller = std::make_unique<TarnSupremaAutonomousController>(m_device.get());
    // Settings are given only once the controller exists, so it is already in place when the
    // connection comes up. That happens asynchronously, hence the polling wait of up to 30
    // seconds.
    m_device->setSettings(simDeviceSettings(m_sim.port(AutonomousMain), true), true);
    QTRY_COMPARE_WITH_TIMEOUT(m_device->connectionStatus(), Connected, 30000);
    QVERIFY(TarnSupremaAutonomousController::fileLogger()->fileName().startsWith(m_cache.path()));
}

void tst_TarnSupremaAutonomousController::cleanupTestCase()
{
    // The controller goes first because it was given a pointer to the device. Qt Test calls this
    // method even when initTestCase failed, so the device may still be null.
    m_controller.reset();
    if (m_device)
        m_device->stop();
    m_device.reset();
}

void tst_TarnSupremaAutonomousController::concatLogsLists()
{
    const QUuid a = QUuid::createUuid();
    const QUuid b = QUuid::createUuid();
    // Of these seven events only one pair agrees in device, type and time: type 10 of device a at
    // second 1, with user 7 here and user 0 in the file list. Six events must remain.
    const QList<TarnAutonomousControllerEvent> device{makeControllerEvent(a, 10, 1, 7),
                                                      makeControllerEvent(a, 10, 3, 8),
                                                      makeControllerEvent(a, 1, 5)};
    const QList<TarnAutonomousControllerEvent> file{
        makeControllerEvent(a, 10, 1, 0), makeControllerEvent(b, 10, 3),
        makeControllerEvent(a, 2, 4), makeControllerEvent(a, 1, 9)};
    const QList<TarnAutonomousControllerEvent> merged =
        TarnSupremaAutonomousController::concatLogsLists(device, file);
    QList<QPair<qint64, int>> seen;
    for (const TarnAutonomousControllerEvent &e : merged)
        seen.append({e.dateTime.toSecsSinceEpoch(), e.eventType});
    // Ascending time. Second 3 appears twice because those two events share time and type but
    // belong to devices a and b.
    const QList<QPair<qint64, int>> expected{{1, 10}, {3, 10}, {3, 10}, {4, 2}, {5, 1}, {9, 1}};
    QCOMPARE(seen, expected);
    // The event of both sources once, in its device form.
    QCOMPARE(merged.first().userId, 7u);
    // At the equal time of second 3 the event from the file, that of b, stands before the one from
    // the device list.
    QCOMPARE(merged[1].deviceId, b);
}

void tst_TarnSupremaAutonomousController::removeUserKeepsDeviceUsers_data()
{
    // Users 2 and 3 sit on either side of the limit: 2 is kept on the device, 3 may be removed.
    // The last row is the largest 32-bit unsigned number, which would turn into -1 if it were read
    // as a signed int.
    QTest::addColumn<uint>("user");
    QTest::addColumn<bool>("forwarded");
    QTest::newRow("2") << 2u << false;
    QTest::newRow("3") << 3u << true;
    QTest::newRow("4294967295") << 4294967295u << false;
}

void tst_TarnSupremaAutonomousController::removeUserKeepsDeviceUsers()
{
    QFETCH(uint, user);
    QFETCH(bool, forwarded);
    // The space after the device number keeps 51 from also matching a longer number such as 510.
    const QRegularExpression removal(QStringLiteral("^call RemoveUser %1 ").arg(AutonomousMain));
    // Starts as true, so a refused removal passes only if the controller itself answers false. For
    // a forwarded one just the device call is checked.
    bool answer = true;
    const int calls = simLinesDuring(&m_sim, AutonomousMain, removal,
                                     [&] { answer = m_controller->removeUser(user); });
    QCOMPARE(calls, forwarded ? 1 : 0);
    if (!forwarded)
        QVERIFY(!answer);
}

void tst_TarnSupremaAutonomousController::deviceEventsInFileAndMerged()
{
    const QUuid id = m_device->settings()->deviceId();
    // The spy exists before the event is sent, so the signal cannot be missed.
    QSignalSpy receipts(m_controller.get(), &TarnAbstractAutonomousController::eventReceipt);
    // Reported at the device while the service runs: in the file, and in the device's log.
    m_sim.send(QStringLiteral("event %1 0x10 0 7 0 0").arg(AutonomousMain));
    QTRY_COMPARE_WITH_TIMEOUT(receipts.size(), 1, 10000);
    const auto reported = receipts.first().first().value<TarnAutonomousControllerEvent>();
    // The command sends the code 0x10, which is 16, and the controller event must carry type 10:
    // the code is translated, not passed through.
    QCOMPARE(reported.eventType, 10);
    // Null dates at both ends must not filter the event out. Exactly one result also relies on the
    // fresh cache directory and on no earlier case logging an event for this device.
    const QList<TarnAutonomousControllerEvent> file =
        TarnSupremaAutonomousController::fileLogger()->getLogs(id, QDateTime(), QDateTime());
    QCOMPARE(file.size(), 1);
    QCOMPARE(file.first().dateTime, reported.dateTime);

    // Another device's line in the same file is not this device's.
    const QUuid other = QUuid::createUuid();
    TarnSupremaAutonomousController::fileLogger()->addEvent(makeControllerEvent(other, 10, 5));
    const QList<TarnAutonomousControllerEvent> merged = m_controller->getLogs();
    // Counts the reported event in the merged list: 0 would mean it was lost, 2 that the file and
    // device copies were not recognised as one.
    int matching = 0;
    for (const TarnAutonomousControllerEvent &e : merged) {
        QCOMPARE(e.deviceId, id);
        if (e.eventType == 10 && e.dateTime == reported.dateTime)
            ++matching;
    }
    QCOMPARE(matching, 1);
    // Its device form: with the user number, which the file does not keep.
    for (const TarnAutonomousControllerEvent &e : merged) {
        // The count of 1 above guarantees that this condition is met once, so the check of the
        // user cannot pass by finding nothing.
        if (e.eventType == 10 && e.dateTime == reported.dateTime)
            QCOMPARE(e.userId, 7u);
    }

    // Clearing works per device although the file is shared: this device's lines go, and the
    // single line added for the other device stays.
    QVERIFY(m_controller->clearLogs(false));
    QVERIFY(TarnSupremaAutonomousController::fileLogger()
                ->getLogs(id, QDateTime(), QDateTime())
                .isEmpty());
    QCOMPARE(TarnSupremaAutonomousController::fileLogger()
                 ->getLogs(other, QDateTime(), QDateTime())
                 .size(),
             1);
}

void tst_TarnSupremaAutonomousController::templateTypes()
{
    // Compared as a whole set, so one more supported type would fail here too.
    QCOMPARE(m_controller->supportedFingerprintsTemplateTypes(),
             QSet<Tarn::TemplateType>{Tarn::SupremaTemplate});
}

// The class with Q_OBJECT is defined in this source file, so its moc output has to be included
// after it.
TARN_TEST_GUILESS_MAIN(tst_TarnSupremaAutonomousController)
#include "tst_tarnsupremaautonomouscontroller.moc"
