// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// What the repairs rely on in the framework, on a real SQLite folder: the rights of the
// session user on an entity, and a record saved through a driver the check borrows.
#include "foldertestcase.h"

#include <krcore/dataconnection.h>
#include <krcore/dataobject.h>
#include <krcore/permissionshandler.h>
#include <krcore/session.h>

#include <support/testclasses.h>

#include <QTest>
#include <QUuid>

namespace {

// The users row inserted by the rights test takes this id. It has to match the session user of the
// folder, or the rows of own rights would count for nobody.
const QString user = QStringLiteral("5b0c1a52-7c1e-4f57-9a0a-3c2d6a8e9f10");
const QString group = QStringLiteral("0b7c2e1a-31f4-4c55-8d2e-6f1a9b3c4d50");
const QString role = QStringLiteral("9d4e8f2a-6b1c-4a37-9e5d-2c8b7a6f1e30");

} // namespace

// Checks the two framework services behind the repairs. The rights test fills the rights tables by
// SQL and compares allowModify() and allowDelete() with a table of cases; the save tests write an
// orders record through a connection laid over the folder's driver, once with success and twice
// with failure. In the rights texts the third digit decides modifying and the fourth deleting:
// "1110" allows the first and not the second.
class tst_CheckRights : public FolderTestCase
{
    Q_OBJECT

private Q_SLOTS:
    void answersFromTheRightsTables_data();
    void answersFromTheRightsTables();
    void savesThroughTheBorrowedDriver();
    void failedSaveGivesTheDriversError();

private:
    void insertRight(const QString &entity, const QString &owner, const QString &ownerId,
                     const QString &rights);

    // One counter serves the three rights tables, so no id repeats within any of them.
    int m_nextId = 1;
};

// The owner argument is the name of the column that holds ownerId, which lets one helper fill the
// user, group and role tables.
void tst_CheckRights::insertRight(const QString &entity, const QString &owner,
                                  const QString &ownerId, const QString &rights)
{
    QString error;
    // The 700 must equal the id given to the access object in the test, as this is what ties a
    // rights row to the entity. A failed QVERIFY2 marks the test as failed but returns from this
    // helper only.
    QVERIFY2(m_folder->exec(QStringLiteral("INSERT INTO %1(id, %2, access_object_id, permissions) "
                                           "VALUES (%3, '%4', 700, '%5')")
                                .arg(m_folder->table(entity), owner, QString::number(m_nextId++),
                                     ownerId, rights),
                            &error),
             qPrintable(error));
}

void tst_CheckRights::answersFromTheRightsTables_data()
{
    QTest::addColumn<QString>("objectRights"); // "-": no access object for the entity
    QTest::addColumn<QString>("ownRights");    // empty: no row
    QTest::addColumn<QString>("groupRights");
    QTest::addColumn<QString>("roleRights");
    QTest::addColumn<bool>("loggedIn");
    QTest::addColumn<bool>("modify");
    QTest::addColumn<bool>("remove");
    // The object's own text "1000" allows neither action, so both answers come from the user's
    // row.
    QTest::newRow("own row, everything") << "1000"
                                         << "1111"
                                         << ""
                                         << "" << true << true << true;
    // A row of the user's own replaces the others instead of adding to them: "1000" denies both
    // actions although the object, group and role all say "1111".
    QTest::newRow("own row wins over the group") << "1111"
                                                 << "1000"
                                                 << "1111"
                                                 << "1111" << true << false << false;
    QTest::newRow("group row") << "0000"
                               << ""
                               << "1110"
                               << "" << true << true << false;
    // Without an own row, group and role rights add up: the third digit comes from "1010" and the
    // fourth from "0001", so both actions are allowed.
    QTest::newRow("group and role together") << "0000"
                                             << ""
                                             << "1010"
                                             << "0001" << true << true << true;
    // The test always adds a "1111" row for a foreign group. Here it is the only rights row, and
    // the answers still follow the object's "1000".
    QTest::newRow("rows of others' groups do not count") << "1000"
                                                         << ""
                                                         << ""
                                                         << "" << true << false << false;
    // With no row for the user, the group or the role, the object's text decides, and "1011" has
    // both the third and the fourth digit set.
    QTest::newRow("object's own rights") << "1011"
                                         << ""
                                         << ""
                                         << "" << true << true << true;
    // A text that ends before the third digit counts as denied for both actions.
    QTest::newRow("short rights text") << "11"
                                       << ""
                                       << ""
                                       << "" << true << false << false;
    // The user and group rows still point at 700, but without an access object for the entity they
    // grant nothing.
    QTest::newRow("no access object") << "-"
                                      << "1111"
                                      << "1111"
                                      << "" << true << false << false;
    // Full rights are stored, yet nothing is allowed without a session user.
    QTest::newRow("no session") << "1111"
                                << "1111"
                                << ""
                                << "" << false << false << false;
}

