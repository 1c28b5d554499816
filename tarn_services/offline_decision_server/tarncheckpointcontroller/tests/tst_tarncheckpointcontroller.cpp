// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// The passage controller's model, its device-controller objects made by real plug-in files,
// passage states on the devices, and the controllers' health, on a site fed the loader's way.
#include <fakecontroller/fakecheckpointcontroller.h>
#include <passagesupport/fakeclientfinder.h>
#include <passagesupport/passagesite.h>
#include <support/logcapture.h>
#include <support/testclasses.h>
#include <tarncheckpointcontroller/checkpointinfoprivate.h>
#include <tarncheckpointcontroller/tarncheckpointcontroller.h>

#include <tarncore/tarncheckpointdevice.h>
#include <tarncore/tarncontrollers.h>

#include <QDeadlineTimer>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

using namespace PassageTest;

// Gives a TarnCheckPointController door records and served device ids, then checks the calls its
// fake device controllers recorded, the log lines and the returned values. The finder and the
// controller are made anew for each test and data row, while the site is set up once, so the tests
// add doors of their own. serve passes the doors' device ids to the controller, and fakeOf then
// reaches the fake behind a controller id. Rows saved to the site after that are taken in through
// the event loop, so those tests poll with QTRY macros instead of checking at once.
class tst_TarnCheckPointController : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void pluginChoice_data();
    void pluginChoice();
    void typeChangeReplacesTheObject();
    void settingsChangeIsAppliedOnce();
    void servedListOrderCounts();
    void lastDeviceOfACheckPointLeaves();
    void servedDeviceAddedLaterIsTakenIn();
    void passSensorPrefersTheDeviceOfTheState_data();
    void passSensorPrefersTheDeviceOfTheState();
    void scanTemplate_data();
    void scanTemplate();

    void passageStates_data();
    void passageStates();
    void missingControllerObjectFailsEveryState_data();
    void missingControllerObjectFailsEveryState();

    void errorLog();
    void stateReport();
    void stateReportWhileControllersReportErrors();

private:
    // The pointer is borrowed: the controller's hash owns the object, so it must not be kept past
    // a change that replaces or removes that controller.
    FakeCheckPointController *fakeOf(const QUuid &controllerId) const;
    QString fakeName(const QUuid &controllerId) const;
    void serve(const QList<Door> &doors);

    // One site serves the whole run. Tests find their records by the ids in the Door they get
    // back, not by a position or a total.
    PassageSite m_site;
    std::unique_ptr<FakeClientFinder> m_finder;
    // Declared after m_finder, so it is also destroyed before it if cleanup has not run: the
    // controller was given a raw pointer to the finder.
    std::unique_ptr<TarnCheckPointController> m_controller;
};

// Has to match the type addDoor gives a controller by default, since most tests add a door without
// naming a type and expect an object for it.
static const QStringList osdp{QStringLiteral("OsdpController")};

void tst_TarnCheckPointController::initTestCase()
{
    m_site.initialize();
}

void tst_TarnCheckPointController::init()
{
    // The plug-in types are static settings that outlive the controller. Tests change them, so
    // they are put back before every test: "a" serves the OSDP type, "b" and "null" serve nothing.
    PassageSite::setPluginTypes(QStringLiteral("a"), osdp);
    PassageSite::setPluginTypes(QStringLiteral("b"), {});
    PassageSite::setPluginTypes(QStringLiteral("null"), {});
    m_finder = std::make_unique<FakeClientFinder>();
    m_controller = std::make_unique<TarnCheckPointController>();
    // Passes a raw pointer, so ownership stays with m_finder. It is set before any device is
    // served.
    m_controller->setClientFinder(m_finder.get());
}

void tst_TarnCheckPointController::cleanup()
{
    // The controller goes first because it still holds the raw pointer to the finder.
    m_controller.reset();
    m_finder.reset();
}

FakeCheckPointController *tst_TarnCheckPointController::fakeOf(const QUuid &controllerId) const
{
    // Gives null in three cases: the id is not in the hash, the hash holds an empty pointer for
    // it, or the object is of another class. Tests verify the result before using it where an
    // object is expected.
    return qobject_cast<FakeCheckPointController *>(
        m_controller->controllerObjectsHash().value(controllerId).get());
}

