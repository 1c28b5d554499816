// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// Objects on a real local folder: load and find, the preparation before a save, the save
// itself with exchange matching of records from another database, and tree upkeep.
#include "objectsfixture.h"
#include "sqlitetransport/sqlitetransportdriver.h"
#include "testmodel.h"

#include <support/logcapture.h>
#include <support/testclasses.h>

#include <krcore/dataobject.h>

#include <QDate>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

using ObjectsFixture::exec;
using ObjectsFixture::object;
using ObjectsFixture::scalar;
using ObjectsFixture::text;

namespace {

// Drives a SQLite transport driver through load, find, prepare and save. Test rows are mostly
// planted with raw SQL in the `_real` tables, the call under test goes through the driver, and the
// outcome is mostly read back with raw SQL, so a save is not judged by the driver's own load. Each
// test, and each data row of a test, gets a new folder and driver from init() and loses them in
// cleanup(). The installed model is shared by the whole run, so a test that swaps it has to put it
// back before it can fail.
const QUuid rootId(QStringLiteral("aaaaaaaa-0000-4000-8000-000000000001"));
const QUuid otherRootId(QStringLiteral("aaaaaaaa-0000-4000-8000-000000000002"));
const QUuid childId(QStringLiteral("bbbbbbbb-0000-4000-8000-000000000001"));
const QUuid grandChildId(QStringLiteral("cccccccc-0000-4000-8000-000000000001"));
const QUuid storedPerson(QStringLiteral("dddddddd-0000-4000-8000-000000000001"));

} // namespace

// Qt Test runs the private slots in declaration order and treats initTestCase, init and cleanup as
// hooks. A slot called X_data fills the table for X, and the type in each QFETCH must be the one
// given to addColumn under the same name.
class TestSqliteObjects : public QObject
{
    Q_OBJECT

private:
    // Writes a tree row past the driver, so a test can plant a ladder that is empty or a parent
    // that does not exist. An invalid parent becomes an unquoted NULL, any other is quoted as a
    // uuid. The three-argument arg() fills all places in one pass, so the inserted text is not
    // scanned again for markers. QVERIFY2 returns from this helper only; after a failed insert the
    // calling test runs on, already marked as failed.
    void storePlace(const QUuid &id, const QVariant &parent, const QString &ladder)
    {
        QString error;
        QVERIFY2(exec(*m_driver,
                      QStringLiteral("INSERT INTO public_place_real (id, parent_id, ladder, name) "
                                     "VALUES ('%1', %2, '%3', 'p')")
                          .arg(text(id),
                               parent.isNull() ? QStringLiteral("NULL")
                                               : QLatin1Char('\'') + text(parent.value<QUuid>()) +
                                                     QLatin1Char('\''),
                               ladder),
                      &error),
                 qPrintable(error));
    }

    // Plants the one person that the search and exchange tests are built around. Their
    // expectations hang on these values: a surname starting with S, the whole name Ann and the
    // birth year 1990. Changing any of them changes which rows should match.
    void storePerson()
    {
        QString error;
        QVERIFY2(
            exec(*m_driver,
                 QStringLiteral("INSERT INTO public_person_common_data_real (id, number, surname, "
                                "name, birthday) VALUES ('%1', '17', 'Smith', 'Ann', '1990-01-01')")
                     .arg(text(storedPerson)),
                 &error),
            qPrintable(error));
    }

    // Reads from the table the driver writes to, not from an object, so the check covers what was
    // really stored. The column name goes into the SQL as it is, so pass plain column names.
    QVariant placeValue(const QUuid &id, const QString &column)
    {
        return scalar(*m_driver, QStringLiteral("SELECT %1 FROM public_place_real WHERE id = '%2'")
                                     .arg(column, text(id)));
    }

    // Declared before m_folder, so implicit destruction would remove the folder first. cleanup()
    // resets the two by hand to get the other order.
    std::unique_ptr<ObjectsFixture::CountingDriver> m_driver;
    std::unique_ptr<ObjectsFixture::Folder> m_folder;
    // Holds the model files and lives as long as the test object, unlike m_folder, which is
    // replaced for every data row.
    QTemporaryDir m_config;

private Q_SLOTS:
    // Runs once before the other slots. The model describes the entities and holds no test data,
    // so it can be shared; if this slot fails, Qt Test skips the tests.
    void initTestCase()
    {
        QVERIFY(m_config.isValid());
        TestModel::install(m_config.filePath(QStringLiteral("model.json")),
                           ObjectsFixture::entities());
    }

    // Runs before every data row as well as every plain test. The exact row counts checked further
    // down, such as 1 in saveFaults, rely on starting from a new folder each time.
    void init()
    {
        m_folder = std::make_unique<ObjectsFixture::Folder>();
        m_driver = std::make_unique<ObjectsFixture::CountingDriver>();
        QString error;
        QVERIFY2(m_folder->open(m_driver.get(), &error), qPrintable(error));
    }

    void cleanup()
    {
        // The driver was opened on the folder, so it goes first, while the folder still exists.
        m_driver.reset();
        m_folder.reset();
    }

