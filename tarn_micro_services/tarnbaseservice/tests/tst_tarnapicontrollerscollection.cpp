// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include <tarnbaseservice/basecontrollers/tarnapicontrollerscollection.h>

#include <support/logcapture.h>
#include <support/testclasses.h>

#include <QSignalSpy>
#include <QTest>

namespace {

// The number under "who" tells which class the registry created, which is how
// lastRegistrationWins() sees a replacement.
class FirstController : public TarnBaseApiController
{
public:
    using TarnBaseApiController::TarnBaseApiController;
    QJsonObject makeResponceObject() override { return {{QStringLiteral("who"), 1}}; }
};

class SecondController : public TarnBaseApiController
{
public:
    using TarnBaseApiController::TarnBaseApiController;
    QJsonObject makeResponceObject() override { return {{QStringLiteral("who"), 2}}; }
};

// Gives run() an empty object, which must not be emitted.
class EmptyController : public TarnBaseApiController
{
public:
    using TarnBaseApiController::TarnBaseApiController;
    QJsonObject makeResponceObject() override { return {}; }
};

// Stopped while it works, as when its client disconnects.
class StoppedWhileRunningController : public TarnBaseApiController
{
public:
    using TarnBaseApiController::TarnBaseApiController;
    QJsonObject makeResponceObject() override
    {
        // The answer below is not empty, so if run() emits nothing, the stop is the reason and not
        // a lack of content.
        stop();
        return {{QStringLiteral("late"), true}};
    }
};

// Calls makeResponceObject() directly instead of run(), so the answer is returned without a
// signal. With no controller the result is an empty object, whose "who" reads as 0 and so matches
// neither 1 nor 2.
QJsonObject answerOf(const QString &method)
{
    const auto controller = TarnApiControllersCollection::globalInstance()->createController(
        method, QUuid::createUuid(), {}, nullptr, nullptr);
    return controller ? controller->makeResponceObject() : QJsonObject();
}

} // namespace

// The registry is one global object, so whatever a slot registers stays there for the slots after
// it. The slots therefore use separate method names, and "nosuch" must never be registered.
class tst_TarnApiControllersCollection : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void matchesVerbs_data();
    void matchesVerbs();
    void lastRegistrationWins();
    void ignoresBlankNames();
    void unknownMethodGivesNoController();
    void runEmitsOnlyUsefulAnswers_data();
    void runEmitsOnlyUsefulAnswers();
};

void tst_TarnApiControllersCollection::initTestCase()
{
    // The verbs are given in lower case and with blanks on purpose. The rows of matchesVerbs() ask
    // for "post", "POST" and " GET ", so case and outer blanks must not count on either side.
    TarnApiControllersCollection::globalInstance()->appendApiController<FirstController>(
        QStringLiteral("verbs"), {QStringLiteral("get"), QStringLiteral(" post ")}, true);
}

void tst_TarnApiControllersCollection::matchesVerbs_data()
{
    QTest::addColumn<QString>("method");
    QTest::addColumn<QString>("verb");
    QTest::addColumn<bool>("available");
    QTest::addRow("registered lower case") << "verbs"
                                           << "post" << true;
    QTest::addRow("registered with blanks") << "verbs"
                                            << "POST" << true;
    QTest::addRow("get") << "verbs"
                         << " GET " << true;
    QTest::addRow("verb not registered") << "verbs"
                                         << "PUT" << false;
    // A WebSocket call has no HTTP verb. An empty verb therefore matches whatever verbs were
    // registered, but the name must still be known, as the last row shows.
    QTest::addRow("no verb: websocket") << "verbs"
                                        << "" << true;
    // Unlike verbs, names are compared with their case here.
    QTest::addRow("name in other case") << "Verbs"
                                        << "GET" << false;
    QTest::addRow("unknown name") << "nosuch"
                                  << "" << false;
}

void tst_TarnApiControllersCollection::matchesVerbs()
{
    QFETCH(QString, method);
    QFETCH(QString, verb);
    QFETCH(bool, available);
    QCOMPARE(TarnApiControllersCollection::globalInstance()->isControllerAvailable(method, verb),
             available);
}