QString tst_TarnCheckPointController::fakeName(const QUuid &controllerId) const
{
    // Reads the name from the controller's own report, so expected log texts follow the record as
    // the controller holds it. An id that is not in the report gives an empty string.
    const QList<TarnCheckPointController::ControllerState> states =
        m_controller->controllersState();
    for (const auto &state : states) {
        if (std::get<0>(state)->id() == controllerId)
            return std::get<0>(state)->name();
    }
    return {};
}

void tst_TarnCheckPointController::serve(const QList<Door> &doors)
{
    // Keeps the order of the doors, because the controller treats the same ids in another order as
    // a change. The new list replaces the earlier one: a door left out is no longer served.
    QList<QUuid> ids;
    for (const Door &door : doors)
        ids.append(door.checkPointDevice);
    m_controller->setCheckPointDeviceList(ids);
}

void tst_TarnCheckPointController::pluginChoice_data()
{
    // The first three columns are the types each plug-in claims. The column maker is the
    // objectName expected on the final object, and an empty maker means that no object may exist.
    QTest::addColumn<QStringList>("a");
    QTest::addColumn<QStringList>("b");
    QTest::addColumn<QStringList>("null");
    QTest::addColumn<QString>("maker");
    QTest::addRow("one plug-in") << osdp << QStringList() << QStringList() << "a";
    QTest::addRow("the later plug-in wins") << osdp << osdp << QStringList() << "b";
    // The plug-in "null" claims the type but yields no object. Coming after "a", it must not wipe
    // out the object "a" has already made.
    QTest::addRow("a later null keeps the object") << osdp << QStringList() << osdp << "a";
    QTest::addRow("only a null") << QStringList() << QStringList() << osdp << QString();
    QTest::addRow("no plug-in serves the type")
        << QStringList() << QStringList() << QStringList() << QString();
}

void tst_TarnCheckPointController::pluginChoice()
{
    QFETCH(QStringList, a);
    QFETCH(QStringList, b);
    QFETCH(QStringList, null);
    QFETCH(QString, maker);
    // Overrides the defaults from init before the door is served, since serving is what makes the
    // objects.
    PassageSite::setPluginTypes(QStringLiteral("a"), a);
    PassageSite::setPluginTypes(QStringLiteral("b"), b);
    PassageSite::setPluginTypes(QStringLiteral("null"), null);
    const Door door = m_site.addDoor();
    // The live count is static and may include objects from elsewhere, so the check below compares
    // with this starting value rather than with 1.
    const int before = FakeCheckPointController::liveCount();
    TestSupport::LogCapture log;
    serve({door});
    // The id is listed whether or not an object could be made. The missing object shows only as an
    // empty pointer in the hash.
    QVERIFY(m_controller->controllersIdList().contains(door.controller));
    const auto object = m_controller->controllerObjectsHash().value(door.controller);
    if (maker.isEmpty()) {
        QVERIFY(!object);
        QVERIFY(log.contains(QStringLiteral("Не удалось создать контроллер для OsdpController"),
                             QtCriticalMsg));
    } else {
        QVERIFY(object);
        QCOMPARE(object->objectName(), maker);
        // An object of an earlier plug-in is destroyed at once.
        QCOMPARE(FakeCheckPointController::liveCount(), before + 1);
        // A new object gets its settings exactly once. settingsChangeIsAppliedOnce builds on this
        // count.
        QCOMPARE(fakeOf(door.controller)->appliedSettings().size(), 1);
    }
}