    void loadRejectsBadInput_data()
    {
        QTest::addColumn<QString>("className");
        QTest::addColumn<bool>("withObject");
        QTest::addColumn<QVariant>("id");
        QTest::addColumn<QString>("error");
        // Both inputs are bad here and the message about the id is expected, so the id has to be
        // checked before the object.
        QTest::addRow("null id and null object")
            << "item" << false << QVariant() << "Пустой идентификатор";
        QTest::addRow("null object")
            << "item" << false << QVariant(rootId) << "try load NULL object";
        QTest::addRow("unknown entity")
            << "nobody" << true << QVariant(rootId) << "entity nobody no found";
        // Id, object and entity are all valid, but nothing has been planted in the new folder, so
        // this reaches the query itself and fails on its empty result.
        QTest::addRow("missing row") << "item" << true << QVariant(rootId) << "Данные не найдены!";
    }

    void loadRejectsBadInput()
    {
        QFETCH(QString, className);
        QFETCH(bool, withObject);
        QFETCH(QVariant, id);
        QFETCH(QString, error);
        kr::DataObject target =
            object(className, {{QStringLiteral("label"), QStringLiteral("kept")}});
        TestSupport::LogCapture capture;
        QVERIFY(!m_driver->loadObject(withObject ? &target : nullptr, id));
        QCOMPARE(m_driver->lastError().text(), error);
        // A failed load must leave the caller's object as it was. In the rows without an object
        // this holds by itself, since target is not handed over.
        QCOMPARE(target.fieldData(QStringLiteral("label")).toString(), QStringLiteral("kept"));
    }

    // Plants a row by SQL and loads it, checking the number, the uuid and a quote. The doubled
    // quote is SQL escaping, so the stored label has a single one.
    void loadReadsTypedValues()
    {
        QVERIFY(
            exec(*m_driver, QStringLiteral("INSERT INTO public_item_real (id, name, serial, label) "
                                           "VALUES ('%1', 'lamp', 7, 'O''Brien')")
                                .arg(text(rootId))));
        kr::DataObject item(QStringLiteral("item"));
        QVERIFY(m_driver->loadObject(&item, rootId));
        QCOMPARE(item.idValue().value<QUuid>(), rootId);
        QCOMPARE(item.fieldData(QStringLiteral("serial")).toInt(), 7);
        QCOMPARE(item.fieldData(QStringLiteral("label")).toString(), QStringLiteral("O'Brien"));
        // The INSERT did not name this column, so the value comes from the table's default and not
        // from the test.
        QCOMPARE(item.fieldData(QStringLiteral("note")).toString(), QStringLiteral("none"));
    }

    // The rows pin down how each person field is compared: surname by its first letter, birthday
    // by its year, name as a whole. Each positive row has a near miss beside it.
    void findBySearchModes_data()
    {
        QTest::addColumn<QVariantMap>("values");
        QTest::addColumn<bool>("withMap");
        QTest::addColumn<bool>("found");
        // Sxyz and the stored Smith share only the S, which is enough for a match.
        QTest::addRow("first letter of the surname")
            << QVariantMap{{QStringLiteral("surname"), QStringLiteral("Sxyz")}} << true << true;
        QTest::addRow("other first letter")
            << QVariantMap{{QStringLiteral("surname"), QStringLiteral("Jones")}} << true << false;
        // The last day of 1990 matches the stored 1 January 1990, while 1 January 1991 in the next
        // row does not, although it is just one day later. The year decides, not the distance
        // between the dates.
        QTest::addRow("year of birth")
            << QVariantMap{{QStringLiteral("birthday"), QDate(1990, 12, 31)}} << true << true;
        QTest::addRow("other year")
            << QVariantMap{{QStringLiteral("birthday"), QDate(1991, 1, 1)}} << true << false;
        QTest::addRow("whole name")
            << QVariantMap{{QStringLiteral("name"), QStringLiteral("Ann")}} << true << true;
        QTest::addRow("longer name")
            << QVariantMap{{QStringLiteral("name"), QStringLiteral("Anna")}} << true << false;
        // Pasted unescaped between quotes, this value would turn the condition into name = 'Ann'
        // OR '1'='1' and match the stored person. Not finding anyone shows that it is treated as
        // plain data.
        QTest::addRow("quote in a value")
            << QVariantMap{{QStringLiteral("name"), QStringLiteral("Ann' OR '1'='1")}} << true
            << false;
        // A map with nothing usable in it must find nothing. It must neither match every row nor
        // fall back to the key.
        QTest::addRow("all values null")
            << QVariantMap{{QStringLiteral("name"), QVariant()}} << true << false;
        QTest::addRow("no map: by key") << QVariantMap() << false << true;
    }

    void findBySearchModes()
    {
        QFETCH(QVariantMap, values);
        QFETCH(bool, withMap);
        QFETCH(bool, found);
        storePerson();
        QMap<QString, QVariant> map = values;
        // The key of the stored person is passed in every row, including those that expect no
        // match. A search map therefore replaces the key, and only a null map pointer leads to the
        // lookup by key.
        const QVariant id = m_driver->findObject(storedPerson, QStringLiteral("person_common_data"),
                                                 withMap ? &map : nullptr);
        QCOMPARE(id.isValid(), found);
        if (found)
            QCOMPARE(id.toString(), text(storedPerson));
    }

    void findUnknownEntity()
    {
        QVERIFY(!m_driver->findObject(rootId, QStringLiteral("nobody"), nullptr).isValid());
        QCOMPARE(m_driver->lastError().text(), QStringLiteral("entity nobody no found"));
    }

