// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include <tarncore/tarnauthjournal.h>
#include <tarncore/tarncamera.h>
#include <tarncore/tarncard.h>
#include <tarncore/tarncheckpoint.h>
#include <tarncore/tarncheckpointdevice.h>
#include <tarncore/tarncheckpointjournal.h>
#include <tarncore/tarncheckpointjournaleventtype.h>
#include <tarncore/tarncheckpointtype.h>
#include <tarncore/tarnclientpermissions.h>
#include <tarncore/tarnclientroles.h>
#include <tarncore/tarnclientskudgroups.h>
#include <tarncore/tarncontrollers.h>
#include <tarncore/tarndevices.h>
#include <tarncore/tarndevicetype.h>
#include <tarncore/tarnfinger.h>
#include <tarncore/tarnrowvalues.h>
#include <tarncore/tarnschedule.h>
#include <tarncore/tarnscheduledetail.h>
#include <tarncore/tarnskudgroups.h>
#include <tarncore/tarnskudroles.h>
#include <tarncore/tarnskudrules.h>
#include <tarncore/tarnskudservices.h>
#include <tarncore/tarntemporarycards.h>
#include <tarncore/tarnzones.h>

#include <krcore/dbstructcollection.h>
#include <krcore/kodbstruct.h>

#include <support/testclasses.h>

#include <QJsonDocument>
#include <QtTest>

#include <functional>

using Factory = std::function<std::shared_ptr<TarnAbstractDataObject>(const QVariantHash &)>;
// Lets a factory be stored in a test data column and fetched again with QFETCH.
Q_DECLARE_METATYPE(Factory)

template <class T> static Factory factory()
{
    // Hides the record class behind the common base pointer, so that one table of entities can
    // drive the same test for each class.
    return [](const QVariantHash &row) -> std::shared_ptr<TarnAbstractDataObject> {
        return T::fromRow(row);
    };
}

// Sample values of one column, as PostgreSQL gives them (native) or as SQLite does (text).
static QVariant sampleValue(const QString &entity, const QString &column,
                            const kr::ObjectField &field, bool textForm)
{
    // Drops a length such as the one in "character varying(36)", which leaves "character varying"
    // to compare.
    const QString type = field.dataType().section(QLatin1Char('('), 0, 0).trimmed();
    // Derived from the entity and column names, so both forms of a row carry the same id while two
    // columns of one row differ. A value written to the wrong column is then noticed.
    const QUuid uuid = QUuid::createUuidV5(QUuid(), entity + column);
    // The result lies between 1 and 1000. It is never zero, so a lost number cannot pass for a
    // real one, and it fits a smallint.
    const int number = int(qHash(column) % 1000) + 1;
    if (column == QLatin1String("obj_name"))
        return entity;
    // An array column has the data type "uuid" too, so this test must stand before the one for a
    // single uuid.
    if (type == QLatin1String("uuid") && field.isArray()) {
        const QUuid second = QUuid::createUuidV5(uuid, column);
        // The text form is PostgreSQL's array notation, with the elements in braces and separated
        // by a comma.
        if (textForm)
            return QStringLiteral("{%1,%2}").arg(uuid.toString(QUuid::WithoutBraces),
                                                 second.toString(QUuid::WithoutBraces));
        return QVariantList{uuid, second};
    }
    if (type == QLatin1String("uuid"))
        return textForm ? QVariant(uuid.toString(QUuid::WithoutBraces)) : QVariant(uuid);
    if (type == QLatin1String("integer") || type == QLatin1String("smallint"))
        return textForm ? QVariant(QString::number(number)) : QVariant(number);
    // Shifting by 33 bits puts even the smallest value, 1, at 8589934592. Cut down to 32 bits each
    // of these numbers would become 0, so a record that stores an int fails the comparison.
    if (type == QLatin1String("bigint"))
        return textForm ? QVariant(QString::number(qint64(number) << 33))
                        : QVariant(qint64(number) << 33);
    // SQLite has no boolean type of its own, so the flag arrives as the number 1.
    if (type == QLatin1String("boolean"))
        return textForm ? QVariant(1) : QVariant(true);
    if (type == QLatin1String("date"))
        return textForm ? QVariant(QStringLiteral("2026-03-04")) : QVariant(QDate(2026, 3, 4));
    // Has to precede the test for "time", since a timestamp type begins with the same four
    // letters.
    if (type.startsWith(QLatin1String("timestamp"))) {
        return textForm ? QVariant(QStringLiteral("2026-03-04 05:06:07.089"))
                        : QVariant(QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7, 89)));
    }
    if (type.startsWith(QLatin1String("time")))
        return textForm ? QVariant(QStringLiteral("05:06:07.089")) : QVariant(QTime(5, 6, 7, 89));
    // The Cyrillic letter checks that the encoding survives. The blanks in the text form do no
    // harm, because typedValue() compares parsed objects.
    if (type == QLatin1String("jsonb") || type == QLatin1String("json")) {
        return textForm
                   ? QVariant(QStringLiteral("{\"k\": 1, \"s\": \"т\"}"))
                   : QVariant(QVariantMap{{QStringLiteral("k"), 1}, {QStringLiteral("s"), "т"}});
    }
    // The text form spells the two bytes in hexadecimal after \x. The native form states its
    // length of 2 explicitly.
    if (type == QLatin1String("bytea"))
        return textForm ? QVariant(QStringLiteral("\\x01ff")) : QVariant(QByteArray("\x01\xff", 2));
    // Other types are treated as text. The column name makes the value distinct, and the last
    // letter is outside ASCII.
    return QStringLiteral("%1 %2 Ё").arg(column).arg(number);
}

