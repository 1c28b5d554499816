// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// The PostgreSQL driver's single objects on a fresh database of the test server: load, find,
// batched field updates, save and delete.
#include "pgobjectsfixture.h"

#include <krcore/dataobject.h>

#include <support/testclasses.h>

#include <QDate>
#include <QDateTime>
#include <QJsonObject>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTest>
#include <QUuid>

// QUuid turns text it cannot parse into a null uuid without an error, so the literals must be well
// formed; a typo would quietly change a "missing row" case into a null one.
static QVariant uuidVariant(const char *text)
{
    return QVariant(QUuid(QLatin1String(text)));
}

// Each case prepares rows with plain SQL through m_central, lets driver() act on a kr::DataObject,
// and then reads the tables again with SQL, so the driver's own reads do not vouch for its writes.
// Many cases count whole tables or select without a WHERE, which works only because each case
// starts on a database without the rows of the one before. Expected results sit in the _data()
// tables, and the slots hold the shared steps.
class tst_SqlTransportObjects : public PgObjectsFixture::Suite
{
    Q_OBJECT

public:
    tst_SqlTransportObjects() : Suite(Scope::EachCase) {}

private:
    // Returns the new row's id by way of RETURNING. The values are pasted into the statement
    // unescaped, so they must not contain an apostrophe; the ISO form of the date, such as
    // 1990-06-15, reads the same under every date style of the server.
    QVariant insertPerson(const QString &surname, const QString &name, const QDate &birthday)
    {
        return m_central->scalar(
            QStringLiteral("INSERT INTO public.person_common_data(surname, name, birthday) "
                           "VALUES ('%1', '%2', '%3') RETURNING id")
                .arg(surname, name, birthday.toString(Qt::ISODate)));
    }

    // The object has no id yet, which is the state in which a save adds a row and hands the id
    // back.
    kr::DataObject gear(const QString &name)
    {
        kr::DataObject object(QStringLiteral("gear"));
        object.setFieldData(QStringLiteral("name"), name);
        return object;
    }

private Q_SLOTS:
    void loadRejects_data()
    {
        QTest::addColumn<QString>("className");
        QTest::addColumn<bool>("withObject");
        QTest::addColumn<QVariant>("id");
        QTest::addColumn<QString>("error");
        // A well-formed id that no row has, so each row of the table below breaks one condition
        // and meets the others.
        const QVariant missing = uuidVariant("{6f1c0e6e-3f7c-4b51-9a55-0b8f5d1d2c11}");
        QTest::addRow("null id") << "gear" << true << QVariant() << "Пустой идентификатор";
        QTest::addRow("null object") << "gear" << false << missing << "try load NULL object";
        QTest::addRow("unknown entity") << "nosuch" << true << missing << "entity nosuch no found";
        QTest::addRow("missing row") << "gear" << true << missing << "Данные не найдены!";
    }

    void loadRejects()
    {
        QFETCH(QString, className);
        QFETCH(bool, withObject);
        QFETCH(QVariant, id);
        QFETCH(QString, error);
        // The message has to be announced before the call. It is announced for this row alone,
        // because Qt Test fails a case whose announced message never comes.
        if (!withObject)
            QTest::ignoreMessage(QtCriticalMsg, "try load NULL object");
        kr::DataObject object(className);
        // A value to be lost: a refused load must leave the object's fields as they were.
        object.setFieldData(QStringLiteral("name"), QStringLiteral("kept"));
        QVERIFY(!driver().loadObject(withObject ? &object : nullptr, id));
        QCOMPARE(driver().lastError().text(), error);
        QCOMPARE(object.fieldData(QStringLiteral("name")).toString(), QStringLiteral("kept"));
    }

    void loadReadsTypedValues()
    {
        // note and date_time_mod are left out on purpose. The checks below expect the column's
        // default "none" and a time stamped by the database.
        const QVariant id = m_central->scalar(QStringLiteral(
            "INSERT INTO stock.gear(name, sizes, spec) VALUES ('drill', '{3,5}', '{\"a\":1}') "
            "RETURNING id"));
        kr::DataObject object(QStringLiteral("gear"));
        QVERIFY2(driver().loadObject(&object, id), qPrintable(driver().lastError().text()));
        QCOMPARE(object.idValue().toUuid(), id.toUuid());
        QCOMPARE(object.fieldData(QStringLiteral("name")).toString(), QStringLiteral("drill"));
        // The array column arrives as a list of numbers and not as the server's text {3,5}.
        QCOMPARE(object.fieldData(QStringLiteral("sizes")).toList(), (QVariantList{3, 5}));
        QCOMPARE(object.fieldData(QStringLiteral("note")).toString(), QStringLiteral("none"));
        QVERIFY(object.fieldData(QStringLiteral("date_time_mod")).toDateTime().isValid());
    }