    // A new root has neither id nor parent. In its ladder, the path of ids from the root down to
    // the record, -1 stands where its own id will go, and the level of 1 equals the number of
    // entries. Entity name and entry date are filled in as well.
    void prepareNewRoot()
    {
        kr::DataObject place = object(QStringLiteral("place"), {});
        QVERIFY(m_driver->prepareObject(&place, nullptr));
        QCOMPARE(place.fieldData(QStringLiteral("ladder")).toList(), QVariantList{-1});
        QCOMPARE(place.fieldData(QStringLiteral("level")).toLongLong(), 1);
        QCOMPARE(place.fieldData(QStringLiteral("has_children")).toBool(), false);
        QCOMPARE(place.fieldData(QStringLiteral("obj_name")).toString(), QStringLiteral("place"));
        QVERIFY(place.fieldData(QStringLiteral("date_vnes_inf")).toDateTime().isValid());
    }

    // The child's ladder is the parent's path plus its own entry, here rootId and -1, which gives
    // level 2.
    void prepareChildMarksParent()
    {
        storePlace(rootId, QVariant(), QStringLiteral("{%1}").arg(text(rootId)));
        kr::DataObject place =
            object(QStringLiteral("place"), {{QStringLiteral("parent_id"), rootId}});
        QVERIFY(m_driver->prepareObject(&place, nullptr));
        QCOMPARE(place.fieldData(QStringLiteral("ladder")).toList(), (QVariantList{rootId, -1}));
        QCOMPARE(place.fieldData(QStringLiteral("level")).toLongLong(), 2);
        // The child has not been saved at this point. Preparing it is enough to write the flag to
        // the parent's stored row, so prepareObject is not free of side effects on the database.
        QCOMPARE(placeValue(rootId, QStringLiteral("has_children")).toInt(), 1);
    }

    // A record that names itself as parent is turned into a root and not refused: the parent is
    // cleared, a message is logged and the call succeeds. Its id is already known, so the ladder
    // holds rootId in place of -1.
    void prepareSelfParent()
    {
        kr::DataObject place =
            object(QStringLiteral("place"),
                   {{QStringLiteral("id"), rootId}, {QStringLiteral("parent_id"), rootId}});
        TestSupport::LogCapture capture;
        QVERIFY(m_driver->prepareObject(&place, nullptr));
        QVERIFY(place.fieldData(QStringLiteral("parent_id")).isNull());
        QCOMPARE(place.fieldData(QStringLiteral("ladder")).toList(), QVariantList{rootId});
        QVERIFY(capture.contains(QStringLiteral("must save parent_id = NULL")));
    }

    // The parent chain runs from grandChildId to childId and then to an id that is not stored. The
    // walk stops there and keeps what it found, giving childId, grandChildId and -1. The stored
    // ladders are empty, so the path can only come from following parent_id.
    void prepareMissingAncestor()
    {
        storePlace(childId, QUuid(QStringLiteral("eeeeeeee-0000-4000-8000-000000000009")),
                   QString());
        storePlace(grandChildId, childId, QString());
        kr::DataObject place =
            object(QStringLiteral("place"), {{QStringLiteral("parent_id"), grandChildId}});
        QVERIFY(m_driver->prepareObject(&place, nullptr));
        QCOMPARE(place.fieldData(QStringLiteral("ladder")).toList(),
                 (QVariantList{childId, grandChildId, -1}));
        // The call succeeded and still left an error text behind from the failed lookup. The
        // return value, not lastError(), tells whether preparation worked.
        QCOMPARE(m_driver->lastError().text(), QStringLiteral("Данные не найдены!"));
    }

    // An entity without a tree gets no ladder, and a modification date that the caller supplied is
    // kept. The text in formerParent is a marker: the output argument must not be written when
    // there is no parent to report.
    void prepareNonTreeKeepsGivenDate()
    {
        const QDateTime given(QDate(2020, 2, 3), QTime(4, 5, 6));
        kr::DataObject item =
            object(QStringLiteral("item"), {{QStringLiteral("date_time_mod"), given}});
        QVariant formerParent(QStringLiteral("untouched"));
        QVERIFY(m_driver->prepareObject(&item, &formerParent));
        QCOMPARE(item.fieldData(QStringLiteral("date_time_mod")).toDateTime(), given);
        QCOMPARE(formerParent.toString(), QStringLiteral("untouched"));
        QVERIFY(!item.containsField(QStringLiteral("ladder")));
    }

    void parentCycleEnds()
    {
        // This row names a parent that is stored only by the next line, so the order works only
        // because the table accepts parent ids that do not exist yet.
        storePlace(rootId, childId, QString());
        storePlace(childId, rootId, QString());
        kr::DataObject place =
            object(QStringLiteral("place"), {{QStringLiteral("parent_id"), rootId}});
        // The new place is not part of the loop itself; it hangs below it. Following rootId,
        // childId, rootId and so on must still end, with a refusal.
        QVERIFY(!m_driver->prepareObject(&place, nullptr));
        kr::DataObject stored =
            object(QStringLiteral("place"),
                   {{QStringLiteral("id"), rootId}, {QStringLiteral("parent_id"), childId}});
        // The arguments after the object are: new record, reload after saving, id map, skip the
        // exchange matching, keep an existing row, and table map. The tests below exercise them
        // one by one.
        QVERIFY(!m_driver->saveObject(&stored, false, false, nullptr, true, false, nullptr));
        QCOMPARE(
            m_driver->lastError().text(),
            QStringLiteral("Внимание произошло зацикливание списка, проверьте введенные данные"));
    }

