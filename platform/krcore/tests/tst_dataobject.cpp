// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include <krcore/dataobject.h>
#include <krcore/datarecord.h>
#include <krcore/dbstructcollection.h>

#include <support/testclasses.h>
#include <support/testpaths.h>

#include <QTest>
#include <QUuid>

// Checks kr::DataObject and kr::DataRecord in memory, without a connection. initTestCase() points
// the shared model collection at the fixture file and reloads it. The object cases depend on that,
// because a DataObject finds its entity there by name and takes the identifier field, the search
// fields and the types for casting from it.
class tst_DataObject : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void takesIdentifierFromEntity();
    void castsValuesToFieldTypes();
    void tracksChangedFields();
    void recordAnswersByPositionAndName();
};

void tst_DataObject::initTestCase()
{
    kr::DbStructCollection::setModelFile(
        TestSupport::sourcePath("platform/krcore/tests/data/fixturemodel.json"));
    kr::DbStructCollection::reset();
}

void tst_DataObject::takesIdentifierFromEntity()
{
    kr::DataObject client(QStringLiteral("client"));
    QVERIFY(client.entity());
    QCOMPARE(client.idField(), QStringLiteral("id"));
    const QUuid id = QUuid::createUuid();
    client.setIdValue(QVariant::fromValue(id));
    QCOMPARE(client.fieldData(QStringLiteral("id")).toUuid(), id);
    QCOMPARE(client.searchExchangeFieldList(), (QStringList{"surname", "birthdate"}));

    // A name missing from the model still gives a usable object: no entity, "id" as identifier
    // field and an empty search list.
    kr::DataObject unknown(QStringLiteral("nothing"));
    QVERIFY(!unknown.entity());
    QCOMPARE(unknown.idField(), QStringLiteral("id"));
    QVERIFY(unknown.searchExchangeFieldList().isEmpty());
}

void tst_DataObject::castsValuesToFieldTypes()
{
    kr::DataObject client(QStringLiteral("client"));
    // The last argument asks for a cast to the field's type, so the text "t" is stored as the
    // boolean true.
    client.setFieldData(QStringLiteral("is_blocked"), QStringLiteral("t"), true, true);
    QCOMPARE(client.fieldData(QStringLiteral("is_blocked")), QVariant(true));
    const QUuid zone = QUuid::createUuid();
    // zone_ids is an array of links to building, whose key is a uuid. The text {uuid} therefore
    // becomes a list with one QUuid.
    client.setFieldData(QStringLiteral("zone_ids"),
                        QStringLiteral("{%1}").arg(zone.toString(QUuid::WithoutBraces)), true,
                        true);
    QCOMPARE(client.fieldData(QStringLiteral("zone_ids")).toList(),
             QVariantList{QVariant::fromValue(zone)});
    // Without the cast the value stays as given.
    client.setFieldData(QStringLiteral("is_blocked"), QStringLiteral("t"), true, false);
    QCOMPARE(client.fieldData(QStringLiteral("is_blocked")), QVariant(QStringLiteral("t")));
}

void tst_DataObject::tracksChangedFields()
{
    kr::DataObject client(QStringLiteral("client"));
    client.initObjectData({{QStringLiteral("surname"), QStringLiteral("Иванов")}});
    QVERIFY(client.changedFields().isEmpty());
    client.setFieldData(QStringLiteral("surname"), QStringLiteral("Петров"));
    // With false as third argument the value is stored but not marked: name appears in fieldList()
    // and not in changedFields().
    client.setFieldData(QStringLiteral("name"), QStringLiteral("Пётр"), false);
    QCOMPARE(client.changedFields(), QSet<QString>{QStringLiteral("surname")});
    QCOMPARE(client.fieldList(), (QStringList{"name", "surname"}));
}

void tst_DataObject::recordAnswersByPositionAndName()
{
    kr::DataRecord record;
    record.append(QStringLiteral("id"), 7);
    record.append(QStringLiteral("name"), QStringLiteral("x"), kr::FieldTypeString);
    QCOMPARE(record.count(), 2);
    QCOMPARE(record.value(1), QVariant(QStringLiteral("x")));
    QCOMPARE(record.value(QStringLiteral("id")), QVariant(7));
    QCOMPARE(record.fieldName(1), QStringLiteral("name"));
    QVERIFY(!record.value(2).isValid());
    QVERIFY(!record.value(QStringLiteral("nope")).isValid());
    // Positions outside 0 and 1 give an invalid value or an empty name.
    QCOMPARE(record.fieldName(-1), QString());
}

TARN_TEST_GUILESS_MAIN(tst_DataObject)
#include "tst_dataobject.moc"