    // find() stores one person, Petrov Ivan born 1990-06-15, and one tag. The rows show that each
    // person field is matched in its own way: surname by its first letter, birthday by its year,
    // name by the whole value.
    void find_data()
    {
        QTest::addColumn<QString>("entity");
        QTest::addColumn<QVariantMap>("search");
        QTest::addColumn<bool>("useKey");
        QTest::addColumn<bool>("found");
        const QDate birthday(1990, 6, 15);
        // Pavlov finds Petrov because only the P is compared, while Sidorov below does not.
        QTest::addRow("first letter of a look-alike")
            << "person_common_data" << QVariantMap{{"surname", "Pavlov"}} << false << true;
        QTest::addRow("first letter differs")
            << "person_common_data" << QVariantMap{{"surname", "Sidorov"}} << false << false;
        // 1990-01-02 matches 1990-06-15 since only the year counts; the same day and month in 1991
        // does not.
        QTest::addRow("year of another day")
            << "person_common_data" << QVariantMap{{"birthday", QDate(1990, 1, 2)}} << false
            << true;
        QTest::addRow("other year")
            << "person_common_data" << QVariantMap{{"birthday", QDate(1991, 6, 15)}} << false
            << false;
        QTest::addRow("whole value")
            << "person_common_data" << QVariantMap{{"name", "Ivan"}} << false << true;
        // "Iva" is the beginning of "Ivan", so a prefix match would wrongly find the row.
        QTest::addRow("whole value differs")
            << "person_common_data" << QVariantMap{{"name", "Iva"}} << false << false;
        QTest::addRow("all modes together")
            << "person_common_data"
            << QVariantMap{{"surname", "P"}, {"name", "Ivan"}, {"birthday", birthday}} << false
            << true;
        // With every value null there is nothing to search by, and the answer has to be "not
        // found" and not simply some row of the table.
        QTest::addRow("all values null")
            << "person_common_data" << QVariantMap{{"surname", QVariant()}, {"name", QVariant()}}
            << false << false;
        // The entity "tag" has no search fields, so the id given to findObject() decides and the
        // label in the map is not what finds the row.
        QTest::addRow("no search fields: the key")
            << "tag" << QVariantMap{{"label", "x"}} << true << true;
    }

    void find()
    {
        QFETCH(QString, entity);
        QFETCH(QVariantMap, search);
        QFETCH(bool, useKey);
        QFETCH(bool, found);
        // Both rows are stored in every case, so a "not found" is the result of the search and not
        // of an empty table.
        const QVariant person =
            insertPerson(QStringLiteral("Petrov"), QStringLiteral("Ivan"), QDate(1990, 6, 15));
        const QVariant tag = m_central->scalar(
            QStringLiteral("INSERT INTO public.tag(label) VALUES ('x') RETURNING id"));
        QMap<QString, QVariant> map = search;
        const QVariant result = driver().findObject(useKey ? tag : QVariant(), entity, &map);
        // "Not found" is a null variant. When something is found, the id is compared too, so a hit
        // on a wrong row does not pass.
        QCOMPARE(result.isNull(), !found);
        if (found)
            QCOMPARE(result.toString(), (useKey ? tag : person).toString());
    }

    void findUnknownEntity()
    {
        // The map is a null pointer here: for an unknown entity the call has to come back with the
        // error without needing it.
        QVERIFY(driver().findObject(QVariant(1), QStringLiteral("nosuch"), nullptr).isNull());
        QCOMPARE(driver().lastError().text(), QStringLiteral("entity nosuch no found"));
        QVERIFY(!driver().updateObjectFieldData(QStringLiteral("nosuch"), QStringLiteral("x"),
                                                {{QStringLiteral("1"), 1}}));
        QCOMPARE(driver().lastError().text(), QStringLiteral("entity nosuch no found"));
    }