void tst_TarnCheckPointController::typeChangeReplacesTheObject()
{
    // The plug-in has to claim both types, or the change would leave the controller without an
    // object instead of with a new one.
    PassageSite::setPluginTypes(QStringLiteral("a"),
                                {QStringLiteral("OsdpController"), QStringLiteral("ORVO5")});
    const Door door = m_site.addDoor();
    serve({door});
    // Keeps a copy of the hash's smart pointer, because the old object is compared and made to
    // emit after the hash has dropped it.
    const auto old = m_controller->controllerObjectsHash().value(door.controller);
    QVERIFY(old);
    QSignalSpy rows(m_controller.get(), &TarnCheckPointController::newCheckPointJournalEvent);
    TestSupport::LogCapture log;
    // Saves a row with the same controller id but another name and type, so it is a change to the
    // known controller and not a second one.
    m_site.save(QStringLiteral("controllers"),
                {PassageSite::controllerRow(door.controller, QStringLiteral("Новый"),
                                            QStringLiteral("ORVO5"))});
    // The saved row is taken in while the event loop runs, so the macro processes events and
    // checks again until the pointer differs or its time runs out.
    QTRY_VERIFY(m_controller->controllerObjectsHash().value(door.controller) != old);
    const auto replacement = m_controller->controllerObjectsHash().value(door.controller);
    QVERIFY(replacement);
    // The second word comes from the name held before the save: the removal line names the old
    // controller, not "Новый".
    QVERIFY(log.contains(QStringLiteral("Контроллер Контроллер"), QtInfoMsg));
    QVERIFY(log.contains(QStringLiteral("убран из списка"), QtInfoMsg));
    // The old object reaches no slot any more; the new one does.
    Q_EMIT old->newCardReaded(door.reader, 0xabc, Tarn::DefaultCardType, QString());
    QCOMPARE(rows.size(), 0);
    // The spy is not cleared between the two emits. A total of 1 after this one therefore means
    // that the old object added nothing and the new one added a single event, delivered without
    // waiting for the event loop.
    Q_EMIT replacement->newCardReaded(door.reader, 0xabc, Tarn::DefaultCardType, QString());
    QCOMPARE(rows.size(), 1);
}

void tst_TarnCheckPointController::settingsChangeIsAppliedOnce()
{
    const Door door = m_site.addDoor();
    serve({door});
    FakeCheckPointController *fake = fakeOf(door.controller);
    QVERIFY(fake);
    TestSupport::LogCapture log;
    // The name and type in the saved row stay as they were, so the port is the difference and the
    // same object must be kept. The pointer fake stays usable for that reason.
    const QJsonObject config{{QStringLiteral("port"), QStringLiteral("/dev/ttyS1")}};
    m_site.save(QStringLiteral("controllers"),
                {PassageSite::controllerRow(door.controller, QStringLiteral("Контроллер"),
                                            QStringLiteral("OsdpController"), config)});
    // One application came from creating the object and the second comes from the save, which
    // makes 2.
    QTRY_COMPARE(fake->appliedSettings().size(), 2);
    QCOMPARE(fake->appliedSettings().constLast(), config);
    // A refresh without changed data must not send the settings again, so the count stays at 2 and
    // the log still has one line for the change.
    m_controller->refreshCheckPoints();
    QCOMPARE(fake->appliedSettings().size(), 2);
    int lines = 0;
    const QList<TestSupport::LogRecord> records = log.records();
    for (const TestSupport::LogRecord &record : records)
        lines += record.text.startsWith(QStringLiteral("Изменены настройки контроллера")) ? 1 : 0;
    QCOMPARE(lines, 1);
}

// A controller no plug-in serves is tried again, and logged again, at every rebuild: the
// lines tell whether a rebuild ran.
void tst_TarnCheckPointController::servedListOrderCounts()
{
    // With no plug-in for the type, every rebuild logs a creation failure, which makes rebuilds
    // visible in the log.
    PassageSite::setPluginTypes(QStringLiteral("a"), {});
    const Door first = m_site.addDoor();
    const Door second = m_site.addDoor();
    serve({first, second});
    // Created after the first serve, so the failures logged by that first build are not counted.
    TestSupport::LogCapture log;
    // The same ids in the same order must not cause a rebuild.
    serve({first, second});
    QVERIFY(!log.contains(QStringLiteral("Не удалось создать контроллер")));
    // The set of ids is unchanged and just their order differs, yet this has to rebuild.
    serve({second, first});
    QVERIFY(log.contains(QStringLiteral("Не удалось создать контроллер"), QtCriticalMsg));
}

