// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// The control panel against the simulator over a socat pseudo-terminal pair.
#include "simbus.h"

#include <support/testclasses.h>

#include <QTest>

#include <cstring>
#include <memory>

// Drives the control panel and the simulated peripherals against each other and checks what
// arrives on the far side. Each run gets a new SimBus from init(); startBus() opens it at the
// row's baud rate and sets m_sim and m_panel, which point into that bus. A test then sends script
// lines or panel commands and lets runUntil() work the panel until a condition holds or its limit
// passes. The panel counts peripherals from 0 while script lines use addresses from 1, so pd 0 is
// address 1.
class tst_OsdpPdSim : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    // Qt Test calls the function with the _data suffix first and repeats the test for each row it
    // adds, with init() and cleanup() around every repeat.
    void comesOnlineAndDeliversCardRead_data() { bauds(); }
    void comesOnlineAndDeliversCardRead();
    void deliversOutputLedAndBuzzer_data() { bauds(); }
    void deliversOutputLedAndBuzzer();
    void reportsInputAndTamperChanges_data() { bauds(); }
    void reportsInputAndTamperChanges();
    void silentPeripheralGoesOfflineAndComesBack_data() { bauds(); }
    void silentPeripheralGoesOfflineAndComesBack();
    void survivesGarbageOnTheLine_data() { bauds(); }
    void survivesGarbageOnTheLine();

private:
    void bauds() { SimBus::addBaudRows(); }
    // Starts socat, the simulator with peripherals 1 and 2, and the panel; both online.
    void startBus();
    int countEvents(int pd, osdp_event_type type) const { return m_bus->countEvents(pd, type); }
    int countStatus(int pd, int online) const { return m_bus->countStatus(pd, online); }

    std::unique_ptr<SimBus> m_bus;
    // Set from references into *m_bus by startBus(), so they are null before it and must not
    // outlive the bus.
    SimulatorProcess *m_sim = nullptr;
    LinePanel *m_panel = nullptr;
};

void tst_OsdpPdSim::init()
{
    m_bus = std::make_unique<SimBus>();
}

void tst_OsdpPdSim::cleanup()
{
    // The pointers are cleared before the bus they point into is destroyed.
    m_panel = nullptr;
    m_sim = nullptr;
    m_bus.reset();
}

void tst_OsdpPdSim::startBus()
{
    QFETCH(int, baud);
    QVERIFY2(m_bus->start(baud, QStringLiteral("1,2"), {1, 2}), qPrintable(m_bus->errorString()));
    m_sim = &m_bus->simulator();
    m_panel = &m_bus->panel();
    QVERIFY(
        m_panel->runUntil([this] { return m_panel->isOnline(0) && m_panel->isOnline(1); }, 5000));
    // Exactly one online event each: the later checks count from this base.
    QCOMPARE(countStatus(0, 1), 1);
    QCOMPARE(countStatus(1, 1), 1);
    osdp_pd_id id{};
    QCOMPARE(osdp_cp_get_pd_id(m_panel->context(), 1, &id), 0);
    QCOMPARE(id.serial_number, 0x1002u);
}

void tst_OsdpPdSim::comesOnlineAndDeliversCardRead()
{
    startBus();
    // A failed check inside startBus() returns from startBus() alone, so the test has to stop here
    // itself; m_sim and m_panel may still be null.
    if (QTest::currentTestFailed())
        return;
    m_sim->send(QStringLiteral("card 2 23793241 26"));
    QVERIFY(m_panel->runUntil([this] { return countEvents(1, OSDP_EVENT_CARDREAD) > 0; }, 3000));
    // The card was shown at address 2, which is index 1, so index 0 must have seen nothing.
    QCOMPARE(countEvents(0, OSDP_EVENT_CARDREAD), 0);
    for (const SimBus::Received &r : m_bus->events()) {
        if (r.event.type != OSDP_EVENT_CARDREAD)
            continue;
        QCOMPARE(r.event.cardread.length, 26);
        QCOMPARE(r.event.cardread.format, OSDP_CARD_FMT_RAW_WIEGAND);
        // The 26 bits stand left-aligned in four bytes: 23793241 is 0x16b0e59, and shifted left by
        // the 6 unused bits it is 0x5ac39640.
        QCOMPARE(QByteArray(reinterpret_cast<const char *>(r.event.cardread.data), 4).toHex(),
                 QByteArray("5ac39640"));
    }
}