    void updateFieldInBatches_data()
    {
        QTest::addColumn<int>("entries");
        QTest::addColumn<int>("badAt");
        QTest::addColumn<bool>("result");
        QTest::addColumn<int>("statements");
        QTest::addColumn<int>("written");
        // Entries are written 1 000 to a statement: 2 500 make batches of 1 000, 1 000 and 500.
        QTest::addRow("2 500 entries") << 2500 << -1 << true << 3 << 2500;
        // A full last batch must not be followed by an empty statement, so the expected number is
        // one and not two.
        QTest::addRow("exactly 1 000") << 1000 << -1 << true << 1 << 1000;
        // Position 1 500 falls in the second batch. The first stays written, as the batches are
        // not undone together, the refused one is not in the count, and the third is not written.
        QTest::addRow("bad value at 1 500") << 2500 << 1500 << false << 1 << 1000;
    }

    void updateFieldInBatches()
    {
        QFETCH(int, entries);
        QFETCH(int, badAt);
        QFETCH(bool, result);
        QFETCH(int, statements);
        QFETCH(int, written);
        QVERIFY(m_central->exec(QStringLiteral("INSERT INTO public.item(name) SELECT 'n' || g FROM "
                                               "generate_series(1, %1) g")
                                    .arg(entries)));
        // The second argument is false so that the connection, which m_central already holds open,
        // is only looked up and not opened again.
        QSqlQuery ids(QSqlDatabase::database(m_central->database().connectionName(), false));
        // Sorting by the id's text gives the order in which QMap keeps its string keys. The loop
        // index is therefore the entry's place in the map, which puts the bad value into the
        // intended batch.
        QVERIFY(ids.exec(QStringLiteral("SELECT id::text FROM public.item ORDER BY id::text")));
        QMap<QString, QVariant> values;
        int index = 0;
        while (ids.next()) {
            // Every good entry gets the same number, so counting the rows with serial = 7 tells
            // how many were really written.
            values.insert(ids.value(0).toString(),
                          index == badAt ? QVariant(QStringLiteral("not a number")) : QVariant(7));
            ++index;
        }
        // Counting starts after the preparations, so that only the statements of the call under
        // test are in the number.
        m_central->resetStatements();
        QCOMPARE(driver().updateObjectFieldData(QStringLiteral("item"), QStringLiteral("serial"),
                                                values),
                 result);
        // A refused batch leaves its reason, not an earlier statement's.
        if (!result)
            QVERIFY2(driver().lastError().text().contains(QLatin1String("not a number")),
                     qPrintable(driver().lastError().text()));
        QCOMPARE(m_central->statements(QStringLiteral("UPDATE"), QStringLiteral("item")),
                 statements);
        QCOMPARE(
            m_central->scalar(QStringLiteral("SELECT count(*) FROM public.item WHERE serial = 7"))
                .toInt(),
            written);
    }

    // The three flags of a save vary here: whether the object is declared new, whether it is read
    // back, and whether it brings an id. In all four cases one row named "press" has to result.
    void saveWritesAndReadsBack_data()
    {
        QTest::addColumn<bool>("asNew");
        QTest::addColumn<bool>("reload");
        QTest::addColumn<QVariant>("id");
        const QVariant absent = uuidVariant("{0b5e3c44-8f6a-4d2e-9d43-3c7a1e2f5b60}");
        QTest::addRow("null id, write") << false << true << QVariant();
        QTest::addRow("null id, insert") << true << true << QVariant();
        // The save is not declared as an insert, yet no row has this id. The object must then be
        // added under the id it brought, and not under a new one or not at all.
        QTest::addRow("id no row has") << false << true << absent;
        QTest::addRow("null id, no reload") << false << false << QVariant();
    }