void tst_TarnCheckPointController::lastDeviceOfACheckPointLeaves()
{
    // The two doors have separate check points and controllers, so dropping one device leaves its
    // check point and its controller with no user, and both must go as well.
    const Door kept = m_site.addDoor();
    const Door leaving = m_site.addDoor();
    serve({kept, leaving});
    QVERIFY(m_controller->hasCheckPoint(leaving.checkPoint));
    TestSupport::LogCapture log;
    serve({kept});
    QVERIFY(!m_controller->hasCheckPoint(leaving.checkPoint));
    QVERIFY(m_controller->hasCheckPoint(kept.checkPoint));
    QVERIFY(!m_controller->controllersIdList().contains(leaving.controller));
    QVERIFY(!m_controller->controllerObjectsHash().contains(leaving.controller));
    // These are the starts of the expected lines. The first ends with the check point's name, the
    // other two with ids written without braces, as the log writes them.
    const QStringList expected{
        QStringLiteral("Удалено из списка устройство на проходной Проходная"),
        QStringLiteral("Удалена проходная ") + leaving.checkPoint.toString(QUuid::WithoutBraces),
        QStringLiteral("Удален контроллер ") + leaving.controller.toString(QUuid::WithoutBraces)};
    for (const QString &text : expected) {
        // Counts the matches instead of just looking for one, so a removal logged twice fails as
        // well.
        int count = 0;
        const QList<TestSupport::LogRecord> records = log.records();
        for (const TestSupport::LogRecord &record : records)
            count += record.text.startsWith(text) ? 1 : 0;
        QVERIFY2(count == 1, qPrintable(text));
    }
}

void tst_TarnCheckPointController::servedDeviceAddedLaterIsTakenIn()
{
    DoorOptions options;
    // The id is fixed in advance so that it can be served while no device row with it exists yet.
    // addDoor then creates the row under the same id.
    options.checkPointDevice = QUuid::createUuid();
    m_controller->setCheckPointDeviceList({options.checkPointDevice});
    const Door door = m_site.addDoor(options);
    // No second call to serve is made: the new rows alone must make the controller build the check
    // point, once the event loop has delivered them.
    QTRY_VERIFY(m_controller->hasCheckPoint(door.checkPoint));
    QVERIFY(fakeOf(door.controller));
}

void tst_TarnCheckPointController::passSensorPrefersTheDeviceOfTheState_data()
{
    // Tells which door gets the waiting state. Both rows are needed, because a lookup that returns
    // the first match would pass one of them by luck.
    QTest::addColumn<int>("stateAt");
    QTest::addRow("first device's check point") << 0;
    QTest::addRow("second device's check point") << 1;
}

void tst_TarnCheckPointController::passSensorPrefersTheDeviceOfTheState()
{
    QFETCH(int, stateAt);
    DoorOptions options;
    options.passSensor = true;
    const Door first = m_site.addDoor(options);
    // Gives the second door the first door's sensor, so one sensor id now leads to two check point
    // devices.
    options.sensor = first.sensor;
    const Door second = m_site.addDoor(options);
    serve({first, second});
    const auto found = m_controller->checkPointDeviceByConfirmPassSensorId(first.sensor);
    QVERIFY(found);
    // Before either check point has a state, both answers are right. The test does not fix which
    // one comes back.
    QVERIFY(found->id() == first.checkPointDevice || found->id() == second.checkPointDevice);
    const Door &chosen = stateAt == 0 ? first : second;
    // The state is stored with the id of the device it was set for, and that id settles the tie.
    // With stateAt 1 the second door waits for a passage, so the shared sensor must lead to its
    // device.
    m_controller->checkPointInfo(chosen.checkPoint)
        ->setLastPassageState(Tarn::AllowedWaitingPassageState, chosen.checkPointDevice);
    QCOMPARE(m_controller->checkPointDeviceByConfirmPassSensorId(first.sensor)->id(),
             chosen.checkPointDevice);
    // A sensor id that no device uses gives a null pointer.
    QVERIFY(!m_controller->checkPointDeviceByConfirmPassSensorId(QUuid::createUuid()));
}

void tst_TarnCheckPointController::scanTemplate_data()
{
    // The column reader is a keyword that scanTemplate turns into a setup. The column error is a
    // part of the message, because the full text also carries ids or names that differ from run to
    // run.
    QTest::addColumn<QString>("reader");
    QTest::addColumn<bool>("result");
    QTest::addColumn<QString>("error");
    QTest::addRow("unknown reader") << "unknown" << false << "Не найдено устройство ";
    QTest::addRow("card reader") << "card" << false
                                 << "(Считыватель карт) не является считывателем пальцев.";
    QTest::addRow("controller without object")
        << "orphan" << false << "Не найден контроллер для устройства ";
    QTest::addRow("fingerprint reader") << "finger" << true << QString();
}

