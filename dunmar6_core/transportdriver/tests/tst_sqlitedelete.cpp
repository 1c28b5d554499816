// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// Deletes on a real local folder with their deletion log in logs.db, the log read back, field
// updates in batches, list and base-entity saves.
#include "objectsfixture.h"
#include "sqlitetransport/sqlitetransportdriver.h"
#include "testmodel.h"

#include <support/logcapture.h>
#include <support/testclasses.h>
#include <support/testpaths.h>

#include <krcore/dataobject.h>
#include <krcore/pluginscollection.h>

#include <QDate>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QUuid>

using ObjectsFixture::exec;
using ObjectsFixture::object;
using ObjectsFixture::scalar;
using ObjectsFixture::text;

namespace {

const QUuid orderId(QStringLiteral("aaaaaaaa-0000-4000-8000-000000000001"));
const QUuid itemId(QStringLiteral("bbbbbbbb-0000-4000-8000-000000000001"));
const QUuid twinId(QStringLiteral("bbbbbbbb-0000-4000-8000-000000000002"));
const QUuid lookAlikeId(QStringLiteral("bbbbbbbb-0000-4000-8000-000000000003"));

// Rows of logs.db in a folder, in the order they were written; the template's sample deletion
// (of an enumeration row) left out.
QStringList logRows(const QString &folder, const QString &column)
{
    QStringList rows;
    const QString name = QStringLiteral("logs reader");
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("SQLITEXT"), name);
        db.setDatabaseName(folder + QLatin1String("/logs.db"));
        if (db.open()) {
            QSqlQuery query(db);
            query.exec(QStringLiteral("SELECT %1 FROM base_logs WHERE object_schema IS NOT "
                                      "'enum_codifiers' ORDER BY rowid")
                           .arg(column));
            while (query.next())
                rows.append(query.value(0).toString());
        }
    }
    QSqlDatabase::removeDatabase(name);
    return rows;
}

} // namespace

class TestSqliteDelete : public QObject
{
    Q_OBJECT

private:
    void storeOrder()
    {
        QVERIFY(exec(*m_driver,
                     QStringLiteral("INSERT INTO public_orders_real (id, title, date_time_mod) "
                                    "VALUES ('%1', 'o', '2026-01-01T00:00:00.000')")
                         .arg(text(orderId))));
        for (int i = 1; i <= 2; ++i) {
            QVERIFY(exec(*m_driver,
                         QStringLiteral("INSERT INTO public_order_line_real (id, order_id, qty, "
                                        "line_date) VALUES ('line%1', '%2', %1, '2026-01-0%1')")
                             .arg(i)
                             .arg(text(orderId))));
        }
        QVERIFY(exec(*m_driver,
                     QStringLiteral("INSERT INTO public_order_note_real (id, order_id, text) "
                                    "VALUES ('note1', '%1', 'n')")
                         .arg(text(orderId))));
    }

    void storePerson(const QUuid &id, const QString &surname, const QString &birthday)
    {
        QVERIFY(
            exec(*m_driver,
                 QStringLiteral("INSERT INTO public_person_common_data_real (id, number, "
                                "surname, name, birthday) VALUES ('%1', '17', '%2', 'Ann', '%3')")
                     .arg(text(id), surname, birthday)));
    }

    int count(const QString &table)
    {
        return scalar(*m_driver, QStringLiteral("SELECT count(*) FROM ") + table).toInt();
    }

    kr::DataObject orderObject(const QDateTime &date = QDateTime(QDate(2026, 1, 1), QTime(0, 0)))
    {
        return object(QStringLiteral("orders"),
                      {{QStringLiteral("id"), orderId}, {QStringLiteral("date_time_mod"), date}});
    }

