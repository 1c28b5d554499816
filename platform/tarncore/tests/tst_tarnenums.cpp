// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include <tarncore/tarn.h>

#include <support/testclasses.h>

#include <QMetaEnum>
#include <QScopeGuard>
#include <QThread>
#include <QtTest>

// Emits every enumeration in one signal from whatever thread it lives in.
class EnumSender : public QObject
{
    Q_OBJECT
Q_SIGNALS:
    // The order of the eleven arguments is a contract with the test below: the spy's SIGNAL
    // string, the receiving lambda and the expected number list all repeat it. The device type,
    // for example, is the fifth argument and is read back from the spy at index 4.
    void sent(Tarn::PassageStateType passageState, Tarn::CheckPointEventType eventType,
              Tarn::IdentityType identityType, Tarn::DirectionType direction,
              Tarn::DeviceType deviceType, Tarn::ControllerType controllerType,
              Tarn::TarnCardType cardType, Tarn::TemplateType templateType,
              Tarn::NumFingerType finger, Tarn::AuthEventType authEventType,
              Tarn::ServiceType serviceType);
};

// QtTest runs the private slots as tests and calls a slot ending in _data first to build the rows
// for the slot of the same name. The test then runs once per row and reads its columns with
// QFETCH, so column names and types must agree in both.
class TestTarnEnums : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void enumerationsCrossQueuedConnections();
    void enumerationsAreRegisteredByName_data();
    void enumerationsAreRegisteredByName();
    void metaEnumKeysCoverTheNumbers_data();
    void metaEnumKeysCoverTheNumbers();
    void controllerTypeNameToType_data();
    void controllerTypeNameToType();
    void cardNameToType_data();
    void cardNameToType();
    void displayNames_data();
    void displayNames();
    void identityTypeName_data();
    void identityTypeName();
};

// The signal is emitted in a worker thread and received in the test's thread, so the arguments
// have to be copied into an event and back out. Distinct numbers at most positions make a swapped
// or lost argument show up in the comparison.
void TestTarnEnums::enumerationsCrossQueuedConnections()
{
    QThread thread;
    EnumSender sender;
    sender.moveToThread(&thread);
    thread.start();
    // Declared after the thread and the sender, so it runs before their destructors, also when a
    // failed check returns early. Destroying a QThread that still runs aborts the program.
    const auto stop = qScopeGuard([&thread] {
        thread.quit();
        thread.wait();
    });

    // A string-based connection needs the types by name as well. Connected first: the spy is
    // called on the sender's thread, before the queued call to the receiver is posted.
    QSignalSpy spy(&sender,
                   SIGNAL(sent(Tarn::PassageStateType, Tarn::CheckPointEventType,
                               Tarn::IdentityType, Tarn::DirectionType, Tarn::DeviceType,
                               Tarn::ControllerType, Tarn::TarnCardType, Tarn::TemplateType,
                               Tarn::NumFingerType, Tarn::AuthEventType, Tarn::ServiceType)));
    // The spy is invalid when the signature string matches no signal, so a mistyped parameter
    // stops the test here instead of giving a count of zero later.
    QVERIFY(spy.isValid());

    // Written by the lambda in the test's own thread, where the receiver lives, so it needs no
    // lock. It is declared before the receiver and therefore outlives the connection that writes
    // to it.
    QList<int> received;
    QObject receiver;
    connect(
        &sender, &EnumSender::sent, &receiver,
        [&received](Tarn::PassageStateType a, Tarn::CheckPointEventType b, Tarn::IdentityType c,
                    Tarn::DirectionType d, Tarn::DeviceType e, Tarn::ControllerType f,
                    Tarn::TarnCardType g, Tarn::TemplateType h, Tarn::NumFingerType i,
                    Tarn::AuthEventType j,
                    Tarn::ServiceType k) { received = {a, b, c, d, e, f, g, h, i, j, k}; },
        Qt::QueuedConnection);

    // The sender belongs to the worker thread, so the functor is posted to that thread's event
    // loop and the emit happens there. Both connections already exist at this point, so neither
    // can miss the signal.
    QMetaObject::invokeMethod(&sender, [&sender] {
        Q_EMIT sender.sent(Tarn::EvacuationPassageState, Tarn::GuestGroupLeftEvent,
                           Tarn::FingerprintIdentity, Tarn::ExitDirection, Tarn::PassSensorDevice,
                           Tarn::SupremaControllerType, Tarn::MifareCardType, Tarn::SupremaTemplate,
                           Tarn::LeftLittleFinger, Tarn::AuthRefusedEvent, Tarn::DecisionService);
    });
    // The queued call is delivered only while this thread's event loop runs. QTRY_COMPARE keeps it
    // running until the list matches or time is up; a plain QCOMPARE would still see an empty
    // list.
    QTRY_COMPARE(received, (QList<int>{7, 20, 2, 2, 10, 3, 2, 3, 10, 3, 5}));
    QCOMPARE(spy.count(), 1);
    // The spy stores its arguments as QVariant, so this also shows that the value keeps its
    // enumeration type and not just its number.
    QCOMPARE(spy.at(0).at(4).value<Tarn::DeviceType>(), Tarn::PassSensorDevice);
}