    void saveWritesAndReadsBack()
    {
        QFETCH(bool, asNew);
        QFETCH(bool, reload);
        QFETCH(QVariant, id);
        kr::DataObject object = gear(QStringLiteral("press"));
        if (!id.isNull())
            object.setIdValue(id);
        QVERIFY2(driver().saveObject(&object, asNew, reload, nullptr, false, false, nullptr),
                 qPrintable(driver().lastError().text()));
        // The id has to come back without a reload too; the caller has no other link to the row
        // just added.
        QVERIFY(!object.idValue().isNull());
        if (!id.isNull())
            QCOMPARE(object.idValue().toUuid(), id.toUuid());
        QCOMPARE(m_central
                     ->scalar(QStringLiteral("SELECT name FROM stock.gear WHERE id = '%1'")
                                  .arg(object.idValue().toUuid().toString(QUuid::WithoutBraces)))
                     .toString(),
                 QStringLiteral("press"));
        // The server's dates come back with a reload only.
        QCOMPARE(object.fieldData(QStringLiteral("date_time_mod")).toDateTime().isValid(), reload);
    }

    // The first save adds the row and sets the object's id, and the second finds the row by that
    // id. An unchanged id and a count of one show that no second row was added.
    void saveUpdatesByIdWithServerDates()
    {
        kr::DataObject object = gear(QStringLiteral("first"));
        QVERIFY(driver().saveObject(&object, false, true, nullptr, false, false, nullptr));
        const QVariant id = object.idValue();
        object.setFieldData(QStringLiteral("name"), QStringLiteral("second"));
        QVERIFY(driver().saveObject(&object, false, true, nullptr, false, false, nullptr));
        QCOMPARE(object.idValue(), id);
        QCOMPARE(m_central->scalar(QStringLiteral("SELECT count(*) FROM stock.gear")).toInt(), 1);
        QCOMPARE(m_central->scalar(QStringLiteral("SELECT name FROM stock.gear")).toString(),
                 QStringLiteral("second"));
        // The table's stamp has microseconds; read back, they round to the millisecond.
        for (const QString &dates :
             {QStringLiteral("date_vnes_inf"), QStringLiteral("date_time_mod")}) {
            // Adding 500 microseconds before cutting to milliseconds rounds to the nearest one:
            // .123600 becomes .124100 and is cut to .124, while .123400 becomes .123900 and is cut
            // to .123. Cutting alone would differ from the driver's value by a millisecond in
            // about half of the runs.
            QCOMPARE(object.fieldData(dates).toDateTime(),
                     m_central
                         ->scalar(QStringLiteral("SELECT date_trunc('milliseconds', %1 + "
                                                 "interval '500 microseconds') FROM "
                                                 "stock.gear")
                                      .arg(dates))
                         .toDateTime());
        }
    }