void tst_TarnCheckPointController::scanTemplate()
{
    QFETCH(QString, reader);
    QFETCH(bool, result);
    QFETCH(QString, error);
    DoorOptions options;
    // Just the "card" row gets a card reader. The others use a fingerprint reader, so they fail
    // for their own reason and not for the type.
    options.readerType =
        reader == QLatin1String("card") ? Tarn::CardReaderDevice : Tarn::FingerprintReaderDevice;
    const Door door = m_site.addDoor(options);
    serve({door});
    QUuid readerId = door.reader;
    if (reader == QLatin1String("unknown")) {
        readerId = QUuid::createUuid();
    } else if (reader == QLatin1String("orphan")) {
        // This reader has a row of its own and the right type, but its controller id is random and
        // matches no controller. The device is therefore found and the call fails one step later
        // than for an unknown id.
        readerId = QUuid::createUuid();
        m_site.save(QStringLiteral("devices"),
                    {PassageSite::deviceRow(readerId, QStringLiteral("Сканер"),
                                            Tarn::FingerprintReaderDevice, QUuid::createUuid())});
    }
    // The error text is an optional output: with a null pointer the call must give the same result
    // and still log the error.
    for (bool withText : {true, false}) {
        QString text = QStringLiteral("untouched");
        TestSupport::LogCapture log;
        QCOMPARE(m_controller->scanTemplate(readerId, Tarn::RightIndexFinger, 0,
                                            withText ? &text : nullptr),
                 result);
        if (result) {
            // Success must not write to the output text, not even to clear it.
            QCOMPARE(text, QStringLiteral("untouched"));
            QVERIFY(fakeOf(door.controller)
                        ->callTexts()
                        .contains(QStringLiteral("scanTemplate ") +
                                  readerId.toString(QUuid::WithoutBraces)));
        } else {
            QVERIFY(log.contains(error, QtCriticalMsg));
            if (withText)
                QVERIFY2(text.contains(error), qPrintable(text));
        }
    }
}

void tst_TarnCheckPointController::passageStates_data()
{
    // The column failing names the fake's operation that is made to fail, and empty means none.
    // lockCalls and readerCalls are the calls expected in order, and line is a part of the log
    // text expected.
    QTest::addColumn<int>("state");
    QTest::addColumn<QString>("failing");
    QTest::addColumn<bool>("twoObjects");
    QTest::addColumn<QStringList>("lockCalls");
    QTest::addColumn<QStringList>("readerCalls");
    QTest::addColumn<bool>("result");
    QTest::addColumn<QString>("line");
    const QStringList none;
    // Runs each state with the lock and the reader on one controller object and again on two,
    // since the calls must go to the right object in both layouts.
    for (bool two : {false, true}) {
        const char *objects = two ? "two objects" : "one object";
        // State 0 is refused: the result is false and neither device is touched.
        QTest::addRow("0, %s", objects)
            << 0 << QString() << two << none << none << false << QString();
        QTest::addRow("1, %s", objects) << 1 << QString() << two << QStringList{"closePassage"}
                                        << QStringList{"showCloseIndication"} << true << QString();
        // These four states expect the same calls: open the lock, then show the allowed
        // indication.
        for (int state : {2, 6, 8, 10})
            QTest::addRow("%d, %s", state, objects)
                << state << QString() << two << QStringList{"openPassage"}
                << QStringList{"showAllowedIndication"} << true << QString();
        QTest::addRow("3, %s", objects)
            << 3 << QString() << two << QStringList{"forbiddenPassage"}
            << QStringList{"showForbiddenIndication"} << true << QString();
        QTest::addRow("4, %s", objects)
            << 4 << QString() << two << QStringList{"closePassage"}
            << QStringList{"showConfirmedIndication"} << true << QString();
        QTest::addRow("5, %s", objects) << 5 << QString() << two << none
                                        << QStringList{"showWateIndication"} << true << QString();
        QTest::addRow("7, %s", objects)
            << 7 << QString() << two << QStringList{"evacuationOpenPassage"}
            << QStringList{"showEvacuationOpenIndication"} << true << QString();
        QTest::addRow("9, %s", objects)
            << 9 << QString() << two << QStringList{"triggerOpenPassage"}
            << QStringList{"showTriggerOpenIndication"} << true << QString();
        // States 11 and -1 differ from state 0 in that they do nothing and still count as a
        // success.
        QTest::addRow("11, %s", objects)
            << 11 << QString() << two << none << none << true << QString();
        QTest::addRow("-1, %s", objects)
            << -1 << QString() << two << none << none << true << QString();
    }
    // A failing lock shows no indication.
    QTest::addRow("1, closing fails")
        << 1 << "closePassage" << true << QStringList{"closePassage"} << none << false
        << "Ошибка при закрытии проходной, замок Замок";
    QTest::addRow("2, opening fails")
        << 2 << "openPassage" << true << QStringList{"openPassage"} << none << false
        << "Ошибка при открытии проходной, замок Замок";
    QTest::addRow("3, forbidding fails")
        << 3 << "forbiddenPassage" << true << QStringList{"forbiddenPassage"} << none << false
        << "Ошибка при запрете прохода, замок Замок";
    QTest::addRow("4, closing fails")
        << 4 << "closePassage" << true << QStringList{"closePassage"} << none << false
        << "Ошибка при подтверждении прохода, замок Замок";
    // The lock comes before the reader, so it has already been opened when the indication fails.
    // The result is false although openPassage went through.
    QTest::addRow("2, indication fails")
        << 2 << "showAllowedIndication" << true << QStringList{"openPassage"}
        << QStringList{"showAllowedIndication"} << false
        << "Ошибка при открытии проходной, считыватель Считыватель";
    // State 5 has no call to the lock, so the reader's indication alone decides the result.
    QTest::addRow("5, indication fails")
        << 5 << "showWateIndication" << true << none << QStringList{"showWateIndication"} << false
        << "Ошибка при отображении ожидания на проходной";
    // Evacuation and trigger fall back to a plain opening.
    QTest::addRow("7, evacuation opening fails")
        << 7 << "evacuationOpenPassage" << true
        << QStringList{"evacuationOpenPassage", "openPassage"}
        << QStringList{"showEvacuationOpenIndication"} << true
        << "на эвакуацию, пробуем просто открыть";
    // The failed triggerOpenPassage stays in the recorded calls, followed by openPassage. That
    // second call succeeds, so the indication is still shown and the result is true.
    QTest::addRow("9, trigger opening fails")
        << 9 << "triggerOpenPassage" << true << QStringList{"triggerOpenPassage", "openPassage"}
        << QStringList{"showTriggerOpenIndication"} << true
        << "по триггеру, пробуем просто открыть";
}

