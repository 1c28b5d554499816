// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// The PostgreSQL driver's object operations right after the server ended its session
// (pg_terminate_backend on the test database only): each reconnects, runs once and leaves
// exactly its own change.
#include "pgobjectsfixture.h"

#include <krcore/dataobject.h>

#include <support/testclasses.h>

#include <QTest>
#include <QUuid>

// Kills the driver's server session before each data row, then runs one driver operation and
// counts rows in stock.gear to see what it left. The saved "stored" object is the starting point
// that the load, update, field update and delete rows work on. The driver makes the change, while
// m_central, on a session of its own that survives the kill, ends the sessions and does the
// counting. The order matters: save first, so that the driver has a session to lose, then
// terminate, then run the operation.
enum class Operation { Load, SaveNew, Update, FieldUpdates, Delete, BulkList, RowList };
Q_DECLARE_METATYPE(Operation)

static kr::DataObject gear(const QString &name)
{
    kr::DataObject object(QStringLiteral("gear"));
    // A fresh id for each object keeps the objects of one list apart and gives the stored one an
    // id to be found by.
    object.setFieldData(QStringLiteral("id"), QUuid::createUuid());
    object.setFieldData(QStringLiteral("name"), name);
    return object;
}

class tst_SqlTransportOutage : public PgObjectsFixture::Suite
{
    Q_OBJECT

public:
    // The cases count the whole table (1 after an update, 0 after a delete), which holds only if
    // no row of an earlier case is left.
    tst_SqlTransportOutage() : Suite(Scope::EachCase) {}

private:
    // The condition goes into the SQL as it is; "true" counts the whole table.
    int count(const QString &where)
    {
        return m_central
            ->scalar(QStringLiteral("SELECT count(*) FROM stock.gear WHERE %1").arg(where))
            .toInt();
    }
    // Ends every other session of this test's own database: the driver's among them.
    int terminateSessions()
    {
        // Leaving out pg_backend_pid() keeps the asking session alive to return the count, and
        // current_database() spares the server's other databases.
        return m_central
            ->scalar(
                QStringLiteral("SELECT count(pg_terminate_backend(pid)) FROM pg_stat_activity "
                               "WHERE datname = current_database() AND pid <> pg_backend_pid()"))
            .toInt();
    }
    QList<kr::DataObject> gears(int n)
    {
        QList<kr::DataObject> list;
        for (int i = 0; i < n; ++i)
            list.append(gear(QStringLiteral("listed %1").arg(i)));
        return list;
    }

private Q_SLOTS:
    void runsOnceAfterTheSessionEnded_data()
    {
        QTest::addColumn<Operation>("operation");
        QTest::addRow("load") << Operation::Load;
        QTest::addRow("save new") << Operation::SaveNew;
        QTest::addRow("save again") << Operation::Update;
        QTest::addRow("field updates") << Operation::FieldUpdates;
        QTest::addRow("delete") << Operation::Delete;
        QTest::addRow("list, bulk way") << Operation::BulkList;
        QTest::addRow("list, row way") << Operation::RowList;
    }

    void runsOnceAfterTheSessionEnded()
    {
        QFETCH(Operation, operation);
        kr::DataObject stored = gear(QStringLiteral("stored"));
        QVERIFY(driver().saveObject(&stored, true, true, nullptr, true, false, nullptr));
        const QString storedId = stored.idValue().toString(); // braces: a valid uuid literal
        // With 0 there would have been no outage, and the operation would prove nothing.
        QVERIFY(terminateSessions() >= 1);

        switch (operation) {
        case Operation::Load: {
            // Only the class is set here, so the name compared below has to come from the server.
            kr::DataObject loaded(QStringLiteral("gear"));
            QVERIFY2(driver().loadObject(&loaded, stored.idValue()),
                     qPrintable(driver().lastError().text()));
            QCOMPARE(loaded.fieldData(QStringLiteral("name")).toString(), QStringLiteral("stored"));
            break;
        }
        case Operation::SaveNew: {
            kr::DataObject object = gear(QStringLiteral("new"));
            QVERIFY2(driver().saveObject(&object, true, true, nullptr, true, false, nullptr),
                     qPrintable(driver().lastError().text()));
            QCOMPARE(count(QStringLiteral("name = 'new'")), 1);
            break;
        }
        case Operation::Update:
            stored.setFieldData(QStringLiteral("name"), QStringLiteral("renamed"));
            // The second argument is false here, where the saves of new objects pass true: this
            // row already exists.
            QVERIFY2(driver().saveObject(&stored, false, true, nullptr, true, false, nullptr),
                     qPrintable(driver().lastError().text()));
            QCOMPARE(count(QStringLiteral("name = 'renamed'")), 1);
            // Still one row in all: the object was changed in place and not inserted beside the
            // old one.
            QCOMPARE(count(QStringLiteral("true")), 1);
            break;
        case Operation::FieldUpdates:
            // Takes pairs of id and new value, so no object is handed over.
            QVERIFY2(driver().updateObjectFieldData(QStringLiteral("gear"), QStringLiteral("name"),
                                                    {{storedId, QStringLiteral("patched")}}),
                     qPrintable(driver().lastError().text()));
            QCOMPARE(count(QStringLiteral("name = 'patched'")), 1);
            break;
        case Operation::Delete:
            QVERIFY2(driver().delObject(&stored, true), qPrintable(driver().lastError().text()));
            QCOMPARE(count(QStringLiteral("true")), 0);
            break;
        case Operation::BulkList:
        case Operation::RowList: {
            QList<kr::DataObject> list = gears(3);
            // The two list rows differ in this flag alone, and both must end with the same three
            // rows.
            const bool reload = operation == Operation::RowList;
            QVERIFY2(driver().saveObjectList(list, true, reload, nullptr, true, false, nullptr),
                     qPrintable(driver().lastError().text()));
            // The pattern matches "listed 0" to "listed 2" and passes over the "stored" row.
            QCOMPARE(count(QStringLiteral("name LIKE 'listed %'")), 3);
            break;
        }
        }
    }
};

TARN_TEST_GUILESS_MAIN(tst_SqlTransportOutage)
#include "tst_sqltransportoutage.moc"