static QVariantHash sampleRow(const kr::KoDbStruct *entity, bool textForm)
{
    QVariantHash row;
    // rowRoundTrip() makes the same call for its list of expected columns, so input and
    // expectation cover the same set.
    const QStringList columns = entity->sortedFieldNames(true);
    for (const QString &column : columns)
        row.insert(column,
                   sampleValue(entity->entityName(), column, entity->field(column), textForm));
    return row;
}

// The value of a column in the record's own type, so that forms can be compared.
static QVariant typedValue(const QVariantHash &row, const QString &column,
                           const kr::ObjectField &field)
{
    using namespace TarnRowValues;
    // Has to reduce the type as sampleValue() does, or the two would take different branches for
    // one column.
    const QString type = field.dataType().section(QLatin1Char('('), 0, 0).trimmed();
    // Arrays are compared as sets, so the order of their elements does not matter.
    if (field.isArray())
        return QVariant::fromValue(uuidSet(row, column));
    if (type == QLatin1String("uuid"))
        return uuid(row, column);
    // The three integer types are read as bigint, which makes the text "12" and the number 12
    // equal.
    if (type == QLatin1String("integer") || type == QLatin1String("smallint") ||
        type == QLatin1String("bigint"))
        return bigint(row, column);
    if (type == QLatin1String("boolean"))
        return boolean(row, column);
    if (type == QLatin1String("date"))
        return date(row, column);
    if (type.startsWith(QLatin1String("timestamp")))
        return dateTime(row, column);
    if (type.startsWith(QLatin1String("time")))
        return time(row, column);
    // Compared as parsed objects, so spacing and the order of keys in the text are irrelevant.
    if (type.startsWith(QLatin1String("json")))
        return jsonObject(row, column);
    if (type == QLatin1String("bytea"))
        return bytes(row, column);
    return text(row, column);
}

// Tests the record classes without a database. The first tests take their columns from the data
// model: sampleRow() invents a row, a factory turns it into a record, toVariantHash() writes it
// back, and typedValue() brings both sides to one type for comparison. The remaining tests build
// single records by hand to check unreadable input, calculated fields, dates, use from two threads
// and camera addresses.
class TestTarnRecords : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void rowRoundTrip_data();
    void rowRoundTrip();
    void nullRow_data();
    void nullRow();
    void wrongTypedValues_data();
    void wrongTypedValues();
    void fromRowNeedsAnId_data();
    void fromRowNeedsAnId();
    void codifierIsKeyedByNumber();
    void journalCalculatedFields_data();
    void journalCalculatedFields();
    void cameraRect_data();
    void cameraRect();
    void clientActualAndRoleDates_data();
    void clientActualAndRoleDates();
    void sharedRecordChangedWhileRead();
    void archiveUrl_data();
    void archiveUrl();
    void fillByIdWithoutConnection();
};