void tst_OsdpPdSim::deliversOutputLedAndBuzzer()
{
    startBus();
    if (QTest::currentTestFailed())
        return;
    osdp_cmd cmd;
    // Zeroed before each command, so that no field keeps a value from the one before. The LED
    // command relies on it: its reader is not set and is expected as reader=0.
    std::memset(&cmd, 0, sizeof cmd);
    cmd.id = OSDP_CMD_OUTPUT;
    cmd.output = {1, 5, 30};
    QCOMPARE(osdp_cp_submit_command(m_panel->context(), 0, &cmd), 0);
    std::memset(&cmd, 0, sizeof cmd);
    cmd.id = OSDP_CMD_LED;
    cmd.led.led_number = 1;
    cmd.led.temporary = {2, 3, 4, OSDP_LED_COLOR_GREEN, OSDP_LED_COLOR_NONE, 50};
    cmd.led.permanent = {1, 0, 0, OSDP_LED_COLOR_RED, OSDP_LED_COLOR_NONE, 0};
    QCOMPARE(osdp_cp_submit_command(m_panel->context(), 0, &cmd), 0);
    std::memset(&cmd, 0, sizeof cmd);
    cmd.id = OSDP_CMD_BUZZER;
    cmd.buzzer = {0, 2, 3, 1, 2};
    // Index 1 this time, so the simulator must print this command with addr=2.
    QCOMPARE(osdp_cp_send_command(m_panel->context(), 1, &cmd), 0);

    const QRegularExpression out(QStringLiteral("^OUT t=[0-9.]+ addr=1 output=1 code=5 timer=30$"));
    const QRegularExpression led(QStringLiteral(
        "^LED t=[0-9.]+ addr=1 reader=0 led=1 temp_code=2 temp_on=3 temp_off=4"
        " temp_on_color=2 temp_off_color=0 temp_timer=50 perm_code=1 perm_on=0 perm_off=0"
        " perm_on_color=1 perm_off_color=0$"));
    const QRegularExpression buz(
        QStringLiteral("^BUZ t=[0-9.]+ addr=2 reader=0 code=2 on=3 off=1 count=2$"));
    QVERIFY2(m_panel->runUntil(
                 [&] {
                     // Waits for both ends: the simulator's three lines, and five notifications on
                     // the panel, two for coming online and three for finished commands. The lines
                     // alone could be there before the last completion has reached the panel.
                     return m_sim->find(out).hasMatch() && m_sim->find(led).hasMatch() &&
                            m_sim->find(buz).hasMatch() &&
                            countEvents(0, OSDP_EVENT_NOTIFICATION) +
                                    countEvents(1, OSDP_EVENT_NOTIFICATION) ==
                                5;
                 },
                 3000),
             qPrintable(m_sim->lines().join('\n')));
    // Completion notifications after the online ones: one per command, all successful.
    int completed = 0;
    for (const SimBus::Received &r : m_bus->events()) {
        if (r.event.type == OSDP_EVENT_NOTIFICATION &&
            r.event.notif.type == OSDP_EVENT_NOTIFICATION_COMMAND) {
            QCOMPARE(r.event.notif.arg1, 0);
            ++completed;
        }
    }
    QCOMPARE(completed, 3);
}

