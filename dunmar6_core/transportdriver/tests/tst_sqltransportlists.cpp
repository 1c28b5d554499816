// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// The PostgreSQL driver's list saves on a fresh database of the test server: the bulk way's
// statements (counted by statement triggers), exchange matches, person records, the rollback
// and the row way after it, and the numbering of multi-group rows.
#include "pgobjectsfixture.h"

#include <krcore/dataobject.h>

#include <support/testclasses.h>

#include <QDate>
#include <QTest>
#include <QUuid>

// Saves lists of objects through the driver and checks on the server both the rows that result
// and, in some tests, how many INSERT statements it took. The builders make objects with fresh
// ids, save() hands a list to the driver, and count() and the statement counter of m_central read
// the outcome. opened() stores one person under this fixed id, the target of the matches, and then
// resets the counter. The suite uses Scope::EachCase, and the tests need it: they expect exact
// totals in tables they share.
static const char storedPerson[] = "2c8e5a10-4b7d-4f3e-8a61-0d9c7b5e3f21";

static kr::DataObject item(const QString &name, const QVariant &serial = QVariant())
{
    kr::DataObject object(QStringLiteral("item"));
    // The id is new each time, so a match with a stored item can only come from the other fields.
    object.setFieldData(QStringLiteral("id"), QUuid::createUuid());
    object.setFieldData(QStringLiteral("name"), name);
    // Without a serial the field is not set at all, which differs from setting it to a null value
    // by hand.
    if (!serial.isNull())
        object.setFieldData(QStringLiteral("serial"), serial);
    return object;
}

static kr::DataObject tag(const QString &label)
{
    kr::DataObject object(QStringLiteral("tag"));
    object.setFieldData(QStringLiteral("id"), QUuid::createUuid());
    object.setFieldData(QStringLiteral("label"), label);
    return object;
}

// The first name, day and month are fixed, so persons differ only by surname and year. Ivan Pavlov
// born 3 March 1990 is expected to match the stored Ivan Petrov born 15 June 1990, while Ivan
// Sidorov with Pavlov's birthday is not.
static kr::DataObject person(const QString &surname, int year)
{
    kr::DataObject object(QStringLiteral("person_common_data"));
    object.setFieldData(QStringLiteral("id"), QUuid::createUuid());
    object.setFieldData(QStringLiteral("surname"), surname);
    object.setFieldData(QStringLiteral("name"), QStringLiteral("Ivan"));
    object.setFieldData(QStringLiteral("birthday"), QDate(year, 3, 3));
    return object;
}

class tst_SqlTransportLists : public PgObjectsFixture::Suite
{
    Q_OBJECT

public:
    tst_SqlTransportLists() : Suite(Scope::EachCase) {}

private:
    int count(const QString &table, const QString &where = QStringLiteral("true"))
    {
        return m_central
            ->scalar(QStringLiteral("SELECT count(*) FROM %1 WHERE %2").arg(table, where))
            .toInt();
    }
    bool save(QList<kr::DataObject> &list, bool asNew, bool rawSave,
              QMap<QString, QString> *idMap = nullptr, bool keepMatched = false)
    {
        // Reload is fixed at false here; the test that needs it calls the driver directly.
        return driver().saveObjectList(list, asNew, false, idMap, rawSave, keepMatched, nullptr);
    }

    void opened() override
    {
        // The number 7 is set by none of the test objects, so finding it later shows that the
        // stored record was kept and not replaced.
        QVERIFY(m_central->exec(
            QStringLiteral("INSERT INTO public.person_common_data(id, surname, name, birthday, "
                           "number) VALUES ('%1', 'Petrov', 'Ivan', '1990-06-15', '7')")
                .arg(QLatin1String(storedPerson))));
        // Has to follow the INSERT above, which would otherwise be counted among the statements of
        // the test.
        m_central->resetStatements();
    }

private Q_SLOTS:
    void runsOfOneTableShareAStatement()
    {
        // The tag splits the items into the runs a1, a2 and a3. Only neighbours of one table share
        // a statement, which makes two INSERTs for item and one for tag; joining all three items
        // would break the order of the list.
        QList<kr::DataObject> list{item(QStringLiteral("a1")), item(QStringLiteral("a2")),
                                   tag(QStringLiteral("b")), item(QStringLiteral("a3"))};
        QVERIFY2(save(list, false, true), qPrintable(driver().lastError().text()));
        QCOMPARE(m_central->statements(QStringLiteral("INSERT"), QStringLiteral("item")), 2);
        QCOMPARE(m_central->statements(QStringLiteral("INSERT"), QStringLiteral("tag")), 1);
        QCOMPARE(count(QStringLiteral("public.item")), 3);
        QCOMPARE(count(QStringLiteral("public.tag")), 1);
        // A null value leaves the column default.
        QCOMPARE(count(QStringLiteral("public.item"), QStringLiteral("note = 'none'")), 3);
    }