    void saveFaults_data()
    {
        QTest::addColumn<QString>("className");
        QTest::addColumn<QVariantMap>("values");
        QTest::addColumn<bool>("isNew");
        QTest::addColumn<QString>("error");
        QTest::addRow("unknown entity")
            << "nobody" << QVariantMap() << false << "entity nobody no found";
        // rootId is planted by the test body before the save. With isNew set the driver must
        // attempt an INSERT and report the key conflict, not quietly switch to an update.
        QTest::addRow("isNew with a stored id")
            << "item" << QVariantMap{{QStringLiteral("id"), rootId}} << true << "UNIQUE constraint";
        // The object carries nothing but its id, so there is no column left to set. That is
        // reported as an error and not as a successful save.
        QTest::addRow("nothing to update")
            << "stamp" << QVariantMap{{QStringLiteral("id"), QStringLiteral("x")}} << false
            << "Нет данных для обновления";
    }

    void saveFaults()
    {
        QFETCH(QString, className);
        QFETCH(QVariantMap, values);
        QFETCH(bool, isNew);
        QFETCH(QString, error);
        QVERIFY(exec(
            *m_driver,
            QStringLiteral("INSERT INTO public_item_real (id) VALUES ('%1')").arg(text(rootId))));
        kr::DataObject target = object(className, values);
        QVERIFY(!m_driver->saveObject(&target, isNew, false, nullptr, true, false, nullptr));
        // Only a part of the text is compared, because the constraint message comes from SQLite
        // with more words around it.
        QVERIFY2(m_driver->lastError().toString().contains(error),
                 qPrintable(m_driver->lastError().toString()));
        // The planted row must still be the only one, whichever fault was raised.
        QCOMPARE(scalar(*m_driver, QStringLiteral("SELECT count(*) FROM public_item_real")).toInt(),
                 1);
    }

    void saveInsertsAndUpdates()
    {
        // A null uuid gets a new one; a null value leaves the default on INSERT only.
        kr::DataObject item =
            object(QStringLiteral("item"), {{QStringLiteral("name"), QStringLiteral("lamp")},
                                            {QStringLiteral("note"), QVariant()},
                                            {QStringLiteral("label"), QStringLiteral("O'Brien")}});
        QVERIFY(m_driver->saveObject(&item, true, false, nullptr, false, false, nullptr));
        const QUuid id = item.idValue().value<QUuid>();
        QVERIFY(!id.isNull());
        const QString row = QStringLiteral(" FROM public_item_real WHERE id = '%1'").arg(text(id));
        QCOMPARE(scalar(*m_driver, QStringLiteral("SELECT note") + row).toString(),
                 QStringLiteral("none"));
        QCOMPARE(scalar(*m_driver, QStringLiteral("SELECT label") + row).toString(),
                 QStringLiteral("O'Brien"));
        const QString entered =
            scalar(*m_driver, QStringLiteral("SELECT date_vnes_inf") + row).toString();

        // Updates the row inserted above with values that are handled in three ways. The null note
        // is written as a real NULL, unlike on INSERT; obj_name is set to the entity's name
        // whatever the caller passed; and the entry date keeps its first value, so 2001 is
        // dropped.
        kr::DataObject update =
            object(QStringLiteral("item"),
                   {{QStringLiteral("id"), id},
                    {QStringLiteral("note"), QVariant()},
                    {QStringLiteral("obj_name"), QStringLiteral("other")},
                    {QStringLiteral("date_vnes_inf"), QDateTime(QDate(2001, 1, 1), QTime(0, 0))}});
        QVERIFY(m_driver->saveObject(&update, false, true, nullptr, true, false, nullptr));
        QVERIFY(scalar(*m_driver, QStringLiteral("SELECT note IS NULL") + row).toBool());
        QCOMPARE(scalar(*m_driver, QStringLiteral("SELECT obj_name") + row).toString(),
                 QStringLiteral("item"));
        QCOMPARE(scalar(*m_driver, QStringLiteral("SELECT date_vnes_inf") + row).toString(),
                 entered);
        // The reload brought the stored row back.
        QCOMPARE(update.fieldData(QStringLiteral("obj_name")).toString(), QStringLiteral("item"));
    }

    // The record is not marked as new, yet its id is unknown to the table. With matching switched
    // off, the save must still end in an INSERT under the id given.
    void saveSkipExchangeInsertsUnknownId()
    {
        kr::DataObject item =
            object(QStringLiteral("item"),
                   {{QStringLiteral("id"), rootId}, {QStringLiteral("name"), QStringLiteral("n")}});
        QVERIFY(m_driver->saveObject(&item, false, false, nullptr, true, false, nullptr));
        QCOMPARE(
            scalar(*m_driver, QStringLiteral("SELECT name FROM public_item_real WHERE id = '%1'")
                                  .arg(text(rootId)))
                .toString(),
            QStringLiteral("n"));
    }

