// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// The fixed device behaviour: which output state, LED pattern and tone each command type
// gives.
#include <tarnosdpcontroller/osdpbuzzercommand.h>
#include <tarnosdpcontroller/osdpcommand.h>
#include <tarnosdpcontroller/osdpdevicesettings.h>
#include <tarnosdpcontroller/osdpledcommand.h>
#include <tarnosdpcontroller/osdpoutputcommand.h>

#include <QJsonObject>
#include <QTest>

using Type = OsdpCommand::CommandType;

// Builds the peripheral settings that the checks hand to the static functions of OsdpCommand; the
// parts that come back are flattened into number lists and compared with the tables below. Only
// the control code varies. Output 3 and timer count 70 stay fixed, so an output part must read
// back as 3, the expected state, 70, and a value taken from the wrong key shows up in the
// comparison.
static std::shared_ptr<OsdpDeviceSettings> peripheralWithRelay(int code)
{
    return std::make_shared<OsdpDeviceSettings>(QJsonObject{
        {QStringLiteral("use_relay"), true},
        {QStringLiteral("relay_settings"), QJsonObject{{QStringLiteral("output_no"), 3},
                                                       {QStringLiteral("control_code"), code},
                                                       {QStringLiteral("timer_count"), 70}}}});
}

// Output, LED and buzzer parts as one comparable list of numbers; -1 for a missing part.
static QList<int> outputOf(Type type, const std::shared_ptr<OsdpDeviceSettings> &device)
{
    const auto output = OsdpCommand::outputCommand(type, device);
    // A part that the type does not have comes back as a null pointer. The one-element list can
    // never equal a real part, which has three numbers here, eight for an LED and five for a
    // buzzer.
    if (!output)
        return {-1};
    return {output->outputNo(), output->controlState(), output->timerCount()};
}

static QList<int> ledOf(const std::shared_ptr<OsdpLedCommand> &led)
{
    if (!led)
        return {-1};
    // The order here is the order of the expected lists in indicationParts_data; changing one
    // without the other makes the rows compare different fields.
    return {led->reader(),  led->ledNumber(), led->controlCode(), led->onCount(),
            led->onColor(), led->offCount(),  led->offColor(),    led->timerCount()};
}

static QList<int> buzzerOf(const std::shared_ptr<OsdpBuzzerCommand> &buzzer)
{
    if (!buzzer)
        return {-1};
    return {buzzer->reader(), buzzer->controlCode(), buzzer->onCount(), buzzer->offCount(),
            buzzer->repeatCount()};
}

// Qt Test runs the private slots as tests. A slot ending in _data is not a test itself: it fills
// the table whose rows are then passed one by one to the slot of the same name.
class tst_OsdpCommand : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void outputStateFollowsTheRelayCode_data();
    void outputStateFollowsTheRelayCode();
    void indicationParts_data();
    void indicationParts();
    void typesWithoutParts_data();
    void typesWithoutParts();
    void sevenEqualsTwelveForPermanentLedAndBuzzer();
    void defaultsAndFreshObjects();
};

// Types 1 to 5 are the ones that move the relay. Opening sends the configured code itself, while
// the other four derive a fixed state from the group the code is in. With code 5, open gives 5,
// close and forbidden give 1, trigger and evacuation give 2; with code 6 the last two pairs swap
// to 2 and 1.
void tst_OsdpCommand::outputStateFollowsTheRelayCode_data()
{
    QTest::addColumn<int>("relayCode");
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("state");
    // Together the two groups cover the codes 0 to 6 once each, which makes 35 rows with the five
    // types. A code moved to the other group flips the expected state of every type but open.
    const int opensOff[] = {1, 3, 6};
    const int opensOn[] = {0, 2, 4, 5};
    for (int code : opensOff) {
        QTest::addRow("code %d open", code) << code << 2 << code;
        QTest::addRow("code %d close", code) << code << 1 << 2;
        QTest::addRow("code %d forbidden", code) << code << 5 << 2;
        QTest::addRow("code %d trigger", code) << code << 3 << 1;
        QTest::addRow("code %d evacuation", code) << code << 4 << 1;
    }
    for (int code : opensOn) {
        QTest::addRow("code %d open", code) << code << 2 << code;
        QTest::addRow("code %d close", code) << code << 1 << 1;
        QTest::addRow("code %d forbidden", code) << code << 5 << 1;
        QTest::addRow("code %d trigger", code) << code << 3 << 2;
        QTest::addRow("code %d evacuation", code) << code << 4 << 2;
    }
}