void tst_TarnApiControllersCollection::lastRegistrationWins()
{
    auto *registry = TarnApiControllersCollection::globalInstance();
    registry->appendApiController<FirstController>(QStringLiteral("twice"),
                                                   {QStringLiteral("GET")});
    QCOMPARE(answerOf(QStringLiteral("twice")).value(QStringLiteral("who")).toInt(), 1);
    // The second registration replaces the whole entry, including its verbs. The sets are not
    // merged, so GET, which only the first one had, is refused afterwards.
    registry->appendApiController<SecondController>(QStringLiteral("twice"),
                                                    {QStringLiteral("POST")});
    QCOMPARE(answerOf(QStringLiteral("twice")).value(QStringLiteral("who")).toInt(), 2);
    QVERIFY(!registry->isControllerAvailable(QStringLiteral("twice"), QStringLiteral("GET")));
}

void tst_TarnApiControllersCollection::ignoresBlankNames()
{
    auto *registry = TarnApiControllersCollection::globalInstance();
    registry->appendApiController<FirstController>(QStringLiteral("  \t "),
                                                   {QStringLiteral("GET")});
    // The empty verb leaves the decision to the name alone. Both the blank spelling and the empty
    // name are tried, since a trimmed blank name would have been stored as the empty one.
    QVERIFY(!registry->isControllerAvailable(QStringLiteral("  \t "), QString()));
    QVERIFY(!registry->isControllerAvailable(QString(), QString()));
}

void tst_TarnApiControllersCollection::unknownMethodGivesNoController()
{
    // Has to exist before createController() is called, so that the warning is caught.
    TestSupport::LogCapture log;
    QVERIFY(!TarnApiControllersCollection::globalInstance()->createController(
        QStringLiteral("nosuch"), QUuid::createUuid(), {}, nullptr, nullptr));
    QVERIFY(log.contains(QStringLiteral("В коллекции контроллеров не найден метод nosuch"),
                         QtWarningMsg));
}

void tst_TarnApiControllersCollection::runEmitsOnlyUsefulAnswers_data()
{
    QTest::addColumn<QString>("method");
    QTest::addColumn<int>("emitted");
    // Qt Test calls a data function once before the rows of its slot, so each name is registered
    // once. The verb sets can stay empty because createController() is not given a verb.
    TarnApiControllersCollection::globalInstance()->appendApiController<FirstController>(
        QStringLiteral("answers"), {});
    TarnApiControllersCollection::globalInstance()->appendApiController<EmptyController>(
        QStringLiteral("empty"), {});
    TarnApiControllersCollection::globalInstance()
        ->appendApiController<StoppedWhileRunningController>(QStringLiteral("stopped"), {});
    QTest::addRow("answer") << "answers" << 1;
    QTest::addRow("empty answer") << "empty" << 0;
    QTest::addRow("stopped while running") << "stopped" << 0;
}

void tst_TarnApiControllersCollection::runEmitsOnlyUsefulAnswers()
{
    QFETCH(QString, method);
    QFETCH(int, emitted);
    const QUuid messageId = QUuid::createUuid();
    const auto controller = TarnApiControllersCollection::globalInstance()->createController(
        method, messageId, {}, nullptr, nullptr);
    QVERIFY(controller);
    // Connected before run(), since a signal sent earlier would be lost. The count is read right
    // after run() returns, so the answer has to be emitted within that call.
    QSignalSpy spy(controller.get(), &TarnBaseApiController::responceObjectMaked);
    controller->run();
    QCOMPARE(spy.size(), emitted);
    // With nothing emitted there is no entry 0 to read. In the "answer" row the first argument
    // must be the id given to createController(), which lets a receiver match the answer to its
    // message.
    if (emitted) {
        QCOMPARE(spy.at(0).at(0).value<QUuid>(), messageId);
        QCOMPARE(spy.at(0).at(2).toBool(), true);
    }
}

TARN_TEST_GUILESS_MAIN(tst_TarnApiControllersCollection)
#include "tst_tarnapicontrollerscollection.moc"