void tst_TarnCheckPointController::passageStates()
{
    QFETCH(int, state);
    QFETCH(QString, failing);
    QFETCH(bool, twoObjects);
    QFETCH(QStringList, lockCalls);
    QFETCH(QStringList, readerCalls);
    QFETCH(bool, result);
    QFETCH(QString, line);
    DoorOptions options;
    // Without a lock controller of its own the door puts both devices on one controller, which the
    // comparison of reader and lock below confirms.
    if (twoObjects) {
        options.lockController =
            m_site.addController(QStringLiteral("Замки"), QStringLiteral("OsdpController"));
    }
    const Door door = m_site.addDoor(options);
    serve({door});
    FakeCheckPointController *reader = fakeOf(door.controller);
    FakeCheckPointController *lock = fakeOf(door.lockController);
    QVERIFY(reader && lock);
    QCOMPARE(reader == lock, !twoObjects);
    if (!failing.isEmpty()) {
        // Set on both fakes, so a row need not say which of them receives the operation. With one
        // object the second call repeats the first.
        reader->failOperation(failing, QStringLiteral("нет связи"));
        lock->failOperation(failing, QStringLiteral("нет связи"));
    }
    const auto device = m_controller->checkPointDeviceByDeviceId(door.reader);
    TestSupport::LogCapture log;
    QCOMPARE(m_controller->setControllerState(device, Tarn::PassageStateType(state)), result);
    QStringList expected;
    // The fake records a call as its name, a space and the device id without braces. The row for
    // state 2 gives "openPassage" with the lock's id here and "showAllowedIndication" with the
    // reader's id below.
    for (const QString &call : std::as_const(lockCalls))
        expected.append(call + QLatin1Char(' ') + door.lock.toString(QUuid::WithoutBraces));
    const QStringList readerExpected = [&] {
        QStringList list;
        for (const QString &call : std::as_const(readerCalls))
            list.append(call + QLatin1Char(' ') + door.reader.toString(QUuid::WithoutBraces));
        return list;
    }();
    // With two objects each has its own record, so the order between lock and reader cannot be
    // seen. With one object the joint record also proves that the lock's calls come first.
    if (twoObjects) {
        QCOMPARE(lock->callTexts(), expected);
        QCOMPARE(reader->callTexts(), readerExpected);
    } else {
        QCOMPARE(reader->callTexts(), expected + readerExpected);
    }
    if (!line.isEmpty())
        QVERIFY2(log.contains(line), qPrintable(line));
    // The text given to failOperation must reach the log as critical. The fallback rows are left
    // out because their result is true.
    if (!result && !failing.isEmpty())
        QVERIFY(log.contains(QStringLiteral("нет связи"), QtCriticalMsg));
}