void tst_OsdpCommand::outputStateFollowsTheRelayCode()
{
    QFETCH(int, relayCode);
    QFETCH(int, type);
    QFETCH(int, state);
    // The parentheses around the braced list are needed: the preprocessor splits macro arguments
    // at commas inside braces, but not at those inside parentheses.
    QCOMPARE(outputOf(Type(type), peripheralWithRelay(relayCode)), QList<int>({3, state, 70}));
    // The relay types carry no LED or buzzer part, and these functions must cope with a null
    // device for them.
    QCOMPARE(ledOf(OsdpCommand::temporaryLedCommand(Type(type), nullptr)), QList<int>{-1});
    QCOMPARE(ledOf(OsdpCommand::permanentLedCommand(Type(type), nullptr)), QList<int>{-1});
    QCOMPARE(buzzerOf(OsdpCommand::buzzerCommand(Type(type), nullptr)), QList<int>{-1});
}

// The expected lists follow ledOf and buzzerOf. In "10 allowed" the temporary LED has control code
// 2 and is on for 10 in colour 2, off for 0 in colour 0, with timer count 10; the buzzer has
// control code 2, on count 5, off count 0 and one repeat.
void tst_OsdpCommand::indicationParts_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QList<int>>("temporary");
    QTest::addColumn<QList<int>>("permanent");
    QTest::addColumn<QList<int>>("buzzer");
    const QList<int> none{-1};
    // The permanent LED shared by six of the eight types. On and off counts are both 9, but the
    // colours are 6 and 0. Types 11 and 12 have patterns of their own.
    const QList<int> cyan{0, 0, 1, 9, 6, 9, 0, 0};
    QTest::addRow("9 close") << 9 << QList<int>{0, 0, 2, 5, 1, 0, 0, 5} << cyan
                             << QList<int>{0, 2, 1, 0, 1};
    QTest::addRow("10 allowed") << 10 << QList<int>{0, 0, 2, 10, 2, 0, 0, 10} << cyan
                                << QList<int>{0, 2, 5, 0, 1};
    QTest::addRow("11 trigger") << 11 << QList<int>{0, 0, 2, 5, 3, 5, 0, 10}
                                << QList<int>{0, 0, 1, 8, 4, 8, 0, 0} << QList<int>{0, 0, 1, 0, 0};
    // Evacuation has no temporary LED part; its permanent LED alternates between colours 1 and 4
    // with equal counts of 8, and the tone uses the same counts.
    QTest::addRow("12 evacuation")
        << 12 << none << QList<int>{0, 0, 1, 8, 1, 8, 4, 0} << QList<int>{0, 2, 8, 8, 0};
    QTest::addRow("13 forbidden") << 13 << QList<int>{0, 0, 2, 2, 1, 2, 0, 20} << cyan
                                  << QList<int>{0, 2, 2, 2, 3};
    QTest::addRow("14 wait") << 14 << QList<int>{0, 0, 2, 5, 3, 5, 0, 10} << cyan
                             << QList<int>{0, 0, 1, 0, 0};
    QTest::addRow("15 confirmed") << 15 << none << cyan << QList<int>{0, 0, 1, 0, 0};
    QTest::addRow("16 background") << 16 << none << cyan << QList<int>{0, 0, 1, 0, 0};
}

void tst_OsdpCommand::indicationParts()
{
    QFETCH(int, type);
    QFETCH(QList<int>, temporary);
    QFETCH(QList<int>, permanent);
    QFETCH(QList<int>, buzzer);
    // This peripheral does have a relay, so the missing output part below is due to the indication
    // type and not to the settings.
    const auto device = peripheralWithRelay(5);
    QCOMPARE(outputOf(Type(type), device), QList<int>{-1});
    QCOMPARE(ledOf(OsdpCommand::temporaryLedCommand(Type(type), device)), temporary);
    QCOMPARE(ledOf(OsdpCommand::permanentLedCommand(Type(type), device)), permanent);
    QCOMPARE(buzzerOf(OsdpCommand::buzzerCommand(Type(type), device)), buzzer);
}

