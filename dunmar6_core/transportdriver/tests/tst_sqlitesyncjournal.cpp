// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// The synchronising driver's change journal on a real local folder: saves and deletes
// journalled in new_object and removed_object, the exchange dates in cache.
#include "syncfixture.h"

#include <support/logcapture.h>
#include <support/processzone.h>
#include <support/testclasses.h>

#include <krcore/dbstructcollection.h>

#include <QTest>

using SyncFixture::object;
using SyncFixture::rows;

// Runs the driver on a temporary local folder, with no central database behind it. The model is
// installed once, then a fresh folder is opened before a test and dropped after it, so a test
// starts with empty service tables. Tests change data through saveObject, delObject and the list
// methods, or by raw SQL where they need a state the driver would not make itself. They then read
// the service tables back with rows(), which gives a row as its columns joined by "|", a null as
// "NULL".
static const QString journalItemId = QStringLiteral("aaaaaaaa-0000-4000-8000-000000000001");

// Qt Test runs the private slots in the order they are declared. A slot whose name ends in _data
// only fills the table for the slot of the same name without that ending, which then runs once per
// row.
class tst_SqliteSyncJournal : public QObject
{
    Q_OBJECT

private:
    // The reference holds only between init() and cleanup(), which replace and destroy the object
    // behind it.
    kr::SqliteTranportDriverSync &driver() { return m_local->driver; }

    // Saves use one fixed id, so a second call changes the same row instead of adding another. The
    // answer is the driver's own: false does not prove that nothing was written, as
    // journalsSaveWhoseReloadFailed shows.
    bool saveItem(const QString &name)
    {
        kr::DataObject item = object(QStringLiteral("item"), {{QStringLiteral("id"), journalItemId},
                                                              {QStringLiteral("name"), name}});
        return driver().saveObject(&item, false, true, nullptr, true, false, nullptr);
    }

    // Gives "obj_name|id" rows in the order they were journalled, for either list, since both
    // tables have these two columns. The table name is put into the text because SQL cannot bind
    // an identifier.
    QStringList journal(const char *table)
    {
        return rows(
            driver(),
            QStringLiteral("SELECT obj_name, id FROM %1 ORDER BY rowid").arg(QLatin1String(table)));
    }