    // The object has no id, so the database assigns one, and the first row of an empty table gets
    // 1. The driver has to put that number back into the object.
    void saveReadsIntegerKeyBack()
    {
        kr::DataObject counter =
            object(QStringLiteral("counter"), {{QStringLiteral("code"), QStringLiteral("a")}});
        QVERIFY(m_driver->saveObject(&counter, false, false, nullptr, false, false, nullptr));
        QCOMPARE(counter.idValue().toLongLong(), 1);
        // Checks the type apart from the value: a 1 held as a 64-bit integer would pass the line
        // above and fail here.
        QCOMPARE(counter.idValue().metaType(), QMetaType::fromType<int>());
    }

    void saveFailedReloadAnswersFalse()
    {
        // Saving writes to the `_real` table, while the reload needs this view. Dropping it makes
        // the reload fail after the write has gone through.
        QVERIFY(exec(*m_driver, QStringLiteral("DROP VIEW public_item")));
        kr::DataObject item =
            object(QStringLiteral("item"), {{QStringLiteral("name"), QStringLiteral("n")}});
        TestSupport::LogCapture capture;
        QVERIFY(!m_driver->saveObject(&item, true, true, nullptr, false, false, nullptr));
        // The row is there although saveObject answered false. With a reload requested, false does
        // not mean that nothing was stored, and a caller that simply repeats the save as new may
        // add a second row.
        QCOMPARE(scalar(*m_driver, QStringLiteral("SELECT count(*) FROM public_item_real")).toInt(),
                 1);
    }

    // The id map translates ids of another database, but only in fields that hold identifiers. The
    // same value in an ordinary field has to stay, even if it happens to equal a key of the map.
    void idMapRewritesOnlyIdentifiers()
    {
        QVERIFY(exec(*m_driver,
                     QStringLiteral("INSERT INTO public_counter_real (id, code, amount, next_id) "
                                    "VALUES (5, 'x', 1, NULL)")));
        QVERIFY(exec(*m_driver,
                     QStringLiteral("INSERT INTO public_item_real (id, name) VALUES ('%1', 'i')")
                         .arg(text(rootId))));
        QMap<QString, QString> idMap{
            {QStringLiteral("7"), QStringLiteral("5")},
            {QStringLiteral("old-owner"), QLatin1Char('{') + text(childId) + QLatin1Char('}')}};
        // Both fields carry 7 and the map says 7 becomes 5. The plain number amount stays 7 and
        // the reference next_id becomes 5, hence the expected 7/5.
        kr::DataObject counter =
            object(QStringLiteral("counter"), {{QStringLiteral("id"), 5},
                                               {QStringLiteral("amount"), 7},
                                               {QStringLiteral("next_id"), 7}});
        QVERIFY(m_driver->saveObject(&counter, false, false, &idMap, true, false, nullptr));
        QCOMPARE(scalar(*m_driver,
                        QStringLiteral("SELECT amount || '/' || next_id FROM public_counter_real "
                                       "WHERE id = 5"))
                     .toString(),
                 QStringLiteral("7/5"));
        // The text version of the same rule: owner_id is translated, label is not. The map gives
        // the new id in braces, and it must be stored without them, as the comparison with
        // text(childId) shows.
        kr::DataObject item = object(QStringLiteral("item"),
                                     {{QStringLiteral("id"), rootId},
                                      {QStringLiteral("owner_id"), QStringLiteral("old-owner")},
                                      {QStringLiteral("label"), QStringLiteral("old-owner")}});
        QVERIFY(m_driver->saveObject(&item, false, false, &idMap, true, false, nullptr));
        QCOMPARE(scalar(*m_driver,
                        QStringLiteral("SELECT owner_id || '/' || label FROM public_item_real "
                                       "WHERE id = '%1'")
                            .arg(text(rootId)))
                     .toString(),
                 text(childId) + QLatin1String("/old-owner"));
    }

    // The stored counter has id 1 and code 7, and the incoming one has id 9 and the same code. If
    // the map's 7 to 5 were applied to code before the search, nothing would match and a second
    // row would appear. Left alone, code finds the stored row and 9 is recorded as 1.
    void exchangeSearchTranslatesOnlyIdentifiers()
    {
        QVERIFY(exec(*m_driver,
                     QStringLiteral("INSERT INTO public_counter_real (id, code) VALUES (1, '7')")));
        QMap<QString, QString> idMap{{QStringLiteral("7"), QStringLiteral("5")}};
        QMap<QString, QString> tableMap;
        kr::DataObject counter =
            object(QStringLiteral("counter"),
                   {{QStringLiteral("id"), 9}, {QStringLiteral("code"), QStringLiteral("7")}});
        QVERIFY(m_driver->saveObject(&counter, false, false, &idMap, false, false, &tableMap));
        QCOMPARE(idMap.value(QStringLiteral("9")), QStringLiteral("1"));
        QCOMPARE(scalar(*m_driver,
                        QStringLiteral(
                            "SELECT group_concat(id || ':' || code) FROM public_counter_real"))
                     .toString(),
                 QStringLiteral("1:7"));
    }

    // A record with no twin is stored, and its id is entered in the map as pointing to itself.
    // Later records that refer to it then find an entry too.
    void exchangeIdentityEntry()
    {
        QMap<QString, QString> idMap;
        QMap<QString, QString> tableMap;
        kr::DataObject tag =
            object(QStringLiteral("tag"), {{QStringLiteral("id"), rootId},
                                           {QStringLiteral("label"), QStringLiteral("t")}});
        QVERIFY(m_driver->saveObject(&tag, false, false, &idMap, false, false, &tableMap));
        QCOMPARE(idMap.value(tag.idValue().toString()), tag.idValue().toString());
        QCOMPARE(scalar(*m_driver, QStringLiteral("SELECT count(*) FROM public_tag_real")).toInt(),
                 1);
    }