void tst_TarnCheckPointController::missingControllerObjectFailsEveryState_data()
{
    QTest::addColumn<int>("state");
    QTest::addColumn<bool>("lockMissing");
    // The four states cover one that is refused anyway, one that uses both devices, one that uses
    // just the reader and one that needs neither. State 11 normally succeeds, so its failure here
    // shows that the objects are checked even when no call would be made.
    for (int state : {0, 2, 5, 11}) {
        QTest::addRow("%d, no lock object", state) << state << true;
        QTest::addRow("%d, no reader object", state) << state << false;
    }
}

void tst_TarnCheckPointController::missingControllerObjectFailsEveryState()
{
    QFETCH(int, state);
    QFETCH(bool, lockMissing);
    // No plug-in claims this type under the settings from init, so the controller has a record but
    // no object.
    const QUuid orphan =
        m_site.addController(QStringLiteral("Сирота"), QStringLiteral("SupremaController"));
    DoorOptions options;
    if (lockMissing) {
        options.lockController = orphan;
    } else {
        options.controller = orphan;
        // The lock needs a working controller of its own here, so that exactly one of the two
        // objects is missing.
        options.lockController =
            m_site.addController(QStringLiteral("Замки"), QStringLiteral("OsdpController"));
    }
    const Door door = m_site.addDoor(options);
    serve({door});
    const auto device = m_controller->checkPointDeviceByDeviceId(door.reader);
    TestSupport::LogCapture log;
    QVERIFY(!m_controller->setControllerState(device, Tarn::PassageStateType(state)));
    QVERIFY(log.contains(QStringLiteral("Не найден объект контроллера для устройства Сирота (%1)")
                             .arg(orphan.toString(QUuid::WithoutBraces)),
                         QtCriticalMsg));
    // The object that does exist must not have been called. With state 2 and no reader object, for
    // example, the lock may not open before the missing object is noticed.
    FakeCheckPointController *present = fakeOf(lockMissing ? door.controller : door.lockController);
    QVERIFY(present);
    QVERIFY(present->calls().isEmpty());
    // A null device is refused with false.
    QVERIFY(!m_controller->setControllerState(nullptr, Tarn::ClosedPassageState));
}

// setLastError "x", "x", "", "": two error lines, one recovery line, nothing more.
void tst_TarnCheckPointController::errorLog()
{
    const Door door = m_site.addDoor();
    serve({door});
    FakeCheckPointController *fake = fakeOf(door.controller);
    QVERIFY(fake);
    const QString id = door.controller.toString(QUuid::WithoutBraces);
    const QString error = QStringLiteral("Ошибка контроллера %1 - Контроллер").arg(id);
    const QString recovered =
        QStringLiteral("Восстановлена нормальная работа контроллера %1").arg(id);
    // Matches both the message type and the start of the text, so an error line and a recovery
    // line are never counted as each other.
    const auto count = [](const TestSupport::LogCapture &log, const QString &text, QtMsgType type) {
        int lines = 0;
        const QList<TestSupport::LogRecord> records = log.records();
        for (const TestSupport::LogRecord &record : records)
            lines += record.type == type && record.text.startsWith(text) ? 1 : 0;
        return lines;
    };
    TestSupport::LogCapture log;
    fake->reportErrorUnderLock(QStringLiteral("x"));
    fake->reportErrorUnderLock(QStringLiteral("x"));
    fake->reportErrorUnderLock(QString());
    fake->reportErrorUnderLock(QString());
    // A marker sent after the four reports arrives after their queued lines.
    QMetaObject::invokeMethod(
        m_controller.get(), [] { qInfo("marker"); }, Qt::QueuedConnection);
    // The lines are logged from the event loop, so the counts below are final only after the
    // marker has appeared.
    QTRY_VERIFY(log.contains(QStringLiteral("marker")));
    QCOMPARE(count(log, error, QtCriticalMsg), 2);
    // Besides the line with the id, the error is logged with the controller's name in front of its
    // text.
    QVERIFY(log.contains(QStringLiteral("%1: x").arg(fakeName(door.controller)), QtCriticalMsg));
    QCOMPARE(count(log, recovered, QtInfoMsg), 1);
}

