// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// Record conversion and the operations beside the objects on a real local folder: signatures
// of stored files, change-log tables, the data probe, field-list merging and the super-user
// grant of an entity.
#include "objectsfixture.h"
#include "sqlitetransport/sqlitetransportdriver.h"
#include "testmodel.h"

#include <support/logcapture.h>
#include <support/testclasses.h>

#include <krcore/dataobject.h>
#include <krcore/dbstructcollection.h>
#include <krcore/kodbstruct.h>

#include <QDate>
#include <QJsonArray>
#include <QJsonObject>
#include <QSqlField>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

using ObjectsFixture::exec;
using ObjectsFixture::scalar;

// Turns objects into SQL records and back, and exercises the driver calls that write beside the
// stored objects, all against a SQLite folder opened for the test. The model is installed once for
// the class, while init() and cleanup() run around each test call, data rows included, so each one
// works with its own driver and folder. The tests call a driver method and then read the tables
// directly through exec and scalar, so what is compared is the stored text and not the driver's
// own view of it.
class TestSqliteRecords : public QObject
{
    Q_OBJECT

private:
    // Opened on m_folder in init() and reset before it in cleanup(), so the driver is gone by the
    // time its folder is released.
    std::unique_ptr<kr::SqliteTransportDriver> m_driver;
    std::unique_ptr<ObjectsFixture::Folder> m_folder;
    // Lives as long as the test object, because the model file installed from it serves all the
    // tests of the class.
    QTemporaryDir m_config;

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_config.isValid());
        // A copy of the item entity with a display name, for the super-user grant's description.
        QJsonArray entities = ObjectsFixture::entities();
        // toObject() returns a value, so the inserts below change this copy alone and the first
        // entity of the array keeps its own name and table.
        QJsonObject shelf = entities.first().toObject();
        shelf.insert(QStringLiteral("entity"), QStringLiteral("shelf"));
        shelf.insert(QStringLiteral("table"), QStringLiteral("shelf"));
        shelf.insert(QStringLiteral("display_name"), QStringLiteral("Полка склада"));
        entities.append(shelf);
        // initTestCase() runs ahead of the first init(), so the model is in place before a driver
        // is opened.
        TestModel::install(m_config.filePath(QStringLiteral("model.json")), entities);
    }

    void init()
    {
        m_folder = std::make_unique<ObjectsFixture::Folder>();
        m_driver = std::make_unique<kr::SqliteTransportDriver>();
        QString error;
        QVERIFY2(m_folder->open(m_driver.get(), &error), qPrintable(error));
    }

    void cleanup()
    {
        // The driver goes first, while the folder it was opened on still exists.
        m_driver.reset();
        m_folder.reset();
    }

    // With true as the last argument the record describes columns and does not carry the object's
    // values: name was set to "n" but comes back null. The three fields set here give three
    // columns, the array field among them.
    void generateRecordAllFields()
    {
        kr::DataObject place(QStringLiteral("place"));
        place.setFieldData(QStringLiteral("name"), QStringLiteral("n"));
        // A null date-time does not stay null. The record holds text that begins with a single
        // quote, which is the quoted form that parseRecord() is tested to read back.
        place.setFieldData(QStringLiteral("date_time_mod"), QVariant());
        // In this mode the list stays an ordinary column of the record, which is why the count is
        // 3 and the arrays hash stays empty.
        place.setFieldData(QStringLiteral("ladder"), QVariantList{1, 1, 2});
        QHash<QString, QStringList> arrays;
        const QSqlRecord record = m_driver->generateRecord(&place, arrays, true);
        QCOMPARE(record.count(), 3);
        QVERIFY(record.value(QStringLiteral("name")).isNull());
        QVERIFY(
            record.value(QStringLiteral("date_time_mod")).toString().startsWith(QLatin1Char('\'')));
        QVERIFY(arrays.isEmpty());
    }

    // With false as the last argument the values are kept, and an array field leaves the record
    // for the hash, keyed by its field name. The caller then has to store the hash entries itself,
    // since the record no longer mentions them.
    void generateRecordSetsArraysAside()
    {
        const QDateTime given(QDate(2020, 1, 2), QTime(3, 4, 5));
        kr::DataObject place(QStringLiteral("place"));
        place.setFieldData(QStringLiteral("name"), QStringLiteral("n"));
        // A date-time that has a value passes through unchanged. The null one on the next line is
        // filled with quoted text instead, so the two cases sit side by side in one record.
        place.setFieldData(QStringLiteral("date_time_mod"), given);
        place.setFieldData(QStringLiteral("date_vnes_inf"), QVariant());
        // Text in the braces form is split like a list and repeated items are dropped, the first
        // one keeping its place: {a,b,a} gives a, b.
        place.setFieldData(QStringLiteral("ladder"), QStringLiteral("{a,b,a}"));
        QHash<QString, QStringList> arrays;
        const QSqlRecord record = m_driver->generateRecord(&place, arrays, false);
        QVERIFY(!record.contains(QStringLiteral("ladder")));
        QCOMPARE(arrays.value(QStringLiteral("ladder")),
                 (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
        QCOMPARE(record.value(QStringLiteral("date_time_mod")).toDateTime(), given);
        QVERIFY(
            record.value(QStringLiteral("date_vnes_inf")).toString().startsWith(QLatin1Char('\'')));
        QCOMPARE(record.value(QStringLiteral("name")).toString(), QStringLiteral("n"));
    }

    // The stored value goes into date_time_mod of the SQL record, and the expected one is what the
    // object holds afterwards. An invalid expected value means that the field must be absent from
    // the object.
    void parseRecord_data()
    {
        QTest::addColumn<QString>("className");
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<QVariant>("expected");
        const QDateTime moment(QDate(2026, 3, 4), QTime(5, 6, 7));
        // Outer single quotes are removed before the text is read as a time, so this row and the
        // next one give the same moment.
        QTest::addRow("quoted date-time")
            << "item" << QVariant(QStringLiteral("'2026-03-04T05:06:07'")) << QVariant(moment);
        QTest::addRow("plain date-time")
            << "item" << QVariant(QStringLiteral("2026-03-04T05:06:07")) << QVariant(moment);
        // Empty text is no time at all, and the expected QVariant() asks for the field to be taken
        // out, not set to an empty value.
        QTest::addRow("empty date-time") << "item" << QVariant(QString()) << QVariant();
        // Without a known class the object is left alone, so it keeps the value it had before the
        // call although the stored text is a valid time.
        QTest::addRow("unknown class")
            << "nobody" << QVariant(QStringLiteral("2026-03-04T05:06:07"))
            << QVariant(QStringLiteral("kept"));
    }

    void parseRecord()
    {
        QFETCH(QString, className);
        QFETCH(QVariant, stored);
        QFETCH(QVariant, expected);
        QSqlRecord record;
        // The field is typed as text because the date-time arrives as a string, quoted or not; the
        // conversion to QDateTime is the work of parseRecord().
        QSqlField date(QStringLiteral("date_time_mod"), QMetaType::fromType<QString>());
        date.setValue(stored);
        record.append(date);
        QSqlField password(QStringLiteral("password"), QMetaType::fromType<QString>());
        password.setValue(QStringLiteral("digest-9f86d081884c7d65"));
        record.append(password);
        kr::DataObject object(className);
        // The preset value tells three outcomes apart: replaced by a time, removed, or left
        // untouched for the unknown class.
        object.setFieldData(QStringLiteral("date_time_mod"), QStringLiteral("kept"));
        // Created before the call, since it has to be in place when parseRecord() writes its debug
        // line.
        TestSupport::LogCapture capture;
        m_driver->parseRecord(record, &object);
        QCOMPARE(object.fieldData(QStringLiteral("date_time_mod")), expected);
        // fieldData() alone would not show whether an invalid value means a missing field or one
        // that holds nothing, so presence is checked separately.
        QCOMPARE(object.containsField(QStringLiteral("date_time_mod")), expected.isValid());
        // The debug line names the fields; values such as digests stay out of the log.
        QVERIFY(capture.contains(QStringLiteral("password")));
        QVERIFY(!capture.allText().contains(QStringLiteral("digest-9f86d081884c7d65")));
    }

    // Stores a signature for a file row and checks both ends: the signature row holds the texts
    // unchanged, and the file row points to the new signature.
    void insertEdsStoresQuotedTexts()
    {
        const QUuid file = QUuid::createUuid();
        const QString fileText = file.toString(QUuid::WithoutBraces);
        // The file row has to exist first, because the last check reads the signature id from its
        // last_eds column.
        QVERIFY(exec(
            *m_driver,
            QStringLiteral("INSERT INTO public_fileinfo_real (id, file_name) VALUES ('%1', 'f')")
                .arg(fileText)));
        const kr::KoDbStruct *signatures = kr::DbStructCollection::init(QStringLiteral("eds"));
        QVERIFY(signatures);
        // Both texts contain a single quote and one also contains a full statement. They must be
        // stored as plain data, so the comparison below expects them back character for character.
        QVERIFY2(m_driver->insertEDS(
                     signatures, QVariant::fromValue(file.toString(QUuid::WithoutBraces)),
                     QStringLiteral("ab'c"), QStringLiteral("sig'); DROP TABLE x; --")),
                 qPrintable(m_driver->lastError().text()));
        QCOMPARE(scalar(*m_driver, QStringLiteral("SELECT sha1 || '|' || eds FROM public_eds_real"))
                     .toString(),
                 QStringLiteral("ab'c|sig'); DROP TABLE x; --"));
        const QString signatureId =
            scalar(*m_driver, QStringLiteral("SELECT id FROM public_eds_real")).toString();
        // A UUID has 32 hexadecimal digits and 4 hyphens, 36 characters; 38 means that the
        // signature id is stored with its braces, unlike the file id above.
        QCOMPARE(signatureId.size(), 38);
        QCOMPARE(scalar(*m_driver, QStringLiteral("SELECT last_eds FROM public_fileinfo_real"))
                     .toString(),
                 signatureId);
    }

    // The second call must succeed as well and leave a single table, so callers need not check
    // whether the log table is already there.
    void createLogTableTwice()
    {
        const kr::KoDbStruct *item = kr::DbStructCollection::init(QStringLiteral("item"));
        QVERIFY(m_driver->createLogTable(item));
        QVERIFY(m_driver->createLogTable(item));
        QCOMPARE(scalar(*m_driver, QStringLiteral("SELECT count(*) FROM sqlite_master WHERE name = "
                                                  "'logs_public_item'"))
                     .toInt(),
                 1);
    }

    // The value is written into the INSERT as raw SQL, so NULL and 'x' with its quotes reach the
    // column as a null and as text. A row exists in each case, and found depends on what its
    // serial holds.
    void dataProbe_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QStringList>("fields");
        QTest::addColumn<bool>("found");
        QTest::addRow("positive") << "5" << QStringList{QStringLiteral("serial")} << true;
        QTest::addRow("zero") << "0" << QStringList{QStringLiteral("serial")} << false;
        QTest::addRow("negative") << "-3" << QStringList{QStringLiteral("serial")} << false;
        QTest::addRow("null") << "NULL" << QStringList{QStringLiteral("serial")} << false;
        QTest::addRow("not a number") << "'x'" << QStringList{QStringLiteral("serial")} << false;
        // The serial is 0 and the second entry is 1; the result stays false because the probe
        // looks no further than the first entry.
        QTest::addRow("first field only")
            << "0" << QStringList{QStringLiteral("serial"), QStringLiteral("1")} << false;
        // With no field to look at the answer is false even though the row holds a 5.
        QTest::addRow("no fields") << "5" << QStringList() << false;
    }

    void dataProbe()
    {
        QFETCH(QString, value);
        QFETCH(QStringList, fields);
        QFETCH(bool, found);
        QVERIFY(exec(*m_driver,
                     QStringLiteral("INSERT INTO public_item_real (id, serial) VALUES ('x', %1)")
                         .arg(value)));
        TestSupport::LogCapture capture;
        QCOMPARE(m_driver->checkDataInTableExist(QStringLiteral("item"), QStringLiteral("public"),
                                                 fields),
                 found);
    }

    // Merges a list of fields with further fields given by name, and checks the order, the
    // handling of a name already present and the not-null flag of what is added.
    void mergesFieldLists()
    {
        kr::ObjectField name(QStringLiteral("name"));
        kr::ObjectField extra(QStringLiteral("extra"));
        // The flag is set so that its loss shows: the merged list is expected to hold extra
        // without the mark for not null.
        extra.setNotNull(true);
        kr::ObjectField upper(QStringLiteral("Name"));
        const kr::DataNodeList fields{kr::DataNode(name)};
        QCOMPARE(kr::SqliteTransportDriver::calcNewFieldList(fields, {}).size(), 1);
        // The key name is already in the list, so the field given under it is not taken. Name
        // differs in case and counts as another field. It comes before extra although it is given
        // later, which is the order by character code: N is 78, e is 101.
        const kr::DataNodeList merged =
            kr::SqliteTransportDriver::calcNewFieldList(fields, {{QStringLiteral("name"), extra},
                                                                 {QStringLiteral("extra"), extra},
                                                                 {QStringLiteral("Name"), upper}});
        // Each entry is written as its name, with an exclamation mark when the field is not null,
        // so one comparison covers order, names and flags.
        QStringList names;
        for (const kr::DataNode &node : merged)
            names.append(node.toObjectField().name() +
                         (node.toObjectField().isNotNull() ? QLatin1String("!") : QString()));
        QCOMPARE(names, (QStringList{QStringLiteral("name"), QStringLiteral("Name"),
                                     QStringLiteral("extra")}));
    }

    void grantSuperUserDescription_data()
    {
        QTest::addColumn<QString>("entity");
        QTest::addColumn<QString>("description");
        QTest::addRow("display name first") << "shelf"
                                            << "Полка склада";
        QTest::addRow("else the entity name") << "item"
                                              << "item";
    }

    void grantSuperUserDescription()
    {
        QFETCH(QString, entity);
        QFETCH(QString, description);
        // Puts in the group with the fixed id that the permission row of a grant carries, as
        // grantSuperUserOnce() checks.
        QVERIFY(exec(*m_driver,
                     QStringLiteral(
                         "INSERT INTO access_permissions_system_groups_real (id, name) "
                         "VALUES ('01778c1f-108c-43bd-9734-2e62ec1ed9e5', 'Суперпользователи')")));
        m_driver->grantSuperUser(entity);
        QCOMPARE(scalar(*m_driver, QStringLiteral("SELECT name || ':' || description FROM "
                                                  "access_permissions_system_access_objects_real "
                                                  "WHERE name = '%1'")
                                       .arg(entity))
                     .toString(),
                 entity + QLatin1Char(':') + description);
    }

    // A grant writes one protected object and one group permission for it, and repeating it adds
    // neither a second time.
    void grantSuperUserOnce()
    {
        QVERIFY(exec(*m_driver,
                     QStringLiteral(
                         "INSERT INTO access_permissions_system_groups_real (id, name) "
                         "VALUES ('01778c1f-108c-43bd-9734-2e62ec1ed9e5', 'Суперпользователи')")));
        // Beside the template's protected objects.
        const int before =
            scalar(*m_driver, QStringLiteral("SELECT count(*) FROM "
                                             "access_permissions_system_access_objects_real"))
                .toInt();
        m_driver->grantSuperUser(QStringLiteral("item"));
        m_driver->grantSuperUser(QStringLiteral("item"));
        // The expected "1 1000 1" reads as one row for item, permissions 1000, and a true
        // comparison: the ladder is the row's own id in braces. With a single row min() simply
        // returns that row's value.
        QCOMPARE(scalar(*m_driver,
                        QStringLiteral(
                            "SELECT count(*) || ' ' || min(permissions) || ' ' || "
                            "(min(ladder) = '{' || min(id) || '}') FROM "
                            "access_permissions_system_access_objects_real WHERE name = 'item'"))
                     .toString(),
                 QStringLiteral("1 1000 1"));
        // The join counts the permissions of all the protected objects, the template's included,
        // so the leading 1 also shows that the table held no others. The rest is the group id, the
        // group's permissions 1111 and the object they belong to.
        QCOMPARE(
            scalar(*m_driver,
                   QStringLiteral("SELECT count(*) || ' ' || min(g.group_id) || ' ' || "
                                  "min(g.permissions) || ' ' || min(o.name) FROM "
                                  "access_permissions_system_specific_groups_permissions_real g "
                                  "JOIN access_permissions_system_access_objects_real o "
                                  "ON o.id = g.access_object_id"))
                .toString(),
            QStringLiteral("1 01778c1f-108c-43bd-9734-2e62ec1ed9e5 1111 item"));
        // An unknown entity is not registered.
        m_driver->grantSuperUser(QStringLiteral("nobody"));
        // Two grants of item add one object and the unknown entity adds none, hence before + 1.
        QCOMPARE(scalar(*m_driver,
                        QStringLiteral(
                            "SELECT count(*) FROM access_permissions_system_access_objects_real"))
                     .toInt(),
                 before + 1);
    }
};

TARN_TEST_GUILESS_MAIN(TestSqliteRecords)
#include "tst_sqliterecords.moc"