// Type 17 lies just past 16, the highest type in the indication table, and stands for values the
// functions do not know: they must answer with null parts. Type 7 is left out because it does have
// parts, which the next test checks.
void tst_OsdpCommand::typesWithoutParts_data()
{
    QTest::addColumn<int>("type");
    QTest::addRow("0 custom") << 0;
    QTest::addRow("6 wait") << 6;
    QTest::addRow("8 collect card") << 8;
    QTest::addRow("17 beyond") << 17;
}

void tst_OsdpCommand::typesWithoutParts()
{
    QFETCH(int, type);
    const auto device = peripheralWithRelay(5);
    QCOMPARE(outputOf(Type(type), device), QList<int>{-1});
    QCOMPARE(ledOf(OsdpCommand::temporaryLedCommand(Type(type), device)), QList<int>{-1});
    QCOMPARE(ledOf(OsdpCommand::permanentLedCommand(Type(type), device)), QList<int>{-1});
    QCOMPARE(buzzerOf(OsdpCommand::buzzerCommand(Type(type), device)), QList<int>{-1});
}

// Comparing the two types with each other keeps them in step; the actual numbers are pinned by the
// "12 evacuation" row. If both types lost their parts, this test would still pass on -1 and that
// row would fail.
void tst_OsdpCommand::sevenEqualsTwelveForPermanentLedAndBuzzer()
{
    const auto device = peripheralWithRelay(5);
    const Type seven = Type(7);
    const Type twelve = OsdpCommand::EvacuationOpenIndicationCommand;
    QCOMPARE(ledOf(OsdpCommand::permanentLedCommand(seven, device)),
             ledOf(OsdpCommand::permanentLedCommand(twelve, device)));
    QCOMPARE(buzzerOf(OsdpCommand::buzzerCommand(seven, device)),
             buzzerOf(OsdpCommand::buzzerCommand(twelve, device)));
    // Unlike types 1 to 5, type 7 leaves the relay alone even when one is configured.
    QCOMPARE(outputOf(seven, device), QList<int>{-1});
    QCOMPARE(ledOf(OsdpCommand::temporaryLedCommand(seven, device)), QList<int>{-1});
}

void tst_OsdpCommand::defaultsAndFreshObjects()
{
    // A new buzzer part starts with a repeat count of 1; the other numbers of all three kinds of
    // part start at 0.
    QCOMPARE(buzzerOf(std::make_shared<OsdpBuzzerCommand>()), QList<int>({0, 0, 0, 0, 1}));
    QCOMPARE(ledOf(std::make_shared<OsdpLedCommand>()), QList<int>({0, 0, 0, 0, 0, 0, 0, 0}));
    const OsdpOutputCommand output;
    QCOMPARE(QList<int>({output.outputNo(), output.controlState(), output.timerCount()}),
             QList<int>({0, 0, 0}));
    const OsdpCommand command;
    QVERIFY(command.deviceId().isNull());
    QCOMPARE(command.commandType(), OsdpCommand::CustomCommand);
    QVERIFY(command.startTime().isNull());
    // Called without arguments, these names read the parts stored in the object; the static
    // versions used above take a type and a device and create a part.
    QVERIFY(!command.outputCommand() && !command.temporaryLedCommand() &&
            !command.permanentLedCommand() && !command.buzzerCommand());
    const auto device = peripheralWithRelay(5);
    const auto a = OsdpCommand::temporaryLedCommand(OsdpCommand::AllowedIndicationCommand, device);
    const auto b = OsdpCommand::temporaryLedCommand(OsdpCommand::AllowedIndicationCommand, device);
    // This compares the pointers, not the contents: each call must create its own object, so that
    // changing one command's part cannot alter another's. It also fails if both calls return null.
    QVERIFY(a != b);
    QCOMPARE(ledOf(a), ledOf(b));
    QCOMPARE(OsdpOutputCommand::controlStateMap().value(OsdpOutputCommand::TemporaryOn),
             QStringLiteral("Включить на время"));
    QCOMPARE(OsdpOutputCommand::controlStateMap().size(), 7);
}

QTEST_GUILESS_MAIN(tst_OsdpCommand)
#include "tst_osdpcommand.moc"