static void addEntities()
{
    // Shared by rowRoundTrip() and nullRow(), so one added line here puts a record class through
    // both tests.
    QTest::addColumn<QString>("entity");
    QTest::addColumn<Factory>("make");
    QTest::newRow("device_type") << "device_type" << factory<TarnDeviceType>();
    QTest::newRow("check_point_type") << "check_point_type" << factory<TarnCheckPointType>();
    QTest::newRow("check_point_journal_event_type")
        << "check_point_journal_event_type" << factory<TarnCheckPointJournalEventType>();
    QTest::newRow("zones") << "zones" << factory<TarnZones>();
    QTest::newRow("cameras") << "cameras" << factory<TarnCamera>();
    QTest::newRow("schedule") << "schedule" << factory<TarnSchedule>();
    QTest::newRow("schedule_detail") << "schedule_detail" << factory<TarnScheduleDetail>();
    QTest::newRow("skud_roles") << "skud_roles" << factory<TarnSkudRoles>();
    QTest::newRow("skud_groups") << "skud_groups" << factory<TarnSkudGroups>();
    QTest::newRow("skud_rules") << "skud_rules" << factory<TarnSkudRules>();
    QTest::newRow("client_skud_groups") << "client_skud_groups" << factory<TarnClientSkudGroups>();
    QTest::newRow("client_roles") << "client_roles" << factory<TarnClientRoles>();
    QTest::newRow("temporary_cards") << "temporary_cards" << factory<TarnTemporaryCards>();
    QTest::newRow("controllers") << "controllers" << factory<TarnControllers>();
    QTest::newRow("devices") << "devices" << factory<TarnDevices>();
    QTest::newRow("check_point") << "check_point" << factory<TarnCheckPoint>();
    QTest::newRow("check_point_device") << "check_point_device" << factory<TarnCheckPointDevice>();
    // The class and entity names need not agree, which is why the entity is given as text beside
    // the factory.
    QTest::newRow("template") << "template" << factory<TarnFinger>();
    QTest::newRow("cards") << "cards" << factory<TarnCard>();
    QTest::newRow("auth_journal") << "auth_journal" << factory<TarnAuthJournal>();
    QTest::newRow("client_permissions") << "client_permissions" << factory<TarnClientPermissions>();
    QTest::newRow("check_point_journal")
        << "check_point_journal" << factory<TarnCheckPointJournal>();
    QTest::newRow("skud_services") << "skud_services" << factory<TarnSkudServices>();
}

void TestTarnRecords::rowRoundTrip_data()
{
    addEntities();
}

// Every column of the model comes back with its value, whichever form the row came in.
void TestTarnRecords::rowRoundTrip()
{
    QFETCH(QString, entity);
    QFETCH(Factory, make);
    const kr::KoDbStruct *structure = kr::DbStructCollection::init(entity);
    QVERIFY2(structure, qPrintable(kr::DbStructCollection::lastError()));

    // First the native values, then the text form, each with a new record.
    for (bool textForm : {false, true}) {
        const QVariantHash input = sampleRow(structure, textForm);
        const auto record = make(input);
        QVERIFY(record);
        QCOMPARE(record->entityName(), entity);
        const QVariantHash output = record->toVariantHash();
        QStringList expectedColumns = structure->sortedFieldNames(true);
        QStringList outputColumns = output.keys();
        expectedColumns.sort();
        outputColumns.sort();
        // Comparing the sorted lists in full finds a column the record forgets as well as one that
        // the model does not have.
        QCOMPARE(outputColumns, expectedColumns);
        for (const QString &column : std::as_const(expectedColumns)) {
            const kr::ObjectField field = structure->field(column);
            // Both sides pass through typedValue(), because the input may be text while the record
            // returns the native type. The column name in the message shows which value went
            // wrong.
            QVERIFY2(typedValue(output, column, field) == typedValue(input, column, field),
                     qPrintable(column));
            // A second pass gives the same row.
            QVERIFY2(make(output)->toVariantHash().value(column) == output.value(column),
                     qPrintable(column));
        }
    }
}

