// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include <tarncore/tarnabstractautonomouscontroller.h>
#include <tarncore/tarnautonomouscontrollerevent.h>

#include <support/testclasses.h>

#include <QThread>
#include <QtTest>

class TestTarnAutonomousControllerEvent : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void defaultEvent();
    void equality_data();
    void equality();
    void eventsCrossQueuedConnections();
    void autonomousSlotOrder();
};

// Gives an equal event on each call: the version 5 UUID is computed from the name, not drawn at
// random. The tests rely on this when they compare separately built samples, even across threads.
static TarnAutonomousControllerEvent sampleEvent()
{
    return TarnAutonomousControllerEvent(QUuid::createUuidV5(QUuid(), QStringLiteral("reader")), 10,
                                         QDateTime(QDate(2026, 2, 3), QTime(4, 5, 6)), 17,
                                         QStringLiteral("A123BC"));
}

void TestTarnAutonomousControllerEvent::defaultEvent()
{
    const TarnAutonomousControllerEvent event;
    QVERIFY(event.deviceId.isNull());
    QCOMPARE(event.eventType, 0);
    QVERIFY(event.dateTime.isNull());
    QCOMPARE(event.userId, 0u);
    QVERIFY(event.text.isEmpty());
    QCOMPARE(event, TarnAutonomousControllerEvent());
}

// Each row after the first differs from the sample in a single field, so a comparison that skipped
// a field would fail in the row named after it.
void TestTarnAutonomousControllerEvent::equality_data()
{
    QTest::addColumn<TarnAutonomousControllerEvent>("other");
    QTest::addColumn<bool>("equal");
    const TarnAutonomousControllerEvent base = sampleEvent();
    TarnAutonomousControllerEvent changed = base;
    QTest::newRow("copy") << changed << true;
    // A random version 4 UUID can't equal the sample's version 5 one, since the version bits
    // differ.
    changed.deviceId = QUuid::createUuid();
    QTest::newRow("device") << changed << false;
    // Without this reset the previous difference would remain and hide a field that the comparison
    // ignores.
    changed = base;
    changed.eventType = 2;
    QTest::newRow("event type") << changed << false;
    changed = base;
    // The smallest step QDateTime holds, so times must be compared to the millisecond.
    changed.dateTime = base.dateTime.addMSecs(1);
    QTest::newRow("time") << changed << false;
    changed = base;
    changed.userId = 18;
    QTest::newRow("user") << changed << false;
    changed = base;
    changed.text = QStringLiteral("A123BD");
    QTest::newRow("text only") << changed << false;
}

void TestTarnAutonomousControllerEvent::equality()
{
    QFETCH(TarnAutonomousControllerEvent, other);
    QFETCH(bool, equal);
    QCOMPARE(sampleEvent() == other, equal);
    QCOMPARE(sampleEvent() != other, !equal);
}

// An event and a list of events come across threads through queued signals.
void TestTarnAutonomousControllerEvent::eventsCrossQueuedConnections()
{
    // Queued connections made by signature find their argument types by name, which works only for
    // registered types.
    QVERIFY(QMetaType::fromName("TarnAutonomousControllerEvent").isValid());
    QVERIFY(QMetaType::fromName("QList<TarnAutonomousControllerEvent>").isValid());

    QThread thread;
    QObject worker;
    worker.moveToThread(&thread);
    thread.start();

    QList<TarnAutonomousControllerEvent> received;
    QObject receiver;
    // The worker lives in the other thread, so the default connection type queues this call and
    // the events are built there.
    QMetaObject::invokeMethod(&worker, [&receiver, &received] {
        const QList<TarnAutonomousControllerEvent> events = {sampleEvent(),
                                                             TarnAutonomousControllerEvent()};
        // The list is captured by value because this call runs after the outer lambda has
        // returned. It runs in the receiver's thread, the main one, so received is written and
        // read in one thread and needs no lock.
        QMetaObject::invokeMethod(
            &receiver, [&received, events] { received = events; }, Qt::QueuedConnection);
    });
    // Keeps processing events while it waits; without that the queued call would never be
    // delivered to this thread.
    QTRY_COMPARE(received.size(), 2);
    QCOMPARE(received.at(0), sampleEvent());
    const QVariant asVariant = QVariant::fromValue(received);
    QCOMPARE(asVariant.value<QList<TarnAutonomousControllerEvent>>(), received);

    // The thread must have finished before the locals are destroyed; the worker, declared after
    // the thread, goes first.
    thread.quit();
    QVERIFY(thread.wait(5000));
}

void TestTarnAutonomousControllerEvent::autonomousSlotOrder()
{
    // Slots are expected in declaration order. The name getLogs stands twice because moc lists a
    // separate entry for each overload or default-argument form.
    const QStringList expected = {"writeUsers",
                                  "changeUser",
                                  "removeUser",
                                  "writeUserGroups",
                                  "changeUserGroup",
                                  "removeUserGroup",
                                  "writeSchedules",
                                  "changeSchedule",
                                  "removeSchedule",
                                  "getLogs",
                                  "getLogs",
                                  "clearLogs",
                                  "supportedFingerprintsTemplateTypes"};
    const QMetaObject &meta = TarnAbstractAutonomousController::staticMetaObject;
    QStringList slotNames;
    // Starting at methodOffset() leaves out inherited methods such as QObject's deleteLater.
    for (int i = meta.methodOffset(); i < meta.methodCount(); ++i) {
        if (meta.method(i).methodType() == QMetaMethod::Slot)
            slotNames.append(QString::fromLatin1(meta.method(i).name()));
    }
    QCOMPARE(slotNames, expected);
    // If the signature isn't found the index is -1, which yields an invalid method with an empty
    // name, and the comparison fails.
    QCOMPARE(meta.method(meta.indexOfSignal("eventReceipt(TarnAutonomousControllerEvent)")).name(),
             QByteArray("eventReceipt"));
}

TARN_TEST_GUILESS_MAIN(TestTarnAutonomousControllerEvent)
#include "tst_tarnautonomouscontrollerevent.moc"