    void longRunsAreSplit()
    {
        QList<kr::DataObject> list;
        for (int i = 0; i < 4500; ++i)
            list.append(item(QStringLiteral("r%1").arg(i)));
        QVERIFY2(save(list, true, true), qPrintable(driver().lastError().text()));
        // Three full-sized portions at most: any limit from 1500 to 2249 rows gives this number
        // for 4500 objects, while 2250 would give two statements and 1499 four.
        QCOMPARE(m_central->statements(QStringLiteral("INSERT"), QStringLiteral("item")), 3);
        QCOMPARE(count(QStringLiteral("public.item")), 4500);
    }

    void conflictClause_data()
    {
        QTest::addColumn<bool>("asNew");
        QTest::addColumn<bool>("result");
        QTest::addColumn<QString>("name");
        QTest::addRow("upsert updates from EXCLUDED") << false << true << "new";
        QTest::addRow("asNew: plain INSERT, the key conflict fails") << true << false << "old";
    }

    void conflictClause()
    {
        QFETCH(bool, asNew);
        QFETCH(bool, result);
        QFETCH(QString, name);
        kr::DataObject object = item(QStringLiteral("new"), 5);
        // Stores a row under the object's own id, so the save is bound to meet a conflict on the
        // key, whatever the name.
        QVERIFY(
            m_central->exec(QStringLiteral("INSERT INTO public.item(id, name) VALUES ('%1', 'old')")
                                .arg(object.idValue().toUuid().toString(QUuid::WithoutBraces))));
        QList<kr::DataObject> list{object};
        // For asNew the key conflict must reach the caller as false; without it the existing row
        // is updated and the save succeeds.
        QCOMPARE(save(list, asNew, true), result);
        QCOMPARE(count(QStringLiteral("public.item")), 1);
        // The stored name shows which side won: "new" after the update, "old" where the INSERT was
        // refused.
        QCOMPARE(count(QStringLiteral("public.item"), QStringLiteral("name = '%1'").arg(name)), 1);
    }

    void matchedObjectIsLeftOut_data()
    {
        QTest::addColumn<bool>("keepMatched");
        QTest::addColumn<QString>("surname");
        // Petrov is the stored surname and Pavlov the one in the list, so the surname tells
        // whether the matched record was written.
        QTest::addRow("matched and updated") << false << "Pavlov";
        QTest::addRow("matched and kept") << true << "Petrov";
    }

    void matchedObjectIsLeftOut()
    {
        QFETCH(bool, keepMatched);
        QFETCH(QString, surname);
        const kr::DataObject look = person(QStringLiteral("Pavlov"), 1990);
        QList<kr::DataObject> list{look, person(QStringLiteral("Sidorov"), 1990)};
        QMap<QString, QString> idMap;
        // Two objects go in, and the matched one takes no part in the insert, which leaves one row
        // against two in the list. The message has to appear, or QTest fails the test.
        QTest::ignoreMessage(QtWarningMsg, "Не совпадает кол-во записей в sqlRows - 1 и list - 2");
        QVERIFY2(save(list, false, false, &idMap, keepMatched),
                 qPrintable(driver().lastError().text()));
        // The key is the object's own id as QUuid prints it, with braces; the value is the stored
        // id without them.
        QCOMPARE(idMap.value(look.idValue().toString()), QLatin1String(storedPerson));
        QCOMPARE(count(QStringLiteral("public.person_common_data")), 2);
        // Id and number must survive in both cases. Only the surname may change, and only when the
        // match is not kept.
        QCOMPARE(count(QStringLiteral("public.person_common_data"),
                       QStringLiteral("id = '%1' AND surname = '%2' AND number = '7'")
                           .arg(QLatin1String(storedPerson), surname)),
                 1);
        // The one INSERT is Sidorov's. The matched Pavlov adds none, and the row from opened()
        // came before the reset.
        QCOMPARE(
            m_central->statements(QStringLiteral("INSERT"), QStringLiteral("person_common_data")),
            1);
    }