    std::unique_ptr<ObjectsFixture::CountingDriver> m_driver;
    std::unique_ptr<ObjectsFixture::Folder> m_folder;
    QTemporaryDir m_config;

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_config.isValid());
        TestModel::install(m_config.filePath(QStringLiteral("model.json")),
                           ObjectsFixture::entities());
        kr::PluginsCollection::setPluginsPath(TestSupport::buildPath(TRANSPORT_PLUGIN_DIR));
    }

    void init()
    {
        m_folder = std::make_unique<ObjectsFixture::Folder>();
        m_driver = std::make_unique<ObjectsFixture::CountingDriver>();
        QString error;
        QVERIFY2(m_folder->open(m_driver.get(), &error), qPrintable(error));
    }

    void cleanup()
    {
        m_driver.reset();
        m_folder.reset();
    }

    void deleteLogsRowAndGroupsInOrder()
    {
        storeOrder();
        kr::DataObject order = orderObject();
        QVERIFY2(m_driver->delObject(&order, true), qPrintable(m_driver->lastError().toString()));
        QCOMPARE(count(QStringLiteral("public_orders_real")), 0);
        QCOMPARE(count(QStringLiteral("public_order_line_real")), 0);
        QCOMPARE(count(QStringLiteral("public_order_note_real")), 0);
        QCOMPARE(logRows(m_folder->path(), QStringLiteral("object_name || ':' || object_id")),
                 (QStringList{
                     QStringLiteral("orders:") + text(orderId), QStringLiteral("order_line:line1"),
                     QStringLiteral("order_line:line2"), QStringLiteral("order_note:note1")}));
        QCOMPARE(logRows(m_folder->path(), QStringLiteral("operator_id || flag_mod")).constFirst(),
                 ObjectsFixture::userId() + QLatin1Char('1'));
        // Compact JSON with its keys sorted, every value a string.
        const QString value = logRows(m_folder->path(), QStringLiteral("object_value")).value(1);
        QVERIFY(!value.contains(QLatin1Char('\n')) && !value.contains(QLatin1String(": ")));
        QStringList keys;
        const QJsonObject json = QJsonDocument::fromJson(value.toUtf8()).object();
        QRegularExpressionMatchIterator it =
            QRegularExpression(QStringLiteral("\"(\\w+)\":")).globalMatch(value);
        while (it.hasNext())
            keys.append(it.next().captured(1));
        QStringList sorted = keys;
        sorted.sort();
        QCOMPARE(keys, sorted);
        QCOMPARE(json.value(QStringLiteral("qty")).toString(), QStringLiteral("1"));

        const auto deleted = m_driver->getDeletedObjects(QStringLiteral("orders"),
                                                         QDateTime::currentDateTime().addSecs(-60),
                                                         QDateTime::currentDateTime().addSecs(60));
        QCOMPARE(deleted.value(text(orderId)).value(QStringLiteral("title")), QStringLiteral("o"));
        // The log's connection belongs to the driver and goes with it.
        const QString logConnection = m_driver->logConnectionName();
        QVERIFY(QSqlDatabase::contains(logConnection));
        m_driver->close();
        QVERIFY(!QSqlDatabase::contains(logConnection));
    }

    void eachFolderLogsItsOwnDeletions()
    {
        // The first folder's log is opened by a delete there before the driver moves on.
        storeOrder();
        kr::DataObject order = orderObject();
        QVERIFY(m_driver->delObject(&order, true));
        const QString first = m_folder->path();
        ObjectsFixture::Folder second;
        QString error;
        QVERIFY2(second.open(m_driver.get(), &error), qPrintable(error));
        storeOrder();
        QVERIFY(m_driver->delObject(&order, true));
        QCOMPARE(logRows(first, QStringLiteral("object_name")).count(QStringLiteral("orders")), 1);
        QCOMPARE(
            logRows(second.path(), QStringLiteral("object_name")).count(QStringLiteral("orders")),
            1);
        QVERIFY(m_driver
                    ->getDeletedObjects(QStringLiteral("orders"),
                                        QDateTime::currentDateTime().addSecs(-60),
                                        QDateTime::currentDateTime().addSecs(60))
                    .contains(text(orderId)));
        // A folder with no deletion answers none, not another folder's.
        ObjectsFixture::Folder third;
        QVERIFY2(third.open(m_driver.get(), &error), qPrintable(error));
        QVERIFY(m_driver
                    ->getDeletedObjects(QStringLiteral("orders"),
                                        QDateTime::currentDateTime().addSecs(-60),
                                        QDateTime::currentDateTime().addSecs(60))
                    .isEmpty());
        QVERIFY2(m_folder->open(m_driver.get(), &error), qPrintable(error));
    }

    void deleteGuard_data()
    {
        QTest::addColumn<QString>("storedDate");
        QTest::addColumn<int>("objectId");
        QTest::addRow("stored row is newer") << "'2026-06-01T00:00:00.000'" << 1;
        QTest::addRow("unknown id") << "'2026-01-01T00:00:00.000'" << 2;
        QTest::addRow("stored date is NULL") << "NULL" << 1;
    }

    void deleteGuard()
    {
        QFETCH(QString, storedDate);
        QFETCH(int, objectId);
        QVERIFY(exec(*m_driver,
                     QStringLiteral("INSERT INTO public_counter_real (id, code, date_time_mod) "
                                    "VALUES (1, 'c', %1)")
                         .arg(storedDate)));
        kr::DataObject counter =
            object(QStringLiteral("counter"),
                   {{QStringLiteral("id"), objectId},
                    {QStringLiteral("date_time_mod"), QDateTime(QDate(2026, 1, 1), QTime(0, 0))}});
        QVERIFY(m_driver->delObject(&counter, true));
        QCOMPARE(count(QStringLiteral("public_counter_real")), 1);
        QVERIFY(logRows(m_folder->path(), QStringLiteral("object_id")).isEmpty());
        // An object without a date of its own is no older than the stored row.
        if (storedDate != QLatin1String("NULL")) {
            counter.setFieldData(QStringLiteral("id"), 1);
            counter.setFieldData(QStringLiteral("date_time_mod"), QVariant());
            QVERIFY(m_driver->delObject(&counter, true));
            QCOMPARE(count(QStringLiteral("public_counter_real")), 0);
        }
    }

    void deleteFaultsKeepEverything_data()
    {
        QTest::addColumn<QString>("breakage");
        QTest::addRow("group delete aborts")
            << "CREATE TRIGGER no_note_delete BEFORE DELETE ON public_order_note_real "
               "BEGIN SELECT RAISE(ABORT, 'notes stay'); END";
        QTest::addRow("log table dropped") << "logs";
    }

    void deleteFaultsKeepEverything()
    {
        QFETCH(QString, breakage);
        storeOrder();
        if (breakage == QLatin1String("logs")) {
            QSqlDatabase logs =
                QSqlDatabase::addDatabase(QStringLiteral("SQLITEXT"), QStringLiteral("breaker"));
            logs.setDatabaseName(m_folder->path() + QLatin1String("/logs.db"));
            QVERIFY(logs.open());
            QVERIFY(QSqlQuery(logs).exec(QStringLiteral("DROP TABLE base_logs")));
            logs.close();
            logs = QSqlDatabase();
            QSqlDatabase::removeDatabase(QStringLiteral("breaker"));
        } else {
            QVERIFY(exec(*m_driver, breakage));
        }
        kr::DataObject order = orderObject();
        TestSupport::LogCapture capture;
        QVERIFY(!m_driver->delObject(&order, true));
        QVERIFY(!m_driver->lastError().text().isEmpty());
        QCOMPARE(count(QStringLiteral("public_orders_real")), 1);
        QCOMPARE(count(QStringLiteral("public_order_line_real")), 2);
        QCOMPARE(count(QStringLiteral("public_order_note_real")), 1);
        QVERIFY(logRows(m_folder->path(), QStringLiteral("object_id")).isEmpty());
    }

    void deleteInsideCallersTransaction()
    {
        storeOrder();
        QVERIFY(m_driver->startTransaction());
        kr::DataObject order = orderObject();
        QVERIFY(m_driver->delObject(&order, true));
        QVERIFY(m_driver->commit());
        QCOMPARE(count(QStringLiteral("public_orders_real")), 0);
    }

    void deleteExactTwinOnly_data()
    {
        QTest::addColumn<int>("twins");
        QTest::addRow("one exact twin") << 1;
        QTest::addRow("two exact twins") << 2;
    }

    void deleteExactTwinOnly()
    {
        QFETCH(int, twins);
        const QUuid secondTwin(QStringLiteral("bbbbbbbb-0000-4000-8000-000000000004"));
        storePerson(itemId, QStringLiteral("Smith"), QStringLiteral("1990-01-01"));
        storePerson(twinId, QStringLiteral("Smith"), QStringLiteral("1990-01-01"));
        if (twins == 2)
            storePerson(secondTwin, QStringLiteral("Smith"), QStringLiteral("1990-01-01"));
        storePerson(lookAlikeId, QStringLiteral("Smythe"), QStringLiteral("1990-07-07"));
        QVERIFY(exec(*m_driver,
                     QStringLiteral("UPDATE public_person_common_data_real SET date_time_mod = "
                                    "'2026-01-01T00:00:00.000'")));
        kr::DataObject person =
            object(QStringLiteral("person_common_data"),
                   {{QStringLiteral("id"), itemId},
                    {QStringLiteral("surname"), QStringLiteral("Smith")},
                    {QStringLiteral("name"), QStringLiteral("Ann")},
                    {QStringLiteral("birthday"), QDate(1990, 1, 1)},
                    {QStringLiteral("date_time_mod"), QDateTime(QDate(2026, 2, 1), QTime(0, 0))}});
        QVERIFY(m_driver->delObject(&person, false));
        // A first-letter and same-year look-alike is another person; of two exact twins
        // neither is the one.
        const QStringList kept =
            twins == 1 ? QStringList{text(lookAlikeId)}
                       : QStringList{text(twinId), text(lookAlikeId), text(secondTwin)};
        const QStringList logged =
            twins == 1 ? QStringList{text(itemId), text(twinId)} : QStringList{text(itemId)};
        QCOMPARE(scalar(*m_driver, QStringLiteral("SELECT group_concat(id) FROM (SELECT id FROM "
                                                  "public_person_common_data_real ORDER BY id)"))
                     .toString(),
                 kept.join(QLatin1Char(',')));
        QCOMPARE(logRows(m_folder->path(), QStringLiteral("object_id")), logged);
    }

    void twoThreadsLogToTheirOwnFolders()
    {
        ObjectsFixture::Folder folders[2];
        QThread *threads[2];
        bool results[2] = {false, false};
        for (int i = 0; i < 2; ++i) {
            threads[i] = QThread::create([&folders, &results, i]() {
                kr::SqliteTransportDriver driver;
                QString error;
                if (!folders[i].open(&driver, &error))
                    return;
                for (int n = 0; n < 20; ++n) {
                    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
                    exec(driver, QStringLiteral(
                                     "INSERT INTO public_tag_real (id, label) VALUES ('%1', 't')")
                                     .arg(id));
                    kr::DataObject tag(QStringLiteral("tag"));
                    tag.setIdValue(id);
                    if (!driver.delObject(&tag, true))
                        return;
                }
                results[i] = true;
            });
            threads[i]->start();
        }
        for (QThread *thread : threads) {
            QVERIFY(thread->wait(QDeadlineTimer(60000)));
            delete thread;
        }
        QVERIFY(results[0] && results[1]);
        QCOMPARE(logRows(folders[0].path(), QStringLiteral("object_name")).size(), 20);
        QCOMPARE(logRows(folders[1].path(), QStringLiteral("object_name")).size(), 20);
    }

    void deletedObjectsReadWholeWindow()
    {
        for (int i = 0; i < 350; ++i) {
            QVERIFY(
                exec(*m_driver,
                     QStringLiteral("INSERT INTO public_tag_real (id, label) VALUES ('t%1', 'v%1')")
                         .arg(i)));
            kr::DataObject tag(QStringLiteral("tag"));
            tag.setIdValue(QStringLiteral("t%1").arg(i));
            QVERIFY(m_driver->delObject(&tag, true));
        }
        // Deleted, restored and deleted again: the newest copy wins.
        QVERIFY(
            exec(*m_driver,
                 QStringLiteral("INSERT INTO public_tag_real (id, label) VALUES ('t0', 'again')")));
        kr::DataObject tag(QStringLiteral("tag"));
        tag.setIdValue(QStringLiteral("t0"));
        QVERIFY(m_driver->delObject(&tag, true));
        const QDateTime now = QDateTime::currentDateTime();
        const auto deleted =
            m_driver->getDeletedObjects(QStringLiteral("tag"), now.addSecs(-600), now.addSecs(60));
        QCOMPARE(deleted.size(), 350);
        QCOMPARE(deleted.value(QStringLiteral("t0")).value(QStringLiteral("label")),
                 QStringLiteral("again"));
        QCOMPARE(deleted.value(QStringLiteral("t349")).value(QStringLiteral("label")),
                 QStringLiteral("v349"));
        QVERIFY(m_driver
                    ->getDeletedObjects(QStringLiteral("tag' OR '1'='1"), now.addSecs(-600),
                                        now.addSecs(60))
                    .isEmpty());
        QVERIFY(
            m_driver->getDeletedObjects(QStringLiteral("tag"), now.addSecs(60), now.addSecs(120))
                .isEmpty());
    }

    void fieldUpdatesInBatches_data()
    {
        QTest::addColumn<int>("rows");
        QTest::addColumn<int>("badAt");
        QTest::addColumn<int>("written");
        QTest::addRow("1 000 entries") << 1000 << -1 << 1000;
        QTest::addRow("1 001 entries") << 1001 << -1 << 1001;
        QTest::addRow("bad value at 1 500 of 2 500") << 2500 << 1500 << 1000;
    }

    void fieldUpdatesInBatches()
    {
        QFETCH(int, rows);
        QFETCH(int, badAt);
        QFETCH(int, written);
        QVERIFY(
            exec(*m_driver,
                 QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n "
                                "WHERE i < %1) INSERT INTO public_tag_real (id, label) "
                                "SELECT printf('t%04d', i), 'old' FROM n")
                     .arg(rows)));
        QMap<QString, QVariant> values;
        for (int i = 1; i <= rows; ++i)
            values.insert(QStringLiteral("t%1").arg(i, 4, 10, QLatin1Char('0')),
                          i == badAt ? QVariant() : QVariant(QStringLiteral("new '%1'").arg(i)));
        QCOMPARE(
            m_driver->updateObjectFieldData(QStringLiteral("tag"), QStringLiteral("label"), values),
            badAt < 0);
        // A refused batch leaves its reason, not an earlier statement's.
        if (badAt > 0)
            QVERIFY2(m_driver->lastError().text().contains(QLatin1String("NOT NULL")),
                     qPrintable(m_driver->lastError().text()));
        QCOMPARE(
            scalar(*m_driver,
                   QStringLiteral("SELECT count(*) FROM public_tag_real WHERE label LIKE 'new%'"))
                .toInt(),
            written);
        QCOMPARE(scalar(*m_driver,
                        QStringLiteral("SELECT label FROM public_tag_real WHERE id = 't0001'"))
                     .toString(),
                 QStringLiteral("new '1'"));
    }

    void fieldUpdateUnknownEntity()
    {
        QVERIFY(m_driver->updateObjectFieldData(QStringLiteral("nobody"), QStringLiteral("x"), {}));
        QVERIFY(!m_driver->updateObjectFieldData(QStringLiteral("nobody"), QStringLiteral("x"),
                                                 {{QStringLiteral("1"), 1}}));
        QCOMPARE(m_driver->lastError().text(), QStringLiteral("entity nobody no found"));
    }

    void listStopsAtFirstFailure()
    {
        QList<kr::DataObject> tags{
            object(QStringLiteral("tag"), {{QStringLiteral("label"), QStringLiteral("a")}}),
            object(QStringLiteral("tag"), {{QStringLiteral("label"), QVariant()}}),
            object(QStringLiteral("tag"), {{QStringLiteral("label"), QStringLiteral("c")}})};
        m_driver->saves = 0;
        QVERIFY(!m_driver->saveObjectList(tags, true, false, nullptr, true, false, nullptr));
        QCOMPARE(m_driver->saves, 2);
        QCOMPARE(count(QStringLiteral("public_tag_real")), 0);
        QVERIFY(m_driver->lastError().toString().contains(QLatin1String("NOT NULL")));
    }

    void listFailedCommitAnswersFalse()
    {
        QVERIFY(exec(*m_driver, QStringLiteral("PRAGMA foreign_keys = ON")));
        QVERIFY(
            exec(*m_driver, QStringLiteral("CREATE TABLE tag_owner (tag_id TEXT REFERENCES "
                                           "public_item_real(id) DEFERRABLE INITIALLY DEFERRED)")));
        QVERIFY(exec(*m_driver,
                     QStringLiteral("CREATE TRIGGER tag_owned AFTER INSERT ON public_tag_real "
                                    "BEGIN INSERT INTO tag_owner VALUES (NEW.id); END")));
        QList<kr::DataObject> tags{
            object(QStringLiteral("tag"), {{QStringLiteral("label"), QStringLiteral("a")}})};
        TestSupport::LogCapture capture;
        QVERIFY(!m_driver->saveObjectList(tags, true, false, nullptr, true, false, nullptr));
        QVERIFY(m_driver->lastError().toString().contains(QLatin1String("FOREIGN KEY")));
        QCOMPARE(count(QStringLiteral("public_tag_real")), 0);
        // The connection is usable again.
        QVERIFY(exec(*m_driver, QStringLiteral("DROP TRIGGER tag_owned")));
        QVERIFY(m_driver->saveObjectList(tags, true, false, nullptr, true, false, nullptr));
    }

    void listNumbersGroupRows()
    {
        QVERIFY(exec(*m_driver,
                     QStringLiteral("INSERT INTO public_orders_real (id, title) VALUES ('%1', 'o')")
                         .arg(text(orderId))));
        QList<kr::DataObject> lines;
        for (int day : {3, 1, 2}) {
            lines.append(object(QStringLiteral("order_line"),
                                {{QStringLiteral("id"),
                                  QStringLiteral("00000000-0000-4000-8000-00000000000%1").arg(day)},
                                 {QStringLiteral("order_id"), text(orderId)},
                                 {QStringLiteral("line_date"), QDate(2026, 1, day)}}));
        }
        QVERIFY(m_driver->saveObjectList(lines, true, false, nullptr, false, false, nullptr));
        QCOMPARE(
            scalar(*m_driver,
                   QStringLiteral(
                       "SELECT group_concat(substr(id, -1) || ':' || row_number || is_first_row || "
                       "is_last_row, ' ') FROM (SELECT * FROM public_order_line_real "
                       "ORDER BY id)"))
                .toString(),
            QStringLiteral("1:110 2:200 3:301"));
    }

    void listNumbersNewPersonInsideItsTransaction()
    {
        storePerson(twinId, QStringLiteral("Smith"), QStringLiteral("1990-01-01"));
        QMap<QString, QString> idMap;
        QMap<QString, QString> tableMap;
        QList<kr::DataObject> visitors{
            object(QStringLiteral("visitor"), {{QStringLiteral("id"), itemId},
                                               {QStringLiteral("person_id"), text(lookAlikeId)},
                                               {QStringLiteral("surname"), QStringLiteral("Jones")},
                                               {QStringLiteral("name"), QStringLiteral("Bob")},
                                               {QStringLiteral("birthday"), QDate(1980, 1, 1)}})};
        QVERIFY2(m_driver->saveObjectList(visitors, false, false, &idMap, false, false, &tableMap),
                 qPrintable(m_driver->lastError().toString()));
        QCOMPARE(scalar(*m_driver, QStringLiteral("SELECT number || ' ' || surname FROM "
                                                  "public_person_common_data_real WHERE id = '%1'")
                                       .arg(text(lookAlikeId)))
                     .toString(),
                 QStringLiteral("18 Jones"));
        QCOMPARE(count(QStringLiteral("public_visitor_real")), 1);
    }

    void baseEntitySaves_data()
    {
        QTest::addColumn<QVariantMap>("values");
        QTest::addColumn<bool>("keepMatched");
        QTest::addColumn<QString>("table");
        QTest::addColumn<QString>("mappedTo");
        QTest::addColumn<QString>("stored");
        const QVariantMap same{{QStringLiteral("id"), text(itemId)},
                               {QStringLiteral("number"), QStringLiteral("99")},
                               {QStringLiteral("surname"), QStringLiteral("Sm")},
                               {QStringLiteral("name"), QStringLiteral("Ann")},
                               {QStringLiteral("birthday"), QDate(1990, 5, 5)}};
        QVariantMap other = same;
        other.insert(QStringLiteral("name"), QStringLiteral("Bob"));
        other.remove(QStringLiteral("number"));
        QVariantMap nulls{{QStringLiteral("id"), text(itemId)},
                          {QStringLiteral("surname"), QVariant()},
                          {QStringLiteral("name"), QVariant()},
                          {QStringLiteral("birthday"), QVariant()}};
        QTest::addRow("match updates, keeps number")
            << same << false << QString() << text(twinId) << "17 Sm Ann 1990-05-05|17 - - -";
        QTest::addRow("match kept")
            << same << true << QString() << text(twinId) << "17 Smith Ann 1990-01-01|17 - - -";
        QTest::addRow("new row numbered")
            << other << false << QString() << QString()
            << "17 Smith Ann 1990-01-01|17 - - -|18 Sm Bob 1990-05-05";
        QTest::addRow("all-null search values match NULLs")
            << nulls << true << QString() << text(lookAlikeId)
            << "17 Smith Ann 1990-01-01|17 - - -";
        QTest::addRow("failed look-up inserts nothing")
            << other << false << "no such table" << QString() << "17 Smith Ann 1990-01-01|17 - - -";
    }

    void baseEntitySaves()
    {
        QFETCH(QVariantMap, values);
        QFETCH(bool, keepMatched);
        QFETCH(QString, table);
        QFETCH(QString, mappedTo);
        QFETCH(QString, stored);
        storePerson(twinId, QStringLiteral("Smith"), QStringLiteral("1990-01-01"));
        QVERIFY(exec(*m_driver,
                     QStringLiteral("INSERT INTO public_person_common_data_real (id, number) "
                                    "VALUES ('%1', '17')")
                         .arg(text(lookAlikeId))));
        QList<kr::DataObject> persons{object(QStringLiteral("person_common_data"), values)};
        TestSupport::LogCapture capture;
        const QMap<QString, QString> idMap =
            m_driver->saveBaseEntityObjectList(persons, keepMatched, table);
        QCOMPARE(idMap.value(text(itemId)), mappedTo);
        QCOMPARE(scalar(*m_driver,
                        QStringLiteral(
                            "SELECT group_concat(row, '|') FROM (SELECT number || ' ' || "
                            "coalesce(surname, '-') || ' ' || coalesce(name, '-') || ' ' || "
                            "coalesce(birthday, '-') AS row FROM public_person_common_data_real "
                            "ORDER BY number, surname DESC)"))
                     .toString(),
                 stored);
    }
};

TARN_TEST_GUILESS_MAIN(TestSqliteDelete)
#include "tst_sqlitedelete.moc"