void TestTarnRecords::nullRow_data()
{
    addEntities();
}

// A row with nothing but its id: empty values, written back as NULL (flags as false).
void TestTarnRecords::nullRow()
{
    QFETCH(QString, entity);
    QFETCH(Factory, make);
    const kr::KoDbStruct *structure = kr::DbStructCollection::init(entity);
    QVERIFY(structure);
    // The columns are present with null values, which is a different case from a row that lacks
    // them.
    QVariantHash input;
    const QStringList columns = structure->sortedFieldNames(true);
    for (const QString &column : columns)
        input.insert(column, QVariant());
    const QUuid id = QUuid::createUuid();
    // Codifiers, such as device types, are keyed by a number and the other records by a uuid; the
    // model's type for the id column tells which is at hand.
    const bool isCodifier =
        structure->field(QStringLiteral("id")).dataType() != QLatin1String("uuid");
    // The one value that cannot be left null: without a usable id the factory returns no record,
    // and the call below needs one.
    input.insert(QStringLiteral("id"), isCodifier ? QVariant(7) : QVariant(id));

    const QVariantHash output = make(input)->toVariantHash();
    for (const QString &column : columns) {
        const QVariant value = output.value(column);
        const QString type = structure->field(column).dataType();
        // These two are not expected to be empty. The id is checked after the loop.
        if (column == QLatin1String("id") || column == QLatin1String("obj_name"))
            continue;
        // A flag has no empty state in the record, so NULL comes back as false. Integers may come
        // back as NULL or 0.
        if (type == QLatin1String("boolean"))
            QVERIFY2(value == QVariant(false), qPrintable(column));
        else if (type == QLatin1String("integer") || type == QLatin1String("bigint") ||
                 type == QLatin1String("smallint"))
            QVERIFY2(value.isNull() || value.toLongLong() == 0, qPrintable(column));
        else
            QVERIFY2(value.isNull(), qPrintable(column));
    }
    // A codifier's id goes in as an int and comes out as a qint64.
    QCOMPARE(output.value(QStringLiteral("id")), isCodifier ? QVariant(qint64(7)) : QVariant(id));
}