    void thousandObjectsWithTenMatches()
    {
        // Stores n1 to n10 without a serial; the list holds n1 to n1000, each with one.
        QVERIFY(m_central->exec(QStringLiteral(
            "INSERT INTO public.item(name) SELECT 'n' || g FROM generate_series(1, 10) g")));
        QList<kr::DataObject> list;
        for (int i = 1; i <= 1000; ++i)
            list.append(item(QStringLiteral("n%1").arg(i), i));
        // Ten of the thousand are matched, so 1000 - 10 = 990 rows are left to insert.
        QTest::ignoreMessage(QtWarningMsg,
                             "Не совпадает кол-во записей в sqlRows - 990 и list - 1000");
        QVERIFY2(save(list, false, false), qPrintable(driver().lastError().text()));
        QCOMPARE(count(QStringLiteral("public.item")), 1000);
        QCOMPARE(m_central->scalar(QStringLiteral("SELECT count(DISTINCT name) FROM public.item"))
                     .toInt(),
                 1000);
        // The ten stored rows were inserted without a serial, so the zero shows that the matches
        // were updated as well as the rest inserted.
        QCOMPARE(count(QStringLiteral("public.item"), QStringLiteral("serial IS NULL")), 0);
    }

    void failedTextRollsBackAndRowWayAddsNoDuplicate()
    {
        // Gives the test a failure the server raises in the middle of the data: only the object
        // with serial 13 breaks the rule.
        QVERIFY(m_central->exec(QStringLiteral(
            "ALTER TABLE public.item ADD CONSTRAINT no_thirteen CHECK (serial <> 13)")));
        // The match and a valid item stand before the bad one, so there is earlier work that has
        // to be undone.
        QList<kr::DataObject> list{person(QStringLiteral("Pavlov"), 1990),
                                   item(QStringLiteral("ok"), 1), item(QStringLiteral("bad"), 13)};
        QTest::ignoreMessage(QtWarningMsg, "Не совпадает кол-во записей в sqlRows - 2 и list - 3");
        // False means that the row way failed as well: serial 13 breaks the constraint however the
        // row is sent.
        QVERIFY(!save(list, false, false));
        QCOMPARE(driver().lastError().basicText(),
                 QStringLiteral("Ошибка при сохранении объектов"));
        // The match's update was rolled back with the text; the row way neither duplicated the
        // matched person nor kept a row of the list.
        QCOMPARE(count(QStringLiteral("public.person_common_data")), 1);
        // Had the update of the match survived, the surname would be Pavlov.
        QCOMPARE(count(QStringLiteral("public.person_common_data"),
                       QStringLiteral("surname = 'Petrov'")),
                 1);
        // The item "ok" is valid by itself, yet it must not stay when another object of its list
        // fails.
        QCOMPARE(count(QStringLiteral("public.item")), 0);

        // With reload the row way stores the list and reads the server's dates back.
        QVERIFY(
            m_central->exec(QStringLiteral("ALTER TABLE public.item DROP CONSTRAINT no_thirteen")));
        list = {item(QStringLiteral("row way"), 13)};
        // The third argument asks for the reload. Serial 13 is accepted now that the constraint is
        // gone.
        QVERIFY(driver().saveObjectList(list, false, true, nullptr, true, false, nullptr));
        QCOMPARE(count(QStringLiteral("public.item")), 1);
        // item() sets no modification time, so a valid one can only have been read back from the
        // server.
        QVERIFY(list.first().fieldData(QStringLiteral("date_time_mod")).toDateTime().isValid());
    }

    void rowWayAfterAFailedBulkKeepsTheMatch_data()
    {
        QTest::addColumn<bool>("withIdMap");
        QTest::addColumn<bool>("keepMatched");
        // The serial expected in the stored twin: 2 when the list's value is written over it, 1
        // when the match is kept.
        QTest::addColumn<int>("serial");
        QTest::addRow("no id map") << false << false << 2;
        QTest::addRow("id map") << true << false << 2;
        QTest::addRow("id map, match kept") << true << true << 1;
    }