    // Held by pointer so that init() can build a new folder and driver for a test.
    std::unique_ptr<SyncFixture::Local<>> m_local;
    // Lives as long as the test object, unlike the folder, since the model installed in it serves
    // all the tests.
    QTemporaryDir m_config;

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_config.isValid());
        SyncFixture::installModel(m_config.path());
    }

    // Qt Test calls this before a data row too, not just once per function. keepsExchangeDates
    // relies on that: it reads the whole cache table and expects one row.
    void init()
    {
        m_local = std::make_unique<SyncFixture::Local<>>();
        QString error;
        QVERIFY2(m_local->open(&error), qPrintable(error));
    }

    void cleanup() { m_local.reset(); }

    // Opening the folder in init() has already made the tables, as the tests that journal without
    // this call show. The call here is therefore the second one and must succeed over existing
    // tables.
    void createsServiceTablesTwice()
    {
        QVERIFY(driver().createInternalEntity());
        QCOMPARE(rows(driver(),
                      QStringLiteral("SELECT name FROM sqlite_master WHERE name IN "
                                     "('removed_object','new_object','cache','failed_sync_object') "
                                     "ORDER BY name")),
                 (QStringList{"cache", "failed_sync_object", "new_object", "removed_object"}));
    }

    // A folder set up before a service table existed gets it when it is next opened, with its
    // rows kept.
    void openingAnOlderFolderAddsTheMissingTables()
    {
        QVERIFY(saveItem(QStringLiteral("kept")));
        QString error;
        // Dropping one service table gives the folder the shape it had before that table existed.
        QVERIFY2(
            ObjectsFixture::exec(driver(), QStringLiteral("DROP TABLE exchanged_object"), &error),
            qPrintable(error));
        // The first driver lets go of the folder before another opens it; m_local still owns the
        // directory, so the files stay.
        driver().close();
        kr::SqliteTranportDriverSync reopened;
        QVERIFY(
            reopened.open(m_local->folder.path(), QString(), QString(), QString(), 0, QString()));
        QCOMPARE(rows(reopened, QStringLiteral("SELECT name FROM sqlite_master WHERE name = "
                                               "'exchanged_object'")),
                 QStringList{"exchanged_object"});
        QCOMPARE(rows(reopened, QStringLiteral("SELECT obj_name FROM new_object")),
                 QStringList{"item"});
        // Writing and reading a stamp shows that the added table has the columns the driver uses,
        // not just the right name.
        reopened.setSeenStamp(QStringLiteral("item"), journalItemId,
                              QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5, 6)));
        QCOMPARE(reopened.seenStamp(QStringLiteral("item"), journalItemId),
                 QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5, 6)));
    }

    // A folder an older version left (no mark) has its exchange dates converted once when it
    // is opened: to the earlier of their two readings (the centre's date and time, the site's
    // clock) less a day, as the centre's date and time. A folder this version set up keeps
    // them, and so does an older one opened again. Its journal stays.
    void convertsAnOlderFolderOnce_data()
    {
        QTest::addColumn<QByteArray>("zone");
        QTest::addColumn<bool>("older");
        // The expected text is on the site's clock. In Tokyo 12:00Z reads 21:00, so the two
        // readings are 21:00 and 12:00; the earlier, less a day, is 12:00 on 31 May.
        QTest::addColumn<QString>("kept");
        // Written as 2026-06-01T12:00:00Z on the site's clock.
        QTest::addRow("older in Tokyo")
            << QByteArray("Asia/Tokyo") << true << "2026-05-31T12:00:00.000";
        // New York is four hours behind UTC in June, so here the site's reading is the earlier
        // one: 08:00 against 12:00, and a day less gives 08:00 on 31 May.
        QTest::addRow("older in New York")
            << QByteArray("America/New_York") << true << "2026-05-31T08:00:00.000";
        // The control: with the mark left in place the same moment comes back unshifted, as 21:00
        // in Tokyo.
        QTest::addRow("this version's in Tokyo")
            << QByteArray("Asia/Tokyo") << false << "2026-06-01T21:00:00.000";
    }

    void convertsAnOlderFolderOnce()
    {
        QFETCH(QByteArray, zone);
        QFETCH(bool, older);
        QFETCH(QString, kept);
        const TestSupport::ProcessZone site(zone);
        QVERIFY(saveItem(QStringLiteral("unsent")));
        // Fixed in UTC, so the stored moment is the same in each zone and only its local reading
        // differs.
        const QDateTime written(QDate(2026, 6, 1), QTime(12, 0), Qt::UTC);
        QVERIFY(driver().updateCacheTable(QStringLiteral("item"), written, written));
        QString error;
        // Zero is what SQLite reports for a database whose user_version was never set, so this
        // takes the folder's mark away.
        if (older) {
            QVERIFY2(
                ObjectsFixture::exec(driver(), QStringLiteral("PRAGMA user_version = 0"), &error),
                qPrintable(error));
        }
        driver().close();
        // The second opening catches a conversion that repeats: the Tokyo date would then have
        // slipped another day, to 30 May.
        for (int opening = 1; opening <= 2; ++opening) {
            kr::SqliteTranportDriverSync reopened;
            QVERIFY(reopened.open(m_local->folder.path(), QString(), QString(), QString(), 0,
                                  QString()));
            QDateTime load;
            QDateTime update;
            reopened.getLastDateSync(QStringLiteral("item"), &load, &update);
            QCOMPARE(load.toString(Qt::ISODateWithMs), kept);
            QCOMPARE(update.toString(Qt::ISODateWithMs), kept);
            // The unsent save must outlive the conversion, or the change would no longer be
            // waiting to go out.
            QCOMPARE(rows(reopened, QStringLiteral("SELECT obj_name, id FROM new_object")),
                     QStringList{"item|" + journalItemId});
            reopened.close();
        }
    }

    // A stamp an older version kept (the milliseconds of the central UTC date and time read as
    // a local one) is read as that central moment, in every zone; the stamps kept now are the
    // centre's text.
    void olderStampsReadAsTheCentralMoment_data()
    {
        QTest::addColumn<QByteArray>("zone");
        // Lord Howe moves its clock by half an hour, from 02:00 to 02:30, on 4 October 2026. The
        // central time 02:10:05.006 used below is thus a wall time that does not exist there.
        for (const char *zone : {"UTC", "America/New_York", "Asia/Tokyo", "Australia/Lord_Howe"})
            QTest::addRow("%s", zone) << QByteArray(zone);
    }

    void olderStampsReadAsTheCentralMoment()
    {
        QFETCH(QByteArray, zone);
        const TestSupport::ProcessZone site(zone);
        const QDateTime central(QDate(2026, 10, 4), QTime(2, 10, 5, 6), Qt::UTC);
        const QDateTime older(QDate(2026, 1, 2), QTime(3, 4, 5, 6), Qt::UTC);
        QString error;
        // Written by raw SQL because setSeenStamp now writes text. The number is the wall time
        // taken as local: in Tokyo 03:04:05.006 becomes the milliseconds of 18:04:05.006Z the day
        // before, and must still read back as 03:04:05.006Z.
        QVERIFY2(ObjectsFixture::exec(
                     driver(),
                     QStringLiteral("INSERT INTO exchanged_object VALUES ('item', 'older', %1)")
                         .arg(QDateTime(older.date(), older.time()).toMSecsSinceEpoch()),
                     &error),
                 qPrintable(error));
        driver().setSeenStamp(QStringLiteral("item"), journalItemId, central);
        // The stored text carries no zone and keeps its milliseconds. Going through local time
        // would shift it, or fail in the skipped half hour.
        QCOMPARE(rows(driver(), QStringLiteral("SELECT id || '|' || date_time_mod FROM "
                                               "exchanged_object WHERE id = '%1'")
                                    .arg(journalItemId)),
                 QStringList{journalItemId + "|2026-10-04T02:10:05.006"});
        // Both forms now lie in the same column, and seenStamp has to tell the text from the older
        // number row by row.
        QCOMPARE(driver().seenStamp(QStringLiteral("item"), journalItemId), central);
        QCOMPARE(driver().seenStamp(QStringLiteral("item"), QStringLiteral("older")), older);
    }

    // The list is a log of saves, not a set of ids: two saves of one object leave two equal rows.
    void journalsEverySave()
    {
        QVERIFY(saveItem(QStringLiteral("one")));
        QVERIFY(saveItem(QStringLiteral("two")));
        const QString row = QStringLiteral("item|") + journalItemId;
        QCOMPARE(journal(kr::TABLE_OBJ_NEW), (QStringList{row, row}));
    }

    // The object is saved without an id, so the journal row can only be right if it is written
    // after the driver has assigned one. idText gives the id in the form the journal holds.
    void journalsNewObjectsWithTheirAssignedId()
    {
        kr::DataObject item =
            object(QStringLiteral("item"), {{QStringLiteral("name"), QStringLiteral("new")}});
        QVERIFY(driver().saveObject(&item, true, true, nullptr, true, false, nullptr));
        QVERIFY(!item.idValue().isNull());
        QCOMPARE(journal(kr::TABLE_OBJ_NEW),
                 QStringList{QStringLiteral("item|") +
                             kr::SqliteTranportDriverSync::idText(item.idValue())});
    }

    void journalsSaveWhoseReloadFailed()
    {
        // Without its view the row is written but cannot be read back.
        QVERIFY(ObjectsFixture::exec(driver(), QStringLiteral("DROP VIEW ") +
                                                   driver().convTableName(QStringLiteral("item"),
                                                                          QStringLiteral("public"),
                                                                          true, true)));
        // The answer is false although the row was written. The save must be journalled all the
        // same, or the stored change would not be in the list of what to send.
        QVERIFY(!saveItem(QStringLiteral("written")));
        QCOMPARE(rows(driver(), QStringLiteral("SELECT name FROM public_item_real")),
                 QStringList{"written"});
        QCOMPARE(journal(kr::TABLE_OBJ_NEW), QStringList{QStringLiteral("item|") + journalItemId});
    }

    // The opposite case: the row is stored but cannot be journalled. The save still answers true,
    // and the warning is the only sign of the lost entry.
    void saveAnswersTrueWithoutJournal()
    {
        QVERIFY(ObjectsFixture::exec(driver(), QStringLiteral("DROP TABLE new_object")));
        TestSupport::LogCapture log;
        QVERIFY(saveItem(QStringLiteral("kept")));
        QVERIFY(log.contains(QStringLiteral("failed add entity item with id ") + journalItemId +
                                 QStringLiteral(" to new object list"),
                             QtWarningMsg));
    }

    void deleteJournalsStoredDate()
    {
        // The row goes in by raw SQL to give it a known date. The object deleted below carries
        // only its id, so the date in the journal has to come from the stored row.
        QVERIFY(ObjectsFixture::exec(
            driver(), QStringLiteral("INSERT INTO public_code_word_real (id, "
                                     "date_time_mod) VALUES ('w', '2026-03-04T05:06:07.089')")));
        // Stands for a save not yet sent; the delete must take it off the list, which the empty
        // new_object below confirms.
        QVERIFY(ObjectsFixture::exec(
            driver(), QStringLiteral("INSERT INTO new_object VALUES ('code_word', 'w')")));
        kr::DataObject word =
            object(QStringLiteral("code_word"), {{QStringLiteral("id"), QStringLiteral("w")}});
        QVERIFY(driver().delObject(&word, true));
        // The milliseconds stay: the remote delete compares its stored date with this one.
        QCOMPARE(rows(driver(),
                      QStringLiteral("SELECT obj_name, id, date_time_mod FROM removed_object")),
                 QStringList{"code_word|w|2026-03-04 05:06:07.089"});
        QCOMPARE(journal(kr::TABLE_OBJ_NEW), QStringList());
        // An invalid date is stored as SQL null, not as an empty text or a made-up moment.
        driver().addRemovedObject(QStringLiteral("code_word"), QStringLiteral("v"), QDateTime());
        QCOMPARE(rows(driver(),
                      QStringLiteral("SELECT date_time_mod FROM removed_object WHERE id = 'v'")),
                 QStringList{"NULL"});
    }

    // An object waits in one list at a time. The delete drops the first save's entry and the
    // second save drops the removal, so one new_object row is left after two saves.
    void resaveClearsTheRemoval()
    {
        QVERIFY(saveItem(QStringLiteral("one")));
        kr::DataObject item =
            object(QStringLiteral("item"), {{QStringLiteral("id"), journalItemId}});
        QVERIFY(driver().delObject(&item, true));
        QCOMPARE(journal(kr::TABLE_OBJ_FOR_DELETE),
                 QStringList{QStringLiteral("item|") + journalItemId});
        QVERIFY(saveItem(QStringLiteral("again")));
        QCOMPARE(journal(kr::TABLE_OBJ_FOR_DELETE), QStringList());
        QCOMPARE(journal(kr::TABLE_OBJ_NEW), QStringList{QStringLiteral("item|") + journalItemId});
    }

    void heldBackDeleteJournalsNothing()
    {
        QVERIFY(saveItem(QStringLiteral("newer")));
        // An object older than the stored row: the delete's guard keeps the row.
        kr::DataObject stale =
            object(QStringLiteral("item"),
                   {{QStringLiteral("id"), journalItemId},
                    {QStringLiteral("date_time_mod"), QDateTime(QDate(2000, 1, 1), QTime(0, 0))}});
        // A delete held back by the guard still answers true, unlike one of a missing row, which
        // answers false in deleteOfMissingObjectFails. A caller cannot tell from the answer that
        // the row is gone.
        QVERIFY(driver().delObject(&stale, true));
        QCOMPARE(rows(driver(), QStringLiteral("SELECT name FROM public_item_real")),
                 QStringList{"newer"});
        QCOMPARE(journal(kr::TABLE_OBJ_FOR_DELETE), QStringList());
        // The pending save stays listed, since the row it stands for is still there.
        QCOMPARE(journal(kr::TABLE_OBJ_NEW), QStringList{QStringLiteral("item|") + journalItemId});
    }

    void deleteOfMissingObjectFails()
    {
        kr::DataObject item =
            object(QStringLiteral("item"), {{QStringLiteral("id"), journalItemId}});
        QVERIFY(!driver().delObject(&item, true));
        QCOMPARE(journal(kr::TABLE_OBJ_FOR_DELETE), QStringList());
    }

    // An id with a quote goes through adding, removing and clearing in the lists; it would break
    // or alter any statement that pasted it in as text.
    void quotesAreValues()
    {
        kr::DataObject word =
            object(QStringLiteral("code_word"), {{QStringLiteral("id"), QStringLiteral("it's")}});
        QVERIFY(driver().saveObject(&word, true, true, nullptr, true, false, nullptr));
        QCOMPARE(journal(kr::TABLE_OBJ_NEW), QStringList{"code_word|it's"});
        QVERIFY(driver().delObject(&word, true));
        QCOMPARE(journal(kr::TABLE_OBJ_FOR_DELETE), QStringList{"code_word|it's"});
        QCOMPARE(journal(kr::TABLE_OBJ_NEW), QStringList());
        driver().addFailedObject(QStringLiteral("code_word"), QStringLiteral("it's"),
                                 kr::SqliteTranportDriverSync::RemoteDeleteFailed);
        // The 2 is the stored form of RemoteDeleteFailed. The date is the moment of the call, so
        // only its length is checked: 19 characters, as in a date and time down to the second.
        QCOMPARE(rows(driver(),
                      QStringLiteral(
                          "SELECT obj_name, id, type, length(datesync) FROM failed_sync_object")),
                 QStringList{"code_word|it's|2|19"});
    }

    // The journal keeps ids as text, so reading one back must restore the type of the entity's
    // key.
    void castsJournalledIds_data()
    {
        QTest::addColumn<QString>("entity");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QVariant>("id");
        QTest::newRow("uuid") << "item" << journalItemId << QVariant(journalItemId);
        // Begins with digits on purpose: a numeric conversion must not turn a text key into 12.
        QTest::newRow("text") << "code_word"
                              << "12ab" << QVariant(QStringLiteral("12ab"));
        // This is 2^33 + 5, which a 32-bit conversion would cut down to 5.
        QTest::newRow("bigint above 2^31") << "big_counter"
                                           << "8589934597" << QVariant(qlonglong(8589934597));
    }

    void castsJournalledIds()
    {
        QFETCH(QString, entity);
        QFETCH(QString, text);
        QFETCH(QVariant, id);
        const QVariant cast = kr::SqliteTranportDriverSync::idFromJournal(
            *kr::DbStructCollection::init(entity), text);
        QCOMPARE(cast, id);
        // QVariant finds equal numbers of different integer types equal, so the value alone would
        // not show a wrong type.
        QCOMPARE(cast.metaType(), id.metaType());
    }

    void clearsListsInChunks()
    {
        // An empty list is refused with false; it is not taken to mean all the entity's rows.
        QVERIFY(!driver().clearNewObjectList(QStringLiteral("item"), QList<QVariant>()));
        QList<QVariant> ids;
        // 1200 ids are more than 999, a common SQLite limit on bound values in one statement, so
        // the clearing cannot count on binding them all at once.
        for (qlonglong i = 0; i < 1200; ++i) {
            ids.append(i + (qlonglong(1) << 33));
            driver().addNewObjectToList(QStringLiteral("big_counter"), ids.constLast());
        }
        // The ids above start at 2^33, and the sixth is 2^33 + 5. If ids were cut to 32 bits, that
        // one would become 5 and clear this row too; it has to survive.
        driver().addNewObjectToList(QStringLiteral("big_counter"), 5);
        QVERIFY(driver().clearNewObjectList(QStringLiteral("big_counter"), ids));
        QCOMPARE(journal(kr::TABLE_OBJ_NEW), QStringList{"big_counter|5"});
        driver().clearNewObjectList(QStringLiteral("big_counter"), QString());
        QCOMPARE(journal(kr::TABLE_OBJ_NEW), QStringList());
    }

    void keepsExchangeDates_data()
    {
        QTest::addColumn<qint64>("storedLoad");
        QTest::addColumn<qint64>("storedUpdate");
        QTest::addColumn<qint64>("givenLoad");
        QTest::addColumn<qint64>("givenUpdate");
        QTest::addColumn<QString>("written");
        // -1: no stored row, or a null date given.
        QTest::newRow("nothing stored, load given")
            << qint64(-1) << qint64(-1) << qint64(5000) << qint64(-1) << "5000|0";
        QTest::newRow("update kept")
            << qint64(1000) << qint64(2000) << qint64(5000) << qint64(-1) << "5000|2000";
        QTest::newRow("load kept")
            << qint64(1000) << qint64(2000) << qint64(-1) << qint64(7000) << "1000|7000";
        // The given dates are older than the stored ones and still replace them: the later date
        // does not win by itself.
        QTest::newRow("both given")
            << qint64(1000) << qint64(2000) << qint64(3) << qint64(4) << "3|4";
    }

    // A null date leaves the stored one as it was: 1000|2000 updated with a load of 5000 only
    // becomes 5000|2000. The entity's name has a quote in it, so the cache statements are tried
    // with that as well.
    void keepsExchangeDates()
    {
        QFETCH(qint64, storedLoad);
        QFETCH(qint64, storedUpdate);
        QFETCH(qint64, givenLoad);
        QFETCH(qint64, givenUpdate);
        QFETCH(QString, written);
        auto date = [](qint64 ms) {
            return ms < 0 ? QDateTime() : QDateTime::fromMSecsSinceEpoch(ms);
        };
        QDateTime load;
        QDateTime update;
        driver().getLastDateSync(QStringLiteral("it'em"), &load, &update);
        // An entity with no cache row reads as the epoch, not as a null date.
        QCOMPARE(load, QDateTime::fromMSecsSinceEpoch(0));
        QCOMPARE(update, QDateTime::fromMSecsSinceEpoch(0));
        if (storedLoad >= 0)
            QVERIFY(driver().updateCacheTable(QStringLiteral("it'em"), date(storedLoad),
                                              date(storedUpdate)));
        QVERIFY(
            driver().updateCacheTable(QStringLiteral("it'em"), date(givenLoad), date(givenUpdate)));
        // Read without a condition, so a second row added in place of an update would fail the
        // comparison.
        QCOMPARE(rows(driver(), QStringLiteral("SELECT date_load, date_update FROM cache")),
                 QStringList{written});
        // Either output may be null when the caller wants just one of the dates.
        driver().getLastDateSync(QStringLiteral("it'em"), &load, nullptr);
        QCOMPARE(load.toMSecsSinceEpoch(), written.section(QLatin1Char('|'), 0, 0).toLongLong());
        driver().getLastDateSync(QStringLiteral("it'em"), nullptr, &update);
        QCOMPARE(update.toMSecsSinceEpoch(), written.section(QLatin1Char('|'), 1, 1).toLongLong());
    }

    // Repeated names are all removed, and the rest keep their order.
    void removesSystemEntities()
    {
        QCOMPARE(kr::SqliteTranportDriverSync::removeSystemEntity(
                     {"users", "item", "session", "users", "access", "dog"}),
                 (QStringList{"item", "dog"}));
    }

    void offersNoDeletedObjects()
    {
        QVERIFY(saveItem(QStringLiteral("one")));
        kr::DataObject item =
            object(QStringLiteral("item"), {{QStringLiteral("id"), journalItemId}});
        QVERIFY(driver().delObject(&item, true));
        const QDateTime now = QDateTime::currentDateTime();
        // The deletion just made lies well inside this window of a day either way, so the empty
        // result is the driver's answer for local removals and not a matter of dates.
        QVERIFY(driver()
                    .getDeletedObjects(QStringLiteral("item"), now.addDays(-1), now.addDays(1))
                    .isEmpty());
        // An unknown entity gives the same empty list; only lastError() tells the two cases apart.
        QVERIFY(driver().getDeletedObjects(QStringLiteral("nope"), now, now).isEmpty());
        QCOMPARE(driver().lastError().text(), QStringLiteral("entity nope no found"));
    }
};

TARN_TEST_GUILESS_MAIN(tst_SqliteSyncJournal)
#include "tst_sqlitesyncjournal.moc"