void TestTarnRecords::wrongTypedValues_data()
{
    QTest::addColumn<QString>("column");
    QTest::addColumn<QVariant>("given");
    // An invalid variant in this column means that an empty value is expected; wrongTypedValues()
    // tests for it first.
    QTest::addColumn<QVariant>("expected");
    const QUuid a = QUuid::createUuidV5(QUuid(), QStringLiteral("a"));
    const QString aText = a.toString(QUuid::WithoutBraces);
    QTest::newRow("bigint from text") << "card_uid" << QVariant("12") << QVariant(qint64(12));
    // Letters give 0 here, without an error being reported.
    QTest::newRow("bigint from letters") << "card_uid" << QVariant("abc") << QVariant(qint64(0));
    QTest::newRow("bigint from real") << "card_uid" << QVariant(12.0) << QVariant(qint64(12));
    // 99999999999 is above 2147483647, the largest 32-bit int. The value must be dropped as a
    // whole, not cut to its lower bits.
    QTest::newRow("int out of range") << "card_type_id" << QVariant("99999999999") << QVariant();
    QTest::newRow("uuid from junk") << "client_id" << QVariant("not-a-uuid") << QVariant();
    QTest::newRow("uuid from number") << "client_id" << QVariant(42) << QVariant();
    // QUuid::toString() adds braces by default, so this form has to be understood beside the bare
    // one.
    QTest::newRow("uuid with braces") << "client_id" << QVariant(a.toString()) << QVariant(a);
    QTest::newRow("date out of range") << "card_date_begin" << QVariant("2026-13-45") << QVariant();
    QTest::newRow("date from date-time")
        << "card_date_begin" << QVariant(QDateTime(QDate(2026, 1, 2), QTime(23, 59)))
        << QVariant(QDate(2026, 1, 2));
    // The digits could be read as 2 January 2026, but a number is not accepted as a date.
    QTest::newRow("date from a number") << "card_date_begin" << QVariant(20260102) << QVariant();
    QTest::newRow("flag t") << "is_card_printed" << QVariant("t") << QVariant(true);
    QTest::newRow("flag no") << "is_card_printed" << QVariant("no") << QVariant(false);
    // A number other than 0 and 1 still counts as a set flag, while the unknown word below counts
    // as not set.
    QTest::newRow("flag 2") << "is_card_printed" << QVariant(2) << QVariant(true);
    QTest::newRow("flag junk") << "is_card_printed" << QVariant("maybe") << QVariant(false);
    QTest::newRow("json junk") << "addition_data" << QVariant("not json") << QVariant();
    // This is valid JSON, but the column holds an object, so an array is treated like unreadable
    // text.
    QTest::newRow("json array") << "addition_data" << QVariant("[1,2]") << QVariant();
    // A map is written back as compact JSON text, hence the string without blanks.
    QTest::newRow("json map") << "addition_data" << QVariant(QVariantMap{{"k", 1}})
                              << QVariant(QStringLiteral("{\"k\":1}"));
    QTest::newRow("date-time ISO") << "event_date" << QVariant("2026-03-04T05:06:07")
                                   << QVariant(QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7)));
    // A date without a time becomes the start of that day.
    QTest::newRow("date-time date only")
        << "event_date" << QVariant("2026-03-04") << QVariant(QDate(2026, 3, 4).startOfDay());
    QTest::newRow("date-time junk") << "event_date" << QVariant("yesterday") << QVariant();
    // Only the unreadable element is lost; the good one beside it is kept.
    QTest::newRow("uuid array with junk")
        << "groups_id" << QVariant("{" + aText + ",nope}") << QVariant(QVariantList{a});
    QTest::newRow("uuid array as JSON")
        << "groups_id" << QVariant("[\"" + aText + "\"]") << QVariant(QVariantList{a});
    QTest::newRow("uuid array as string list")
        << "groups_id" << QVariant(QStringList{aText}) << QVariant(QVariantList{a});
    QTest::newRow("uuid array empty") << "groups_id" << QVariant("{}") << QVariant();
    // A single uuid where an array belongs is taken as a list of one.
    QTest::newRow("uuid array scalar") << "groups_id" << QVariant(a) << QVariant(QVariantList{a});
}

// Unreadable values give empty ones and never a wrong value.
void TestTarnRecords::wrongTypedValues()
{
    QFETCH(QString, column);
    QFETCH(QVariant, given);
    QFETCH(QVariant, expected);
    // The row holds the id and the tested column alone, so nothing else can influence the result.
    const QVariantHash row{{QStringLiteral("id"), QUuid::createUuid()}, {column, given}};
    std::shared_ptr<TarnAbstractDataObject> record;
    // Picks a record class that has the column. is_card_printed and client_id do not begin with
    // "card" and are therefore named, and addition_data and event_date go to the journal.
    if (column.startsWith(QLatin1String("card")) || column == QLatin1String("client_id") ||
        column == QLatin1String("is_card_printed"))
        record = TarnCard::fromRow(row);
    else if (column == QLatin1String("groups_id"))
        record = TarnClientPermissions::fromRow(row);
    else
        record = TarnCheckPointJournal::fromRow(row);
    const QVariant value = record->toVariantHash().value(column);
    // Integer columns may give 0 instead of NULL for an empty value, as in nullRow(), so both are
    // accepted.
    if (!expected.isValid()) {
        QVERIFY2(value.isNull() || value == QVariant(0) || value == QVariant(qint64(0)),
                 qPrintable(value.toString()));
        return;
    }
    // Both sides are read with uuidList(), so the test does not depend on the form in which the
    // record writes its array.
    if (expected.typeId() == QMetaType::QVariantList) {
        QCOMPARE(TarnRowValues::uuidList({{column, value}}, column),
                 TarnRowValues::uuidList({{column, expected}}, column));
        return;
    }
    QCOMPARE(value, expected);
}

void TestTarnRecords::fromRowNeedsAnId_data()
{
    QTest::addColumn<QVariant>("id");
    QTest::addColumn<bool>("made");
    QTest::newRow("missing") << QVariant() << false;
    QTest::newRow("junk") << QVariant("x") << false;
    QTest::newRow("number") << QVariant(5) << false;
    // A null uuid is a valid QUuid object but identifies nothing, so it is refused like a missing
    // id.
    QTest::newRow("null uuid") << QVariant(QUuid()) << false;
    QTest::newRow("text") << QVariant(QUuid::createUuid().toString(QUuid::WithoutBraces)) << true;
    QTest::newRow("uuid") << QVariant(QUuid::createUuid()) << true;
}