    // The twin of a stored record is matched; two objects sharing one id make the bulk text
    // fail, and the row way stores the list after all.
    void rowWayAfterAFailedBulkKeepsTheMatch()
    {
        QFETCH(bool, withIdMap);
        QFETCH(bool, keepMatched);
        QFETCH(int, serial);
        const QString stored = m_central
                                   ->scalar(QStringLiteral("INSERT INTO public.item(name, serial) "
                                                           "VALUES ('twin', 1) RETURNING id"))
                                   .toString();
        const kr::DataObject twin = item(QStringLiteral("twin"), 2);
        kr::DataObject first = item(QStringLiteral("a"), 3);
        kr::DataObject second = item(QStringLiteral("b"), 4);
        // PostgreSQL refuses an INSERT with ON CONFLICT DO UPDATE that would touch one row twice,
        // so the shared id makes the bulk text fail. Saved one at a time, the second object simply
        // updates the first.
        second.setFieldData(QStringLiteral("id"), first.idValue());
        QList<kr::DataObject> list{twin, first, second};
        QMap<QString, QString> idMap;
        QTest::ignoreMessage(QtWarningMsg, "Не совпадает кол-во записей в sqlRows - 2 и list - 3");
        // The list is stored in the end, so the caller sees success although the bulk attempt
        // failed on the way.
        QVERIFY2(save(list, false, false, withIdMap ? &idMap : nullptr, keepMatched),
                 qPrintable(driver().lastError().text()));
        // One row for the twin and one for the two objects that share an id.
        QCOMPARE(count(QStringLiteral("public.item")), 2);
        QCOMPARE(count(QStringLiteral("public.item"), QStringLiteral("name = 'twin'")), 1);
        QCOMPARE(count(QStringLiteral("public.item"),
                       QStringLiteral("id = '%1' AND serial = %2").arg(stored).arg(serial)),
                 1);
        // b comes after a in the list and therefore overwrites it.
        QCOMPARE(count(QStringLiteral("public.item"),
                       QStringLiteral("id = '%1' AND name = 'b'")
                           .arg(first.idValue().toUuid().toString(QUuid::WithoutBraces))),
                 1);
        // The entry for the twin must be there although the bulk transaction that found the match
        // was rolled back.
        if (withIdMap)
            QCOMPARE(idMap.value(twin.idValue().toString()), stored);
    }

    void personRecordOfAnObject()
    {
        // The visitor's person key is unknown centrally; its values find the stored person.
        kr::DataObject visitor(QStringLiteral("visitor"));
        // Kept apart because the map is asked for the person's key, not for the visitor's own id.
        const QUuid ownPerson = QUuid::createUuid();
        visitor.setFieldData(QStringLiteral("id"), QUuid::createUuid());
        visitor.setFieldData(QStringLiteral("person_id"), ownPerson);
        visitor.setFieldData(QStringLiteral("surname"), QStringLiteral("Pavlov"));
        visitor.setFieldData(QStringLiteral("name"), QStringLiteral("Ivan"));
        visitor.setFieldData(QStringLiteral("birthday"), QDate(1990, 1, 1));
        visitor.setFieldData(QStringLiteral("badge"), QStringLiteral("B-1"));
        QList<kr::DataObject> list{visitor};
        QMap<QString, QString> idMap;
        QVERIFY2(save(list, false, false, &idMap), qPrintable(driver().lastError().text()));
        QCOMPARE(idMap.value(ownPerson.toString()), QLatin1String(storedPerson));
        // The visitor has to be stored with the person's central id; the key it came with exists
        // only on the sender's side.
        QCOMPARE(count(QStringLiteral("public.visitor"),
                       QStringLiteral("person_id = '%1'").arg(QLatin1String(storedPerson))),
                 1);
        // Still the one person from opened(): the match must not create a second record.
        QCOMPARE(count(QStringLiteral("public.person_common_data")), 1);
    }

    void followUpNumbersTheGroups()
    {
        const QVariant order = m_central->scalar(
            QStringLiteral("INSERT INTO public.orders(title) VALUES ('o') RETURNING id"));
        QList<kr::DataObject> list;
        // The days are out of order on purpose, so numbering by position in the list would give a
        // different result from numbering by date.
        for (int day : {20, 5, 12}) {
            kr::DataObject line(QStringLiteral("order_line"));
            line.setFieldData(QStringLiteral("id"), QUuid::createUuid());
            line.setFieldData(QStringLiteral("order_id"), order.toUuid());
            line.setFieldData(QStringLiteral("line_date"), QDate(2026, 1, day));
            // The quantity repeats the day, which lets the result text show which line got which
            // number.
            line.setFieldData(QStringLiteral("qty"), day);
            list.append(line);
        }
        QVERIFY2(save(list, false, false), qPrintable(driver().lastError().text()));
        // Sorted by date, day 5 is number 1 and first, day 12 is number 2 and neither, day 20 is
        // number 3 and last. The objects set none of these three columns, so the values come from
        // the save.
        QCOMPARE(m_central
                     ->scalar(QStringLiteral("SELECT string_agg(qty || ':' || row_number || ':' || "
                                             "is_first_row || ':' || is_last_row, ',' ORDER BY "
                                             "line_date) FROM public.order_line"))
                     .toString(),
                 QStringLiteral("5:1:true:false,12:2:false:false,20:3:false:true"));
    }

    void emptyList()
    {
        QList<kr::DataObject> list;
        // Nothing to store counts as success, so callers need no check of their own for an empty
        // list.
        QVERIFY(save(list, false, false));
    }
};

TARN_TEST_GUILESS_MAIN(tst_SqlTransportLists)
#include "tst_sqltransportlists.moc"