void tst_TarnCheckPointController::stateReport()
{
    // Has to come before serve: with nothing served the report is empty.
    QVERIFY(m_controller->controllersState().isEmpty());
    const Door working = m_site.addDoor();
    const Door failing = m_site.addDoor();
    DoorOptions unserved;
    // No plug-in claims this type, so the third controller appears in the report without an object
    // behind it.
    unserved.controllerType = QStringLiteral("PlateGateController");
    const Door missing = m_site.addDoor(unserved);
    serve({working, failing, missing});
    QVERIFY(fakeOf(failing.controller));
    fakeOf(failing.controller)
        ->setState(ControllerStateResult::failed(QStringLiteral("порт закрыт")));
    QHash<QUuid, std::pair<bool, QString>> states;
    QString missingName;
    const QList<TarnCheckPointController::ControllerState> list = m_controller->controllersState();
    // Collects the report by controller id, so the checks do not depend on its order. The missing
    // controller's name is kept because it is part of the expected text.
    for (const auto &[record, ok, text] : list) {
        states.insert(record->id(), {ok, text});
        if (record->id() == missing.controller)
            missingName = record->name();
    }
    QCOMPARE(states.size(), 3);
    QCOMPARE(states.value(working.controller), std::make_pair(true, QString()));
    QCOMPARE(states.value(failing.controller),
             std::make_pair(false, QStringLiteral("порт закрыт")));
    // A missing object counts as a failure in the report, with a text made by the passage
    // controller since there is no object to ask.
    QCOMPARE(states.value(missing.controller),
             std::make_pair(false, QStringLiteral("Не создан контроллер ") + missingName));

    TestSupport::LogCapture log;
    // Unlike the report, this call treats a controller without an object as not found: it returns
    // an empty string and logs a critical line.
    QCOMPARE(m_controller->controllerLastError(missing.controller), QString());
    QVERIFY(log.contains(QStringLiteral("Контроллер с id %1 не найден")
                             .arg(missing.controller.toString(QUuid::WithoutBraces)),
                         QtCriticalMsg));
}

// One thread reads the controllers' state (the passage mutex, then each controller's own
// lock) while a controller reports errors under its own lock: the reports must not wait for
// the passage mutex.
void tst_TarnCheckPointController::stateReportWhileControllersReportErrors()
{
    const Door door = m_site.addDoor();
    serve({door});
    FakeCheckPointController *fake = fakeOf(door.controller);
    QVERIFY(fake);
    // Many rounds make it likely that the two threads hold their locks at the same moment. As a
    // constexpr it can be used in both lambdas without being captured.
    constexpr int rounds = 500;
    std::unique_ptr<QThread> reader(QThread::create([this] {
        for (int i = 0; i < rounds; ++i)
            m_controller->controllersState();
    }));
    std::unique_ptr<QThread> reporter(QThread::create([fake] {
        // Even rounds clear the error and odd ones set it, so from round 1 on every report changes
        // the state and takes the error or the recovery path.
        for (int i = 0; i < rounds; ++i)
            fake->reportErrorUnderLock(i % 2 ? QStringLiteral("обрыв") : QString());
    }));
    reader->start();
    reporter->start();
    // One deadline covers both waits, 120 seconds together and not for each. The main thread runs
    // no event loop meanwhile, so the reports must finish without their queued lines being
    // handled.
    const QDeadlineTimer deadline(120000);
    const bool readerDone = reader->wait(deadline);
    const bool reporterDone = reporter->wait(deadline);
    QVERIFY2(readerDone && reporterDone,
             "deadlock between the passage mutex and a controller lock");
}

// The Q_OBJECT class is defined in this source file, so its moc output has to be included after
// the class, as done below.
TARN_TEST_GUILESS_MAIN(tst_TarnCheckPointController)

#include "tst_tarncheckpointcontroller.moc"