void tst_OsdpPdSim::reportsInputAndTamperChanges()
{
    startBus();
    if (QTest::currentTestFailed())
        return;
    m_sim->send(QStringLiteral("input 1 3 1"));
    m_sim->send(QStringLiteral("tamper 2 1"));
    QVERIFY(m_panel->runUntil(
        [this] {
            // The two reports come from different peripherals, so the wait needs both before the
            // loop below looks at either.
            return countEvents(0, OSDP_EVENT_STATUS) > 0 && countEvents(1, OSDP_EVENT_STATUS) > 0;
        },
        3000));
    for (const SimBus::Received &r : m_bus->events()) {
        if (r.event.type != OSDP_EVENT_STATUS)
            continue;
        if (r.pd == 0) {
            QCOMPARE(r.event.status.type, OSDP_STATUS_REPORT_INPUT);
            QCOMPARE(r.event.status.nr_entries, 8);
            // The report is indexed by input number: "input 1 3 1" sets entry 3. The cast makes
            // QCOMPARE compare and print a number.
            QCOMPARE(int(r.event.status.report[3]), 1);
        } else {
            QCOMPARE(r.event.status.type, OSDP_STATUS_REPORT_LOCAL);
            QCOMPARE(int(r.event.status.report[0]), 1);
        }
    }
    // An explicit status request gets the same report.
    m_bus->clearEvents();
    osdp_cmd cmd;
    std::memset(&cmd, 0, sizeof cmd);
    cmd.id = OSDP_CMD_STATUS;
    cmd.status.type = OSDP_STATUS_REPORT_INPUT;
    QCOMPARE(osdp_cp_submit_command(m_panel->context(), 0, &cmd), 0);
    QVERIFY(m_panel->runUntil([this] { return countEvents(0, OSDP_EVENT_STATUS) > 0; }, 3000));
    QCOMPARE(int(m_bus->events().at(0).event.status.report[3]), 1);
}

void tst_OsdpPdSim::silentPeripheralGoesOfflineAndComesBack()
{
    startBus();
    if (QTest::currentTestFailed())
        return;
    m_sim->send(QStringLiteral("silent 1 on"));
    QVERIFY(m_panel->runUntil([this] { return countStatus(0, 0) > 0; }, 12000));
    const QString offlineError = m_bus->offlineTimeoutError(0, 1);
    QVERIFY2(offlineError.isEmpty(), qPrintable(offlineError));
    // The other peripheral shares the line and must not be dragged along: still online, and with
    // no offline event in between.
    QVERIFY(m_panel->isOnline(1));
    QCOMPARE(countStatus(1, 0), 0);

    m_sim->send(QStringLiteral("silent 1 off"));
    QVERIFY(m_panel->runUntil([this] { return m_panel->isOnline(0); }, 6000));
    // One online event from startBus() and one from the return.
    QCOMPARE(countStatus(0, 1), 2);
    // Being online again is not enough; an event must also get through.
    m_sim->send(QStringLiteral("card 1 5 8"));
    QVERIFY(m_panel->runUntil([this] { return countEvents(0, OSDP_EVENT_CARDREAD) > 0; }, 3000));
}

void tst_OsdpPdSim::survivesGarbageOnTheLine()
{
    startBus();
    if (QTest::currentTestFailed())
        return;
    for (int i = 0; i < 5; ++i) {
        m_sim->send(QStringLiteral("garbage 300"));
        // The count of answers must exceed i, so round 0 waits for the first "ok garbage" and
        // round 4 for the fifth.
        QVERIFY(m_panel->runUntil(
            [this, i] { return m_sim->lines().filter(QStringLiteral("ok garbage")).size() > i; },
            3000));
        // The condition is never true, so the panel keeps running for the whole interval with the
        // garbage on the line; the result is of no use.
        m_panel->runUntil([] { return false; }, 100);
    }
    m_sim->send(QStringLiteral("card 1 1234 26"));
    QVERIFY(m_panel->runUntil([this] { return countEvents(0, OSDP_EVENT_CARDREAD) > 0; }, 3000));
    // Counting offline events also catches a short dropout, which isOnline() at the end would not
    // show.
    QCOMPARE(countStatus(0, 0) + countStatus(1, 0), 0);
    QVERIFY(m_panel->isOnline(0) && m_panel->isOnline(1));
}

TARN_TEST_GUILESS_MAIN(tst_OsdpPdSim)
#include "tst_osdppdsim.moc"