    void exchangeMatchesStoredTwin_data()
    {
        QTest::addColumn<bool>("keepExisting");
        QTest::addRow("update") << false;
        QTest::addRow("keep existing") << true;
    }

    // The incoming person has a different id but matches on S, Ann and 1990, so it is taken for
    // the stored one. No second row appears, and the id map leads from the incoming id to the
    // stored id whether or not the row is updated.
    void exchangeMatchesStoredTwin()
    {
        QFETCH(bool, keepExisting);
        storePerson();
        QMap<QString, QString> idMap;
        QMap<QString, QString> tableMap;
        kr::DataObject person = object(QStringLiteral("person_common_data"),
                                       {{QStringLiteral("id"), text(childId)},
                                        {QStringLiteral("number"), QStringLiteral("99")},
                                        {QStringLiteral("surname"), QStringLiteral("Smyth")},
                                        {QStringLiteral("name"), QStringLiteral("Ann")},
                                        {QStringLiteral("birthday"), QDate(1990, 6, 6)}});
        QVERIFY(
            m_driver->saveObject(&person, false, false, &idMap, false, keepExisting, &tableMap));
        QCOMPARE(idMap.value(text(childId)), text(storedPerson));
        // The object keeps the id it came with; the stored id is handed out through the map alone.
        QCOMPARE(person.idValue().toString(), text(childId));
        // When existing rows are kept, nothing changes. Otherwise surname and birthday are taken
        // over, but the number stays 17 and the incoming 99 is not written.
        QCOMPARE(
            scalar(*m_driver, QStringLiteral("SELECT number || '/' || surname || '/' || birthday "
                                             "FROM public_person_common_data_real"))
                .toString(),
            keepExisting ? QStringLiteral("17/Smith/1990-01-01")
                         : QStringLiteral("17/Smyth/1990-06-06"));
        QCOMPARE(
            scalar(*m_driver, QStringLiteral("SELECT count(*) FROM public_person_common_data_real"))
                .toInt(),
            1);
    }

    // The table map sends the search for items to another table, where a twin with otherRootId is
    // found. The item table has no row with that id, so the update changes nothing and the record
    // is inserted under its own rootId.
    void exchangeUpdateOfNoRowFallsBack()
    {
        // The table's name is other "items", with a space and quotes in it. The search works only
        // if the driver quotes the name and doubles the inner quotes, as this statement does.
        QVERIFY(exec(*m_driver,
                     QStringLiteral("CREATE TABLE \"other \"\"items\"\"\" (id TEXT, name TEXT)")));
        QVERIFY(
            exec(*m_driver, QStringLiteral("INSERT INTO \"other \"\"items\"\"\" VALUES ('%1', 'n')")
                                .arg(text(otherRootId))));
        QMap<QString, QString> idMap;
        QMap<QString, QString> tableMap{
            {QStringLiteral("item"), QStringLiteral("other \"items\"")}};
        kr::DataObject item =
            object(QStringLiteral("item"),
                   {{QStringLiteral("id"), rootId}, {QStringLiteral("name"), QStringLiteral("n")}});
        QVERIFY(m_driver->saveObject(&item, false, false, &idMap, false, false, &tableMap));
        // The entry for the twin stays in the map even after the fallback. Its key is the braced
        // form because the object's id was set as a QUuid, whereas exchangeMatchesStoredTwin
        // passes text and finds a bare key.
        QCOMPARE(idMap.value(rootId.toString()), text(otherRootId));
        QCOMPARE(scalar(*m_driver,
                        QStringLiteral("SELECT count(*) FROM public_item_real WHERE id = '%1'")
                            .arg(text(rootId)))
                     .toInt(),
                 1);
    }

    // Matching is switched on here but both map pointers are null. The driver has to cope with
    // that and store the record.
    void exchangeWithoutMapsSaves()
    {
        kr::DataObject item =
            object(QStringLiteral("item"),
                   {{QStringLiteral("id"), rootId}, {QStringLiteral("name"), QStringLiteral("n")}});
        QVERIFY(m_driver->saveObject(&item, false, false, nullptr, false, false, nullptr));
        QCOMPARE(scalar(*m_driver, QStringLiteral("SELECT count(*) FROM public_item_real")).toInt(),
                 1);
    }

    // The two rows break the search at different steps: the search for the record itself, and the
    // search for the person a visitor refers to.
    void exchangeFailedSearchInsertsNothing_data()
    {
        QTest::addColumn<QString>("className");
        QTest::addRow("own record search") << "item";
        QTest::addRow("person search") << "person_common_data";
    }