void tst_CheckRights::answersFromTheRightsTables()
{
    QFETCH(QString, objectRights);
    QFETCH(QString, ownRights);
    QFETCH(QString, groupRights);
    QFETCH(QString, roleRights);
    QFETCH(bool, loggedIn);
    QString error;
    const QString entity = QStringLiteral("orders");
    if (objectRights != QLatin1String("-")) {
        QVERIFY2(
            m_folder->exec(
                QStringLiteral("INSERT INTO %1(id, name, description, access_object_type_id, "
                               "permissions) VALUES (700, '%2', 'Orders', 1, '%3')")
                    .arg(m_folder->table(QStringLiteral("access_objects")), entity, objectRights),
                &error),
            qPrintable(error));
    }
    // Memberships are stored as a list in braces within one text column, so the group and the role
    // are written as '{id}'.
    QVERIFY2(
        m_folder->exec(
            QStringLiteral("INSERT INTO %1(id, surname, name, birthday, login, password, "
                           "groups_id, roles_id) VALUES ('%2', 'S', 'N', '1980-01-01', 'u', 'p', "
                           "'{%3}', '{%4}')")
                .arg(m_folder->table(QStringLiteral("users")), user, group, role),
            &error),
        qPrintable(error));
    // An empty text means that the row is left out altogether, which is a different case from a
    // row that grants nothing.
    if (!ownRights.isEmpty())
        insertRight(QStringLiteral("specific_users_permissions"), QStringLiteral("user_id"), user,
                    ownRights);
    if (!groupRights.isEmpty())
        insertRight(QStringLiteral("specific_groups_permissions"), QStringLiteral("group_id"),
                    group, groupRights);
    if (!roleRights.isEmpty())
        insertRight(QStringLiteral("specific_roles_permissions"), QStringLiteral("role_id"), role,
                    roleRights);
    // A group the user is not in.
    insertRight(QStringLiteral("specific_groups_permissions"), QStringLiteral("group_id"),
                QUuid::createUuid().toString(QUuid::WithoutBraces), QStringLiteral("1111"));
    // An empty session replaces the one of the folder, so that the same stored rights are asked
    // for with no user behind them.
    if (!loggedIn)
        m_folder->driver()->setCurrentSession(kr::Session());
    const kr::DataConnection connection = kr::DataConnection::database(m_folder->driver(), true);
    // QTEST compares the value with the named column of the current data row, which is why modify
    // and remove are not fetched above.
    QTEST(kr::PermissionsHandler::allowModify(entity, connection), "modify");
    QTEST(kr::PermissionsHandler::allowDelete(entity, connection), "remove");
}

// A save with the id of a fresh object inserts a row, and a save with a known id updates that row.
void tst_CheckRights::savesThroughTheBorrowedDriver()
{
    const kr::DataConnection connection = kr::DataConnection::database(m_folder->driver(), true);
    kr::DataObject order(QStringLiteral("orders"));
    order.setFieldData(QStringLiteral("title"), QStringLiteral("first"));
    QString error;
    QVERIFY2(order.save(order.idValue(), &error, connection, true, true), qPrintable(error));
    // Read after the save, since the object receives its id there.
    const QVariant id = order.idValue();
    QVERIFY(!id.isNull());
    // The second object is new and knows nothing of the first; only the id passed to save() leads
    // it to the existing row.
    kr::DataObject again(QStringLiteral("orders"));
    again.setFieldData(QStringLiteral("title"), QStringLiteral("second"));
    QVERIFY2(again.save(id, &error, connection, true, true), qPrintable(error));
    // Exactly one row with the second title proves an update. The id is converted to a uuid
    // without braces because that is how it is stored.
    QCOMPARE(m_folder->rows(QStringLiteral("SELECT id, title FROM %1")
                                .arg(m_folder->table(QStringLiteral("orders")))),
             QStringList{id.toUuid().toString(QUuid::WithoutBraces) + QStringLiteral("|second")});
}

void tst_CheckRights::failedSaveGivesTheDriversError()
{
    // With its table gone the save has to fail in the database, and the error text must name the
    // table.
    QVERIFY(m_folder->exec(
        QStringLiteral("DROP TABLE %1").arg(m_folder->table(QStringLiteral("orders")))));
    kr::DataObject order(QStringLiteral("orders"));
    order.setFieldData(QStringLiteral("title"), QStringLiteral("first"));
    QString error;
    QVERIFY(!order.save(QVariant(), &error, kr::DataConnection::database(m_folder->driver(), true),
                        true, true));
    QVERIFY2(error.contains(QLatin1String("orders")), qPrintable(error));
    // A default-constructed connection has no driver to ask, so the framework supplies the text
    // itself. It replaces the earlier message in the same variable.
    QVERIFY(!kr::DataObject(QStringLiteral("orders"))
                 .save(QVariant(), &error, kr::DataConnection(), true, true));
    QCOMPARE(error, QStringLiteral("no connection to save orders"));
}

TARN_TEST_GUILESS_MAIN(tst_CheckRights)
#include "tst_checkrights.moc"