void TestTarnEnums::enumerationsAreRegisteredByName_data()
{
    QTest::addColumn<QByteArray>("name");
    // The type name serves as both row label and data, so a failure report says which enumeration
    // is not registered.
    for (const char *name :
         {"Tarn::PassageStateType", "Tarn::CheckPointEventType", "Tarn::IdentityType",
          "Tarn::DirectionType", "Tarn::DeviceType", "Tarn::ControllerType", "Tarn::TarnCardType",
          "Tarn::TemplateType", "Tarn::NumFingerType", "Tarn::AuthEventType", "Tarn::ServiceType"})
        QTest::newRow(name) << QByteArray(name);
}

void TestTarnEnums::enumerationsAreRegisteredByName()
{
    QFETCH(QByteArray, name);
    // The lookup goes by text at run time and gives an invalid type for an unknown name. The flag
    // check then rules out a name that resolves to something other than an enumeration.
    const QMetaType type = QMetaType::fromName(name);
    QVERIFY(type.isValid());
    QVERIFY(type.flags().testFlag(QMetaType::IsEnumeration));
}

void TestTarnEnums::metaEnumKeysCoverTheNumbers_data()
{
    QTest::addColumn<QByteArray>("enumName");
    // Numbers in neither list are left unchecked by this test.
    QTest::addColumn<QList<int>>("keyed");
    QTest::addColumn<QList<int>>("unkeyed");
    QTest::newRow("passage states 0 to 10")
        << QByteArray("PassageStateType") << QList<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}
        << QList<int>{11, -1};
    // 5, 7, 8, 14, 15 and 22 are in neither list, so the row says nothing about them. 28 is the
    // first number past the listed ones and must have no key.
    QTest::newRow("event types the passage controller writes")
        << QByteArray("CheckPointEventType")
        << QList<int>{0,  1,  2,  3,  4,  6,  9,  10, 11, 12, 13,
                      16, 17, 18, 19, 20, 21, 23, 24, 25, 26, 27}
        << QList<int>{28};
    // The Suprema settings accept a device type only when it has a key.
    QTest::newRow("device types") << QByteArray("DeviceType")
                                  << QList<int>{1, 2, 4, 5, 6, 7, 8, 9, 10, 11}
                                  << QList<int>{3, 12};
    QTest::newRow("identity types")
        << QByteArray("IdentityType") << QList<int>{1, 2} << QList<int>{3};
    QTest::newRow("directions") << QByteArray("DirectionType") << QList<int>{1, 2} << QList<int>{3};
    // 1 is in neither list here, while displayNames() does require a name for it.
    QTest::newRow("template types")
        << QByteArray("TemplateType") << QList<int>{0, 2, 3} << QList<int>{4};
    QTest::newRow("auth events") << QByteArray("AuthEventType") << QList<int>{1, 2, 3}
                                 << QList<int>{4};
    QTest::newRow("service types") << QByteArray("ServiceType") << QList<int>{5} << QList<int>{4};
}

void TestTarnEnums::metaEnumKeysCoverTheNumbers()
{
    QFETCH(QByteArray, enumName);
    QFETCH(QList<int>, keyed);
    QFETCH(QList<int>, unkeyed);
    const QMetaObject &metaObject = Tarn::staticMetaObject;
    // The enumerator is looked up by its bare name, without the "Tarn::" prefix that the metatype
    // names carry. A name the meta object lacks gives -1, which must be caught before enumerator()
    // is called with it.
    const int index = metaObject.indexOfEnumerator(enumName.constData());
    QVERIFY(index >= 0);
    const QMetaEnum metaEnum = metaObject.enumerator(index);
    // valueToKey() returns a null pointer for a number without a key, so the pointer itself is the
    // check. The number is passed as the message because one row loops over many values.
    for (int value : keyed)
        QVERIFY2(metaEnum.valueToKey(value), qPrintable(QString::number(value)));
    for (int value : unkeyed)
        QVERIFY2(!metaEnum.valueToKey(value), qPrintable(QString::number(value)));
}