    // The table map points to a table that does not exist, so the query fails. This must not be
    // taken for "no match found", which would insert a record that may already have a twin.
    void exchangeFailedSearchInsertsNothing()
    {
        QFETCH(QString, className);
        QMap<QString, QString> idMap;
        QMap<QString, QString> tableMap{{className, QStringLiteral("no such table")}};
        kr::DataObject visitor =
            object(QStringLiteral("visitor"), {{QStringLiteral("id"), rootId},
                                               {QStringLiteral("person_id"), text(childId)},
                                               {QStringLiteral("surname"), QStringLiteral("S")}});
        kr::DataObject item =
            object(QStringLiteral("item"),
                   {{QStringLiteral("id"), rootId}, {QStringLiteral("name"), QStringLiteral("n")}});
        kr::DataObject &saved = className == QLatin1String("item") ? item : visitor;
        TestSupport::LogCapture capture;
        QVERIFY(!m_driver->saveObject(&saved, false, false, &idMap, false, false, &tableMap));
        // All three tables are checked because saving a visitor can touch the person table as well
        // as its own. A failed person search must leave neither row behind.
        for (const char *table :
             {"public_item_real", "public_visitor_real", "public_person_common_data_real"})
            QCOMPARE(
                scalar(*m_driver, QStringLiteral("SELECT count(*) FROM ") + QLatin1String(table))
                    .toInt(),
                0);
    }

    // Installs a model from which the person entity is removed. The person step then has nothing
    // to work with; it must log a warning and let the visitor be stored with its link unchanged.
    void personStepWithoutDescription()
    {
        QJsonArray entities;
        for (const QJsonValue &value : ObjectsFixture::entities()) {
            if (value.toObject().value(QStringLiteral("entity")).toString() !=
                QLatin1String("person_common_data"))
                entities.append(value);
        }
        TestModel::install(m_config.filePath(QStringLiteral("without-persons.json")), entities);
        QMap<QString, QString> idMap;
        QMap<QString, QString> tableMap;
        kr::DataObject visitor =
            object(QStringLiteral("visitor"),
                   {{QStringLiteral("id"), rootId}, {QStringLiteral("person_id"), text(childId)}});
        TestSupport::LogCapture capture;
        const bool saved =
            m_driver->saveObject(&visitor, false, false, &idMap, false, false, &tableMap);
        // The full model goes back before the first check, which is why the result was put in a
        // variable. A failing QVERIFY leaves the function at once, and the tests that follow would
        // run with the cut model.
        TestModel::install(m_config.filePath(QStringLiteral("model.json")),
                           ObjectsFixture::entities());
        QVERIFY(saved);
        QVERIFY(
            capture.contains(QStringLiteral("no description of person_common_data"), QtWarningMsg));
        QCOMPARE(scalar(*m_driver, QStringLiteral("SELECT person_id FROM public_visitor_real"))
                     .toString(),
                 text(childId));
    }

    // mappedLink is what the id map should hold for childId after the save, with an empty string
    // meaning no entry. persons is the total in the person table, counting the planted one.
    void exchangePersonLinks_data()
    {
        QTest::addColumn<QVariant>("link");
        QTest::addColumn<QString>("surname");
        QTest::addColumn<QString>("storedLink");
        QTest::addColumn<QString>("mappedLink");
        QTest::addColumn<int>("persons");
        // The link already points to a stored person, so it is accepted by id. The surname Other
        // would not match Smith in a search, and no person is added.
        QTest::addRow("stored person")
            << QVariant(text(storedPerson)) << "Other" << text(storedPerson) << QString() << 1;
        // Without a link, the visitor's own surname, name and birthday are searched for. They
        // match the stored person, whose id is filled in as the link.
        QTest::addRow("null link, matching person")
            << QVariant() << "Smith" << text(storedPerson) << QString() << 1;
        // childId is not stored, but Sz, Ann and 1990 match the planted person. The visitor row
        // keeps the incoming link, and the map records which stored person it stands for.
        QTest::addRow("mapped link")
            << QVariant(text(childId)) << "Sz" << text(childId) << text(storedPerson) << 1;
        // Jones matches nobody, so a second person is created from the visitor's data. Unlike the
        // tag in exchangeIdentityEntry, this leaves no entry for the link in the map.
        QTest::addRow("new person")
            << QVariant(text(childId)) << "Jones" << text(childId) << QString() << 2;
    }

    void exchangePersonLinks()
    {
        QFETCH(QVariant, link);
        QFETCH(QString, surname);
        QFETCH(QString, storedLink);
        QFETCH(QString, mappedLink);
        QFETCH(int, persons);
        storePerson();
        QMap<QString, QString> idMap;
        QMap<QString, QString> tableMap;
        kr::DataObject visitor =
            object(QStringLiteral("visitor"), {{QStringLiteral("id"), rootId},
                                               {QStringLiteral("person_id"), link},
                                               {QStringLiteral("surname"), surname},
                                               {QStringLiteral("name"), QStringLiteral("Ann")},
                                               {QStringLiteral("birthday"), QDate(1990, 3, 3)},
                                               {QStringLiteral("badge"), QStringLiteral("b")}});
        QVERIFY2(m_driver->saveObject(&visitor, false, false, &idMap, false, false, &tableMap),
                 qPrintable(m_driver->lastError().toString()));
        QCOMPARE(scalar(*m_driver, QStringLiteral("SELECT person_id FROM public_visitor_real"))
                     .toString(),
                 storedLink);
        // value() returns an empty string for a missing key, so this one line also covers the rows
        // that expect no entry.
        QCOMPARE(idMap.value(text(childId)), mappedLink);
        QCOMPARE(
            scalar(*m_driver, QStringLiteral("SELECT count(*) FROM public_person_common_data_real"))
                .toInt(),
            persons);
    }