void TestTarnRecords::fromRowNeedsAnId()
{
    QFETCH(QVariant, id);
    QFETCH(bool, made);
    // The row has some content in each case, so a refusal can only be due to the id.
    QVariantHash row{{QStringLiteral("card_uid"), 5}};
    // For the "missing" case the key is left out altogether instead of being inserted with an
    // invalid value.
    if (id.isValid())
        row.insert(QStringLiteral("id"), id);
    QCOMPARE(bool(TarnCard::fromRow(row)), made);
}

void TestTarnRecords::codifierIsKeyedByNumber()
{
    // A codifier's id may arrive as text, but it has to be a number: "abc" gives no record and "2"
    // gives id 2.
    QVERIFY(!TarnDeviceType::fromRow({{QStringLiteral("id"), QStringLiteral("abc")}}));
    const auto type = TarnDeviceType::fromRow({{QStringLiteral("id"), QStringLiteral("2")},
                                               {QStringLiteral("name"), QStringLiteral("Палец")},
                                               {QStringLiteral("identity_type_id"), 2}});
    QVERIFY(type);
    QCOMPARE(type->id(), qint64(2));
    QCOMPARE(type->name(), QStringLiteral("Палец"));
    QCOMPARE(type->identityTypeId(), Tarn::FingerprintIdentity);
}

void TestTarnRecords::journalCalculatedFields_data()
{
    QTest::addColumn<int>("eventType");
    QTest::addColumn<int>("direction");
    QTest::addColumn<bool>("withCheckPoint");
    QTest::addColumn<bool>("confirmed");
    QTest::newRow("passed, entrance") << 4 << 1 << true << true;
    QTest::newRow("passed, exit") << 4 << 2 << true << true;
    QTest::newRow("waiting for the pass sensor") << 10 << 1 << true << false;
    QTest::newRow("guest group entered") << 19 << 1 << true << true;
    QTest::newRow("guest group left") << 20 << 2 << true << true;
    QTest::newRow("exit by button") << 23 << 2 << true << true;
    QTest::newRow("operator opened and passed") << 27 << 1 << true << true;
    QTest::newRow("not made") << 3 << 1 << true << false;
    QTest::newRow("denied") << 2 << 1 << true << false;
    // Direction 0 stands for a missing device here: the test then passes a null pointer, and the
    // journal's direction has to be 0 too. The event is still confirmed, as that follows from its
    // type.
    QTest::newRow("no check point, no device") << 4 << 0 << false << true;
}

void TestTarnRecords::journalCalculatedFields()
{
    QFETCH(int, eventType);
    QFETCH(int, direction);
    QFETCH(bool, withCheckPoint);
    QFETCH(bool, confirmed);
    const QUuid building = QUuid::createUuid();
    const QUuid zone = QUuid::createUuid();
    const QUuid outside = QUuid::createUuid();
    TarnCheckPoint checkPoint(QUuid::createUuid());
    checkPoint.setBuildingId(building);
    checkPoint.setZoneId(zone);
    checkPoint.setEnterZoneId(outside);
    TarnCheckPointDevice device(QUuid::createUuid());
    device.setDeviceDirectionId(Tarn::DirectionType(direction));

    TarnCheckPointJournal journal(QUuid::createUuid());
    const QDateTime event(QDate(2026, 5, 6), QTime(7, 8, 9, 10));
    journal.setEventDate(event);
    journal.setCheckPointEventTypeId(Tarn::CheckPointEventType(eventType));
    // Starts from the opposite of the expected value, so the check passes only if the calculation
    // really sets the flag.
    journal.setIsConfirmed(!confirmed);
    // Without a check point the zone must keep this earlier value; with one it is overwritten.
    const QUuid earlierZone = QUuid::createUuid();
    journal.setZoneId(earlierZone);
    // This overload takes the records directly, so no cache has to be filled. Either pointer may
    // be null.
    journal.fillCalculatedField(direction ? &device : nullptr,
                                withCheckPoint ? &checkPoint : nullptr);

    QCOMPARE(journal.isConfirmed(), confirmed);
    QCOMPARE(journal.eventDateOnly(), event.date());
    QCOMPARE(journal.eventTimeOnly(), event.time());
    QCOMPARE(int(journal.directionId()), direction);
    QCOMPARE(journal.zoneId(), withCheckPoint ? zone : earlierZone);
    // Unlike the zone, this field had no earlier value, so without a check point it is expected to
    // be null.
    QCOMPARE(journal.enterZoneId(), withCheckPoint ? outside : QUuid());
    QCOMPARE(journal.buildingId(), withCheckPoint ? building : QUuid());
    // Set for an entrance only. On an exit the enter building stays null, although buildingId() is
    // filled from the same check point.
    QCOMPARE(journal.enterBuildingId(), direction == 1 ? building : QUuid());
    const QVariantHash row = journal.toVariantHash();
    QCOMPARE(row.value(QStringLiteral("is_confirmed")).toBool(), confirmed);
    QCOMPARE(row.value(QStringLiteral("check_point_event_type_id")).toInt(), eventType);
}