void TestTarnEnums::controllerTypeNameToType_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("type");
    QTest::newRow("OSDP") << "OsdpController" << int(Tarn::OsdpControllerType);
    QTest::newRow("board") << "ORVO5" << int(Tarn::Orvo5ControllerType);
    QTest::newRow("Suprema") << "SupremaController" << int(Tarn::SupremaControllerType);
    QTest::newRow("plate gate") << "PlateGateController" << int(Tarn::PlateGateControllerType);
    // Names are matched with their case: "osdpcontroller" is unknown although "OsdpController" is
    // not. Card names below are matched more loosely.
    QTest::newRow("other case") << "osdpcontroller" << int(Tarn::UnknownControllerType);
    QTest::newRow("unknown") << "Orvo6" << int(Tarn::UnknownControllerType);
    QTest::newRow("empty") << QString() << int(Tarn::UnknownControllerType);
}

// Known names must survive the round trip: "ORVO5" gives Orvo5ControllerType, which gives "ORVO5"
// again. The unknown type has an empty name, so its rows can't be compared with their input.
void TestTarnEnums::controllerTypeNameToType()
{
    QFETCH(QString, name);
    QFETCH(int, type);
    QCOMPARE(int(Tarn::controllerTypeNameToType(name)), type);
    // Logs name a known type by the name it is configured with.
    if (type != Tarn::UnknownControllerType)
        QCOMPARE(Tarn::controllerTypeName(Tarn::ControllerType(type)), name);
    else
        QVERIFY(Tarn::controllerTypeName(Tarn::ControllerType(type)).isEmpty());
}

// The rows vary case, separator and outer spaces: "Em-Marine", "EM MARINE" and "em" are one type,
// and " HID " is found despite its spaces. Text that matches nothing, down to a lone bracket,
// gives the default type.
void TestTarnEnums::cardNameToType_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("type");
    QTest::newRow("Em-Marine") << "Em-Marine" << int(Tarn::EmMarineCardType);
    QTest::newRow("EM MARINE") << "EM MARINE" << int(Tarn::EmMarineCardType);
    QTest::newRow("EM") << "em" << int(Tarn::EmMarineCardType);
    QTest::newRow("Mifare") << "Mifare" << int(Tarn::MifareCardType);
    QTest::newRow("Mifare Classic") << "Mifare-Classic" << int(Tarn::MifareCardType);
    QTest::newRow("HID") << " HID " << int(Tarn::HidCardType);
    QTest::newRow("unknown") << "Wiegand" << int(Tarn::DefaultCardType);
    QTest::newRow("empty") << QString() << int(Tarn::DefaultCardType);
    QTest::newRow("bracket only") << "[" << int(Tarn::DefaultCardType);
}

// Checked in one direction only, because several spellings lead to one type and the input can't be
// recovered from it.
void TestTarnEnums::cardNameToType()
{
    QFETCH(QString, name);
    QFETCH(int, type);
    QCOMPARE(int(Tarn::cardNameToType(name)), type);
}

void TestTarnEnums::displayNames_data()
{
    QTest::addColumn<QString>("enumName");
    QTest::addColumn<QList<int>>("values");
    // 3 is left out because it has no key, as the unkeyed list for device types above requires.
    QTest::newRow("device types") << "DeviceType" << QList<int>{0, 1, 2, 4, 5, 6, 7, 8, 9, 10, 11};
    QTest::newRow("template types") << "TemplateType" << QList<int>{0, 1, 2, 3};
}

// Every known value has its own non-empty name; a value without a key reads as its number.
void TestTarnEnums::displayNames()
{
    QFETCH(QString, enumName);
    QFETCH(QList<int>, values);
    // Any enumName other than "DeviceType" goes to the template type function, so a row for a
    // third enumeration needs its own branch here.
    auto name = [&enumName](int value) {
        return enumName == QLatin1String("DeviceType")
                   ? Tarn::deviceTypeName(Tarn::DeviceType(value))
                   : Tarn::templateTypeToName(Tarn::TemplateType(value));
    };
    QSet<QString> names;
    for (int value : values) {
        const QString text = name(value);
        QVERIFY(!text.isEmpty());
        // A name equal to the number means the fallback was used: device type 7 must not read "7".
        QVERIFY2(text != QString::number(value), qPrintable(text));
        names.insert(text);
    }
    // The set drops duplicates, so two values sharing a name make it smaller than the list.
    QCOMPARE(names.size(), values.size());
    QCOMPARE(name(77), QStringLiteral("77"));
}

// 0 has a name of its own, "unknown", while 9 has no key and falls back to its number as text.
void TestTarnEnums::identityTypeName_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("name");
    QTest::newRow("card") << 1 << "card";
    QTest::newRow("fingerprint") << 2 << "fingerprint";
    QTest::newRow("unknown") << 0 << "unknown";
    QTest::newRow("no key") << 9 << "9";
}

void TestTarnEnums::identityTypeName()
{
    QFETCH(int, type);
    QFETCH(QString, name);
    QCOMPARE(Tarn::identityTypeName(Tarn::IdentityType(type)), name);
}

TARN_TEST_GUILESS_MAIN(TestTarnEnums)
#include "tst_tarnenums.moc"