    // An INSERT can only be prepared with -1 at the end of the ladder. After the save the real id
    // must stand there, both in the stored text and in the list that a reload puts into the
    // object.
    void treeSaveCompletesLadder()
    {
        kr::DataObject root =
            object(QStringLiteral("place"), {{QStringLiteral("name"), QStringLiteral("r")}});
        QVERIFY(m_driver->saveObject(&root, true, false, nullptr, false, false, nullptr));
        const QUuid id = root.idValue().value<QUuid>();
        QCOMPARE(placeValue(id, QStringLiteral("ladder")).toString(),
                 QStringLiteral("{%1}").arg(text(id)));
        kr::DataObject child = object(QStringLiteral("place"), {{QStringLiteral("parent_id"), id}});
        QVERIFY(m_driver->saveObject(&child, true, true, nullptr, false, false, nullptr));
        const QUuid newId = child.idValue().value<QUuid>();
        QCOMPARE(child.fieldData(QStringLiteral("ladder")).toList(), (QVariantList{id, newId}));
        QCOMPARE(placeValue(newId, QStringLiteral("level")).toInt(), 2);
        QCOMPARE(placeValue(id, QStringLiteral("has_children")).toInt(), 1);
    }

    // Saving a parent passes its level on to the children. They are planted without ladders, so
    // the 2,2,2 at the end must come from the driver.
    void treeResavesChildrenOnce()
    {
        storePlace(rootId, QVariant(), QStringLiteral("{%1}").arg(text(rootId)));
        for (int i = 1; i <= 3; ++i) {
            // The loop number becomes the last digit of the uuid, so the first child has the same
            // id as childId.
            storePlace(QUuid(QStringLiteral("bbbbbbbb-0000-4000-8000-00000000000%1").arg(i)),
                       rootId, QString());
        }
        kr::DataObject root =
            object(QStringLiteral("place"),
                   {{QStringLiteral("id"), rootId}, {QStringLiteral("name"), QStringLiteral("r")}});
        m_driver->saves = 0;
        QVERIFY(m_driver->saveObject(&root, false, false, nullptr, true, false, nullptr));
        // One save for the root and one for each of its three children. A higher count would mean
        // that children are visited again.
        QCOMPARE(m_driver->saves, 4);
        QCOMPARE(
            scalar(*m_driver, QStringLiteral("SELECT group_concat(level) FROM public_place_real "
                                             "WHERE parent_id IS NOT NULL"))
                .toString(),
            QStringLiteral("2,2,2"));
    }

    // Builds root, child and grandchild, then moves the child below the other root. Both parents'
    // flags, the grandchild's ladder and its level all have to follow, although the grandchild is
    // not passed to the final save.
    void treeMoveRelevelsDescendants()
    {
        storePlace(rootId, QVariant(), QStringLiteral("{%1}").arg(text(rootId)));
        storePlace(otherRootId, QVariant(), QStringLiteral("{%1}").arg(text(otherRootId)));
        // Gives both roots a known starting value, so that a 1 found later must have been written
        // by the driver.
        QVERIFY(exec(*m_driver, QStringLiteral("UPDATE public_place_real SET has_children = 0")));
        kr::DataObject child =
            object(QStringLiteral("place"),
                   {{QStringLiteral("id"), childId}, {QStringLiteral("parent_id"), rootId}});
        QVERIFY(m_driver->saveObject(&child, true, false, nullptr, true, false, nullptr));
        kr::DataObject grandChild =
            object(QStringLiteral("place"),
                   {{QStringLiteral("id"), grandChildId}, {QStringLiteral("parent_id"), childId}});
        QVERIFY(m_driver->saveObject(&grandChild, true, false, nullptr, true, false, nullptr));
        QCOMPARE(placeValue(rootId, QStringLiteral("has_children")).toInt(), 1);

        kr::DataObject moved =
            object(QStringLiteral("place"),
                   {{QStringLiteral("id"), childId}, {QStringLiteral("parent_id"), otherRootId}});
        // Reset after the tree has been built, so that the count covers the move alone.
        m_driver->saves = 0;
        QVERIFY(m_driver->saveObject(&moved, false, false, nullptr, true, false, nullptr));
        // The grandchild is both a child of a child and a holder of the moved id: saved once.
        QCOMPARE(m_driver->saves, 2);
        // The child was the only one below this root, so the flag has to drop back to 0 when it
        // leaves.
        QCOMPARE(placeValue(rootId, QStringLiteral("has_children")).toInt(), 0);
        QCOMPARE(placeValue(otherRootId, QStringLiteral("has_children")).toInt(), 1);
        // The new path is otherRootId, childId, grandChildId. Three entries give level 3, as
        // before the move, so it is the ladder that shows the change of root.
        QCOMPARE(
            placeValue(grandChildId, QStringLiteral("ladder")).toString(),
            QStringLiteral("{%1,%2,%3}").arg(text(otherRootId), text(childId), text(grandChildId)));
        QCOMPARE(placeValue(grandChildId, QStringLiteral("level")).toInt(), 3);
    }
};

// The class with Q_OBJECT is defined in this .cpp, so its moc file is included below, after the
// definition. Without it the meta-object code would be missing.
TARN_TEST_GUILESS_MAIN(TestSqliteObjects)
#include "tst_sqliteobjects.moc"
