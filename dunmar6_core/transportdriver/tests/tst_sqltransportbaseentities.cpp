// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// The PostgreSQL driver's base-entity saves on a fresh database of the test server: persons
// matched by first letter, year and whole name, updated, kept or inserted with their number.
#include "pgobjectsfixture.h"

#include <krcore/dataobject.h>

#include <support/testclasses.h>

#include <QDate>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTest>
#include <QUuid>

// Tests how the driver saves a person when a similar one may already be stored. opened() first
// puts in one row, Petrov Ivan of 1990 with number 7; a case then builds an object with person(),
// hands it to the driver and compares the returned key map and the columns read back through
// stored(). The expected values count on that single starting row, so a change to it must be
// carried into saveOne_data() and listMapsEachObject().
static const char baseEntityId[] = "2c8e5a10-4b7d-4f3e-8a61-0d9c7b5e3f21";
static const char ownId[] = "7a1b2c3d-4e5f-4061-8a9b-0c1d2e3f4a5b";

// The scope is set per case because a case may change the stored row or add a second one, while
// the expected lists start from Petrov alone.
class tst_SqlTransportBaseEntities : public PgObjectsFixture::Suite
{
    Q_OBJECT

public:
    tst_SqlTransportBaseEntities() : Suite(Scope::EachCase) {}

private:
    // Joins one column into a comma-separated text ordered by number, so one comparison checks
    // both the rows present and their values: Petrov with 7 and Sidorov with 8 give
    // "Petrov,Sidorov". string_agg skips nulls, so a row without a value would not show.
    QString stored(const QString &column)
    {
        return m_central
            ->scalar(QStringLiteral("SELECT string_agg(%1::text, ',' ORDER BY number) FROM "
                                    "public.person_common_data")
                         .arg(column))
            .toString();
    }

    // An empty id leaves the field unset, which the case without an own id needs. The number 99 is
    // expected nowhere in the table; saveOne() clears it.
    static kr::DataObject person(const QString &id, const QString &surname, const QDate &birthday)
    {
        kr::DataObject object(QStringLiteral("person_common_data"));
        if (!id.isEmpty())
            object.setFieldData(QStringLiteral("id"), QUuid(id));
        object.setFieldData(QStringLiteral("surname"), surname);
        object.setFieldData(QStringLiteral("name"), QStringLiteral("Ivan"));
        object.setFieldData(QStringLiteral("birthday"), birthday);
        object.setFieldData(QStringLiteral("number"), QStringLiteral("99"));
        return object;
    }

    void opened() override
    {
        QVERIFY(m_central->exec(
            QStringLiteral("INSERT INTO public.person_common_data(id, surname, name, birthday, "
                           "number) VALUES ('%1', 'Petrov', 'Ivan', '1990-06-15', '7')")
                .arg(QLatin1String(baseEntityId))));
    }

private Q_SLOTS:
    void saveOne_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("surname");
        QTest::addColumn<QDate>("birthday");
        QTest::addColumn<bool>("keepMatched");
        QTest::addColumn<QString>("table");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QStringList>("mapped");
        QTest::addColumn<QString>("surnames");
        QTest::addColumn<QString>("numbers");
        const QString own = QLatin1String(ownId);
        const QString ownKey = QUuid(own).toString(); // the text of the object's uuid id
        // The map key is expected in the braced form of QUuid::toString(), the found id as text
        // without braces.
        const QString found = QLatin1String(baseEntityId);
        // Differs from the stored 1990-06-15 in month and day only, so Pavlov Ivan still matches
        // Petrov Ivan by the letter P, the year and the name.
        const QDate sameYear(1990, 1, 2);
        QTest::addRow("match: updated, number and key kept")
            << own << "Pavlov" << sameYear << false << QString() << true
            << QStringList{ownKey, found} << "Pavlov"
            << "7";
        QTest::addRow("match kept as it is") << own << "Pavlov" << sameYear << true << QString()
                                             << true << QStringList{ownKey, found} << "Petrov"
                                             << "7";
        QTest::addRow("no match: numbered and inserted")
            << own << "Sidorov" << sameYear << false << QString() << true << QStringList()
            << "Petrov,Sidorov"
            << "7,8";
        QTest::addRow("other year: inserted")
            << own << "Pavlov" << QDate(1991, 1, 2) << false << QString() << true << QStringList()
            << "Petrov,Pavlov"
            << "7,8";
        // The table does not exist, so the search itself fails; that must be reported through done
        // and not be taken for "no match", which would insert Sidorov.
        QTest::addRow("failed search inserts nothing")
            << own << "Sidorov" << sameYear << false << "public.no_such_table" << false
            << QStringList() << "Petrov"
            << "7";
        QTest::addRow("search in another table, write to the real one")
            << own << "Pavlov" << sameYear << false << "(SELECT * FROM public.person_common_data) t"
            << true << QStringList{ownKey, found} << "Pavlov"
            << "7";
        QTest::addRow("no own id: nothing mapped") << QString() << "Pavlov" << sameYear << false
                                                   << QString() << true << QStringList() << "Pavlov"
                                                   << "7";
    }

    void saveOne()
    {
        QFETCH(QString, id);
        QFETCH(QString, surname);
        QFETCH(QDate, birthday);
        QFETCH(bool, keepMatched);
        QFETCH(QString, table);
        QFETCH(bool, ok);
        QFETCH(QStringList, mapped);
        QFETCH(QString, surnames);
        QFETCH(QString, numbers);
        kr::DataObject object = person(id, surname, birthday);
        // Without a number of its own, an inserted person is expected to get the next one, 8 after
        // the stored 7.
        object.setFieldData(QStringLiteral("number"), QVariant());
        bool done = false;
        const QMap<QString, QString> map =
            driver().saveBaseEntityObject(&object, keepMatched, table, &done);
        QCOMPARE(done, ok);
        QStringList pairs;
        // Flattens the map to key, value, key, value, the layout of the "mapped" column.
        for (auto it = map.cbegin(); it != map.cend(); ++it)
            pairs << it.key() << it.value();
        QCOMPARE(pairs, mapped);
        QCOMPARE(stored(QStringLiteral("surname")), surnames);
        QCOMPARE(stored(QStringLiteral("number")), numbers);
        // The matched row keeps its key; an id field holding the own id wrote the found one.
        QCOMPARE(m_central
                     ->scalar(QStringLiteral("SELECT count(*) FROM public.person_common_data "
                                             "WHERE id = '%1'")
                                  .arg(QLatin1String(baseEntityId)))
                     .toInt(),
                 1);
    }

    void listMapsEachObject()
    {
        QList<kr::DataObject> list{
            person(QLatin1String(ownId), QStringLiteral("Pavlov"), QDate(1990, 3, 3)),
            person(QStringLiteral("{11111111-2222-4333-8444-555555555555}"),
                   QStringLiteral("Popov"), QDate(1990, 4, 4))};
        // Both persons share the letter P, the year 1990 and the name Ivan with the stored row, so
        // two different keys lead to one found id.
        const QMap<QString, QString> map = driver().saveBaseEntityObjectList(list, true, QString());
        QCOMPARE(map.size(), 2);
        for (const QString &found : map)
            QCOMPARE(found, QLatin1String(baseEntityId));
        // Keeping the match must not bring the stored surname Petrov into the caller's object.
        QCOMPARE(list.first().fieldData(QStringLiteral("surname")).toString(),
                 QStringLiteral("Pavlov"));
    }
};

TARN_TEST_GUILESS_MAIN(tst_SqlTransportBaseEntities)
#include "tst_sqltransportbaseentities.moc"