    // Each value has two expected texts because a save treats empty values differently: on an
    // insert the column's default applies, on an update NULL replaces what was stored. "<null>" is
    // the mark that saveValues() puts in place of an SQL NULL.
    void saveValues_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<QString>("onInsert");
        QTest::addColumn<QString>("onUpdate");
        const QUuid part(QStringLiteral("{8d1f0c2a-5b3e-4c6d-9e7f-1a2b3c4d5e6f}"));
        // The only row where the two differ: note has the default "none", which an insert leaves
        // in force and an update overwrites with NULL.
        QTest::addRow("blank text") << "note" << QVariant(QStringLiteral("   ")) << "none"
                                    << "<null>";
        QTest::addRow("null uuid") << "owner_id" << QVariant(QUuid()) << "<null>"
                                   << "<null>";
        QTest::addRow("empty list") << "sizes" << QVariant(QVariantList()) << "<null>"
                                    << "<null>";
        QTest::addRow("empty JSON") << "spec" << QVariant(QJsonObject()) << "<null>"
                                    << "<null>";
        // A single uuid is saved into an array column. The braces expected here are those of a
        // one-element PostgreSQL array, not the ones Qt writes around a uuid.
        QTest::addRow("one uuid in an array")
            << "parts" << QVariant(part) << "{8d1f0c2a-5b3e-4c6d-9e7f-1a2b3c4d5e6f}"
            << "{8d1f0c2a-5b3e-4c6d-9e7f-1a2b3c4d5e6f}";
        // Expected is the server's text form of the array, which has no spaces after the commas.
        QTest::addRow("integer list") << "sizes" << QVariant(QVariantList{4, 8}) << "{4,8}"
                                      << "{4,8}";
        QTest::addRow("JSON object")
            << "spec" << QVariant(QJsonObject{{QStringLiteral("k"), QStringLiteral("v")}})
            << "{\"k\": \"v\"}"
            << "{\"k\": \"v\"}";
        // An apostrophe would end an SQL literal early if the driver pasted it in unescaped; it
        // has to be stored as a single one.
        QTest::addRow("quote in a text") << "note" << QVariant(QStringLiteral("it's")) << "it's"
                                         << "it's";
    }

    void saveValues()
    {
        QFETCH(QString, field);
        QFETCH(QVariant, value);
        QFETCH(QString, onInsert);
        QFETCH(QString, onUpdate);
        // Reads the column as text, so that one comparison serves uuids, arrays and JSON alike.
        // The coalesce keeps NULL apart from an empty text, since a null QVariant would turn into
        // an empty string as well.
        const auto stored = [&](const QVariant &id) {
            const QVariant text = m_central->scalar(
                QStringLiteral(
                    "SELECT coalesce(%1::text, '<null>') FROM stock.gear WHERE id = '%2'")
                    .arg(field, id.toUuid().toString(QUuid::WithoutBraces)));
            return text.toString();
        };
        kr::DataObject object = gear(QStringLiteral("valued"));
        object.setFieldData(field, value);
        QVERIFY2(driver().saveObject(&object, false, false, nullptr, false, false, nullptr),
                 qPrintable(driver().lastError().text()));
        // The object had no id, so this was the insert.
        QCOMPARE(stored(object.idValue()), onInsert);

        // An update writes NULL over a stored value.
        const QVariant id = m_central->scalar(QStringLiteral(
            "INSERT INTO stock.gear(name, note, owner_id, sizes, spec, parts) VALUES ('full', "
            "'old', uuid_generate_v4(), '{1}', '{\"x\":1}', ARRAY[uuid_generate_v4()]) "
            "RETURNING id"));
        // The object is built by hand and not loaded, so it carries just the id, the name and the
        // field under test. The row above has a value in every column that the table tries, so a
        // NULL found afterwards was written by this save.
        kr::DataObject existing = gear(QStringLiteral("full"));
        existing.setIdValue(id.toUuid());
        existing.setFieldData(field, value);
        QVERIFY(driver().saveObject(&existing, false, false, nullptr, false, false, nullptr));
        QCOMPARE(stored(id), onUpdate);
    }

    // The field "total" may be set on an object, but the driver has to leave it out of what it
    // writes. The save must succeed in spite of it, and the row must load again afterwards.
    void computedFieldIsNeverWritten()
    {
        kr::DataObject object = gear(QStringLiteral("computed"));
        object.setFieldData(QStringLiteral("total"), 42);
        QVERIFY2(driver().saveObject(&object, false, true, nullptr, false, false, nullptr),
                 qPrintable(driver().lastError().text()));
        // Looks at the record the driver builds for writing, so the field's absence is checked
        // directly and not only by the save's success.
        QVERIFY(!driver().generateRecord(&object, false).contains(QStringLiteral("total")));
        kr::DataObject loaded(QStringLiteral("gear"));
        QVERIFY2(driver().loadObject(&loaded, object.idValue()),
                 qPrintable(driver().lastError().text()));
        QCOMPARE(loaded.fieldData(QStringLiteral("name")).toString(), QStringLiteral("computed"));
    }

    void saveFailureKeepsObject()
    {
        kr::DataObject object(QStringLiteral("tag")); // label is NOT NULL
        // Blank text is not stored as text, as saveValues() shows for note. The label is thus left
        // without a value and the NOT NULL rule refuses the row.
        object.setFieldData(QStringLiteral("label"), QStringLiteral(" "));
        QVERIFY(!driver().saveObject(&object, false, true, nullptr, false, false, nullptr));
        QCOMPARE(driver().lastError().basicText(), QStringLiteral("Failed to save object: tag"));
        QCOMPARE(driver().lastError().type(), 3);
        // After a failed insert the object must still count as unsaved. With an id left in it, it
        // would look like a stored row that does not exist.
        QVERIFY(object.idValue().isNull());

        kr::DataObject unknown(QStringLiteral("nosuch"));
        // The text has to match the driver's message to the letter, the spaces inside the quotes
        // included, or the case fails for a message that did not come.
        QTest::ignoreMessage(QtCriticalMsg,
                             "Failed to save data object ' nosuch ' : no XML entity recieved.");
        QVERIFY(!driver().saveObject(&unknown, false, true, nullptr, false, false, nullptr));
    }

    // Deleting goes by the id first. Unless idOnly is set, an id without a row leads to a second
    // attempt that looks for a row with the object's own values.
    void deleteObjects_data()
    {
        QTest::addColumn<bool>("idOnly");
        QTest::addColumn<bool>("storedUnderOtherId");
        QTest::addColumn<bool>("result");
        QTest::addColumn<QStringList>("left");
        // Stored: Petrov Ivan 1990 (the twin, or the object itself), Pavlov Ivan 1990 (a
        // first-letter look-alike).
        QTest::addRow("by id") << false << false << true << QStringList{"Pavlov"};
        // With idOnly the values are not tried: the answer is false and both people stay.
        QTest::addRow("id only, other id")
            << true << true << false << QStringList{"Pavlov", "Petrov"};
        // Pavlov shares the first letter, name and birthday year, which is enough for findObject()
        // to take him for Petrov. The fallback must compare whole values, so only Petrov goes.
        QTest::addRow("fallback: the exact twin") << false << true << true << QStringList{"Pavlov"};
    }

    void deleteObjects()
    {
        QFETCH(bool, idOnly);
        QFETCH(bool, storedUnderOtherId);
        QFETCH(bool, result);
        QFETCH(QStringList, left);
        const QDate birthday(1990, 6, 15);
        const QVariant twin =
            insertPerson(QStringLiteral("Petrov"), QStringLiteral("Ivan"), birthday);
        insertPerson(QStringLiteral("Pavlov"), QStringLiteral("Ivan"), birthday);
        kr::DataObject object(QStringLiteral("person_common_data"));
        // The load fills in all the fields, which the fallback needs for its comparison with the
        // stored row.
        QVERIFY(driver().loadObject(&object, twin));
        // A new random id that no row has stands for an object stored elsewhere under another key.
        if (storedUnderOtherId)
            object.setIdValue(QUuid::createUuid());
        QCOMPARE(driver().delObject(&object, idOnly), result);
        QSqlQuery rows(QSqlDatabase::database(m_central->database().connectionName(), false));
        QVERIFY(
            rows.exec(QStringLiteral("SELECT surname FROM public.person_common_data ORDER BY 1")));
        // The list is sorted by the query, so the names in the "left" column have to be in
        // alphabetical order.
        QStringList surnames;
        while (rows.next())
            surnames.append(rows.value(0).toString());
        QCOMPARE(surnames, left);
    }

    // A delete by id compares the object's change time with the stored row's. A row changed since
    // the read is kept, and the call still answers true; the result alone does not tell whether
    // the row is gone, so the count is checked as well.
    void deleteByIdGuardsTheChangeTime_data()
    {
        QTest::addColumn<QString>("storedChange");
        QTest::addColumn<bool>("withDate");
        QTest::addColumn<bool>("result");
        QTest::addColumn<int>("left");
        QTest::addRow("stored row changed after the read: kept")
            << "now() + interval '1 hour'" << true << true << 1;
        QTest::addRow("stored row older: deleted") << "'2000-01-01'" << true << true << 0;
        // Without a time of its own the object has nothing to compare, so the guard does not apply
        // and even a newer row is deleted.
        QTest::addRow("object without a change time: deleted")
            << "now() + interval '1 hour'" << false << true << 0;
    }

    void deleteByIdGuardsTheChangeTime()
    {
        QFETCH(QString, storedChange);
        QFETCH(bool, withDate);
        QFETCH(bool, result);
        QFETCH(int, left);
        const QVariant stored =
            insertPerson(QStringLiteral("Petrov"), QStringLiteral("Ivan"), QDate(1990, 6, 15));
        kr::DataObject object(QStringLiteral("person_common_data"));
        QVERIFY(driver().loadObject(&object, stored));
        // Makes sure the load brought a change time. Without one, the first two rows would test
        // the unguarded delete instead.
        QVERIFY(object.fieldData(QStringLiteral("date_time_mod")).toDateTime().isValid());
        if (!withDate)
            object.setFieldData(QStringLiteral("date_time_mod"), QVariant());
        // The table's stamping trigger would set the central clock's time instead.
        QVERIFY(m_central->exec(
            QStringLiteral("ALTER TABLE public.person_common_data DISABLE TRIGGER USER")));
        // With the trigger off, the time written here stays as given: one hour ahead is later than
        // the object's, the year 2000 is earlier.
        QVERIFY(m_central->exec(
            QStringLiteral("UPDATE public.person_common_data SET date_time_mod = %1")
                .arg(storedChange)));
        // The triggers are switched on again before the delete, so that it runs under the table's
        // usual conditions.
        QVERIFY(m_central->exec(
            QStringLiteral("ALTER TABLE public.person_common_data ENABLE TRIGGER USER")));
        // A kept row is tried in both modes, because the fallback must not remove what the guard
        // by id has spared.
        for (bool idOnly : {true, false}) {
            QCOMPARE(driver().delObject(&object, idOnly), result);
            QCOMPARE(
                m_central->scalar(QStringLiteral("SELECT count(*) FROM public.person_common_data"))
                    .toInt(),
                left);
            // The first call has removed the row. A second would find nothing to delete and so
            // test something else.
            if (left == 0)
                break;
        }
    }

    // The fallback has two limits: it spares a row changed since the object was read, and it does
    // not choose between several rows with the same values.
    void deleteFallbackSparesChangedAndAmbiguous()
    {
        const QDate birthday(1990, 6, 15);
        const QVariant twin =
            insertPerson(QStringLiteral("Petrov"), QStringLiteral("Ivan"), birthday);
        kr::DataObject object(QStringLiteral("person_common_data"));
        QVERIFY(driver().loadObject(&object, twin));
        // No row has this id, so the delete by id finds nothing and the fallback decides in both
        // halves of the test.
        object.setIdValue(QUuid::createUuid());
        // Changed after the object was read: kept.
        QVERIFY(m_central->exec(QStringLiteral("UPDATE public.person_common_data SET "
                                               "date_time_mod = now() + interval '1 hour'")));
        // Sparing a changed row is no failure: the answer is true, as in
        // deleteByIdGuardsTheChangeTime(), and only the count shows that the row is still there.
        QVERIFY(driver().delObject(&object, false));
        QCOMPARE(m_central->scalar(QStringLiteral("SELECT count(*) FROM public.person_common_data"))
                     .toInt(),
                 1);
        // Two exact twins: neither is deleted and the answer says so.
        insertPerson(QStringLiteral("Petrov"), QStringLiteral("Ivan"), birthday);
        QVERIFY(m_central->exec(QStringLiteral("UPDATE public.person_common_data SET "
                                               "date_time_mod = '2000-01-01'")));
        QVERIFY(!driver().delObject(&object, false));
        QCOMPARE(m_central->scalar(QStringLiteral("SELECT count(*) FROM public.person_common_data"))
                     .toInt(),
                 2);
    }

    void deleteFailureIsReported()
    {
        const QDate birthday(1990, 6, 15);
        const QVariant twin =
            insertPerson(QStringLiteral("Petrov"), QStringLiteral("Ivan"), birthday);
        kr::DataObject object(QStringLiteral("person_common_data"));
        QVERIFY(driver().loadObject(&object, twin));
        // The id matches no row but the values match exactly one, so the call gets as far as a
        // real DELETE in its fallback.
        object.setIdValue(QUuid::createUuid());
        // A referencing row makes the DELETE fail.
        QVERIFY(m_central->exec(
            QStringLiteral(
                "CREATE TABLE public.holder(p uuid REFERENCES public.person_common_data(id));"
                "INSERT INTO public.holder VALUES ('%1')")
                .arg(twin.toUuid().toString(QUuid::WithoutBraces))));
        // The reference has no ON DELETE clause, so PostgreSQL refuses to remove a row that is
        // still referred to. The driver has to pass this on as false and not treat it as nothing
        // found.
        QVERIFY(!driver().delObject(&object, false));
        // The message names the entity and marks a failed statement, where the false for an id
        // without a row comes from finding nothing.
        QCOMPARE(driver().lastError().basicText(),
                 QStringLiteral("Failed to delete object: person_common_data"));
        QCOMPARE(m_central->scalar(QStringLiteral("SELECT count(*) FROM public.person_common_data"))
                     .toInt(),
                 1);
    }
};

TARN_TEST_GUILESS_MAIN(tst_SqlTransportObjects)
#include "tst_sqltransportobjects.moc"