void TestTarnRecords::cameraRect_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QRect>("rect");
    QTest::newRow("commas") << "10,20,300,400" << QRect(10, 20, 300, 400);
    // Commas, semicolons and blanks may be mixed, and a blank followed by a comma counts as one
    // separator: " 10; 20 300 ,400 " still gives four numbers.
    QTest::newRow("blanks and semicolons") << " 10; 20 300 ,400 " << QRect(10, 20, 300, 400);
    // Fewer than four numbers give a null rectangle instead of one with a guessed height.
    QTest::newRow("three numbers") << "10,20,300" << QRect();
    QTest::newRow("letters") << "a,b,c,d" << QRect();
    QTest::newRow("empty") << QString() << QRect();
}

void TestTarnRecords::cameraRect()
{
    QFETCH(QString, text);
    QFETCH(QRect, rect);
    const auto checkPoint = TarnCheckPoint::fromRow(
        {{QStringLiteral("id"), QUuid::createUuid()}, {QStringLiteral("enter_camera_rect"), text}});
    QCOMPARE(checkPoint->enterCameraRect(), rect);
    // The row has no column for the exit camera, so its rectangle has to stay null whatever the
    // entrance holds.
    QCOMPARE(checkPoint->exitCameraRect(), QRect());
}

void TestTarnRecords::clientActualAndRoleDates_data()
{
    QTest::addColumn<QDate>("begin");
    QTest::addColumn<QDate>("end");
    QTest::addColumn<QDate>("day");
    QTest::addColumn<bool>("roleActual");
    QTest::addColumn<bool>("clientActual");
    const QDate d(2026, 6, 15);
    QTest::newRow("open") << QDate() << QDate() << d << true << true;
    // Both ends count: a role that began three days ago and ends today is still in force today.
    QTest::newRow("last day") << d.addDays(-3) << d << d << true << true;
    QTest::newRow("day after the end") << QDate() << d.addDays(-1) << d << false << false;
    QTest::newRow("first day") << d << QDate() << d << true << true;
    // The one row where the answers differ. The role has not begun yet, while the client is given
    // no begin date and so counts as actual.
    QTest::newRow("before the beginning") << d.addDays(1) << QDate() << d << false << true;
}

void TestTarnRecords::clientActualAndRoleDates()
{
    QFETCH(QDate, begin);
    QFETCH(QDate, end);
    QFETCH(QDate, day);
    QFETCH(bool, roleActual);
    QFETCH(bool, clientActual);
    TarnClientRoles role;
    role.setDateBeginRole(begin);
    role.setDateEndRole(end);
    QCOMPARE(role.isActualOn(day), roleActual);
    TarnClientPermissions client(QUuid::createUuid());
    // Only the end date is passed on, since the client's answer is tested against that alone.
    client.setDateEnd(end);
    QCOMPARE(client.isClientActual(day), clientActual);
    // The JSON summary has to agree with isClientActual() for the same day.
    QCOMPARE(client.clientPermissionJsonInfo(day).value(QStringLiteral("is_actual")).toBool(),
             clientActual);
}

// A record shared with readers is written from another thread (a card closed by an API
// call): readers see old or new values, never a torn one (the sanitizer checks the rest).
void TestTarnRecords::sharedRecordChangedWhileRead()
{
    const auto card = TarnCard::fromRow({{QStringLiteral("id"), QUuid::createUuid()}});
    // Read and written by different threads, so it has to be atomic.
    std::atomic<bool> done{false};
    QThread *writer = QThread::create([&card, &done] {
        // Even steps write 1 January and a null id, odd steps 2 January and a new id. The reader
        // therefore knows the only two dates it may meet.
        for (int i = 0; i < 2000; ++i) {
            card->setCardDateEnd(QDate(2026, 1, 1).addDays(i % 2));
            card->setCardEraserId(i % 2 ? QUuid::createUuid() : QUuid());
            card->setDateTimeMod(QDateTime::currentDateTime());
        }
        done = true;
    });
    writer->start();
    while (!done) {
        const QDate end = card->cardDateEnd();
        // Until the writer's first step the card has no end date, so an invalid one is allowed as
        // well.
        QVERIFY(!end.isValid() || end == QDate(2026, 1, 1) || end == QDate(2026, 1, 2));
        // The results are not used. The calls make the reader touch the record's fields while the
        // writer is changing them.
        card->toVariantHash();
        card->isActive(QDate(2026, 1, 1));
    }
    // The lambda refers to locals of this function, and a QThread must not be deleted while it
    // runs, so the writer has to end first.
    QVERIFY(writer->wait(5000));
    delete writer;
}

void TestTarnRecords::archiveUrl_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QDateTime>("time");
    QTest::addColumn<QString>("url");
    const QDateTime time(QDate(2026, 3, 4), QTime(5, 6, 7, 89));
    // The blank in the camera code "cam 1" becomes %20, and the time is written in ISO form with
    // milliseconds.
    QTest::newRow("archive frame") << "https://archive.local:8443/frame" << time
                                   << "https://archive.local:8443/frame?channel=cam%201&time="
                                      "2026-03-04T05:06:07.089";
    // An invalid time asks for the live picture, so the address has no time parameter.
    QTest::newRow("live frame") << "http://archive.local/frame" << QDateTime()
                                << "http://archive.local/frame?channel=cam%201";
    // The address may already have a query; its parameters stay in front and the channel is added
    // after them.
    QTest::newRow("keeps its own query") << "http://archive.local/frame?key=1" << QDateTime()
                                         << "http://archive.local/frame?key=1&channel=cam%201";
    // This row and the next two expect an empty address, since the folder is not an http or https
    // one.
    QTest::newRow("a folder, not an address") << "/var/images" << time << QString();
    QTest::newRow("other scheme") << "file:///var/images" << time << QString();
    QTest::newRow("empty") << QString() << time << QString();
}

void TestTarnRecords::archiveUrl()
{
    QFETCH(QString, folder);
    QFETCH(QDateTime, time);
    QFETCH(QString, url);
    TarnCamera camera(QUuid::createUuid());
    camera.setImageFolder(folder);
    camera.setCameraCode(QStringLiteral("cam 1"));
    // The fully encoded form is compared, so the escaped blank shows up as %20 in the expected
    // text.
    QCOMPARE(camera.makeArchiveUrl(time).toString(QUrl::FullyEncoded), url);
}

void TestTarnRecords::fillByIdWithoutConnection()
{
    TarnCamera camera(QUuid::createUuid());
    camera.setName(QStringLiteral("Вход"));
    // No connection of this name exists, so the call has to report failure instead of filling in
    // blanks.
    QVERIFY(!camera.fillById(QUuid::createUuid(), QStringLiteral("no such connection")));
    // Both arguments are empty here: a null id together with an empty connection name.
    QVERIFY(!camera.fillById(QUuid(), QString()));
    // A failed fill must leave the record as it was, so the name set before the two calls is still
    // there.
    QCOMPARE(camera.name(), QStringLiteral("Вход"));
}

TARN_TEST_GUILESS_MAIN(TestTarnRecords)
#include "tst_tarnrecords.moc"
