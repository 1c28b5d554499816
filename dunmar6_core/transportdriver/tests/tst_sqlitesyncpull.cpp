// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// The pull of the synchronising driver from the fake remote database of the test plug-in into
// a real local folder.
#include "syncfixture.h"

#include <support/logcapture.h>
#include <support/testclasses.h>
#include <support/testpaths.h>

#include <QTest>

using SyncFixture::object;
using SyncFixture::rows;
using SyncFixture::uuid;

namespace {

// Gives 08:00:00.250 on the given day of January 2026, so d must lie in 1 to 31; beyond that the
// date is invalid. The quarter second is there for the exact comparisons below: a date that lost
// its milliseconds on the way through the cache would no longer equal day(5).
QDateTime day(int d)
{
    return QDateTime(QDate(2026, 1, d), QTime(8, 0, 0, 250));
}

} // namespace

// Named rather than file-local: the test class's base is a template of it.
namespace SyncPull {

// Records the isNew flag of every save, and commits a pull in batches of a tenth of the
// driver's size: the batch case needs two batches and one object more.
class RecordingSync : public kr::SqliteTranportDriverSync
{
public:
    // Integer division, and known at compile time, so that commitsInBatches can size its data from
    // the same figure the driver commits by.
    static constexpr int objectsPerBatch = objectsPerTransaction / 10;

    // The batch size is set on construction, before any pull can run; every test of this class
    // therefore pulls with the small batch.
    RecordingSync() { setObjectsPerTransaction(objectsPerBatch); }

    // Notes the object and the flag, then hands all arguments on unchanged, so the pull under test
    // behaves as it would without the recording.
    bool saveObject(kr::DataObject *object, bool isNew, bool reload, QMap<QString, QString> *idMap,
                    bool skipExchange, bool keepExisting, QMap<QString, QString> *tableMap) override
    {
        // Written before the base class is called, so a save that the database then refuses is
        // listed too. An entry reads as the id followed by " new" or " present".
        saves.append(idText(object->idValue()) +
                     (isNew ? QStringLiteral(" new") : QStringLiteral(" present")));
        return kr::SqliteTranportDriverSync::saveObject(object, isNew, reload, idMap, skipExchange,
                                                        keepExisting, tableMap);
    }
    // In call order, and growing until a test clears it; the order itself is checked in
    // splitsMissingAndPresentIds.
    QStringList saves;
};

} // namespace SyncPull

using SyncPull::RecordingSync;

// The remote side is filled through m_remote, driver() pulls from it, and the outcome is read from
// the local tables by plain SQL. Four tables carry the bookkeeping: new_object and removed_object
// hold local changes not yet sent, failed_sync_object what could not be applied, and cache the
// dates per entity. A pull must respect the first two and must not add to them itself.
class tst_SqliteSyncPull : public QObject, public SyncFixture::FakeRemoteCase<RecordingSync>
{
    Q_OBJECT

private:
    // Goes through the remote connection, not driver(), so the local side learns of the row only
    // by a pull. A failing QVERIFY returns from this helper alone: the test is marked as failed,
    // but its next lines still run.
    void remoteSave(const QString &entity, const QVariantMap &values)
    {
        kr::DataObject o = object(entity, values);
        QVERIFY(m_remote->connection().saveObject(&o, false));
    }

    // The deletion is dated 2100, later than any row the tests save, so it cannot lose to the row
    // it removes. The empty QTime becomes midnight, as QDateTime does for a valid date.
    void remoteDelete(const QString &entity, const QVariant &id)
    {
        kr::DataObject o = object(
            entity, {{QStringLiteral("id"), id},
                     {QStringLiteral("date_time_mod"), QDateTime(QDate(2100, 1, 1), QTime())}});
        QVERIFY(m_remote->connection().delObject(&o));
    }

    // Each row comes back as one string with its columns joined by "|", and an SQL NULL as the
    // text NULL; the expected values below are written in that form.
    QStringList local(const QString &sql) { return rows(driver(), sql); }

private Q_SLOTS:
    void initTestCase() { setUpProcess(TestSupport::buildPath(TEST_PLUGIN_DIR)); }
    // Qt Test calls init before and cleanup after every test function, so both sides are opened
    // and closed around each of them.
    void init() { openSides(); }
    void cleanup() { closeSides(); }

    // Both ids have an unsent local save. The remote side offers a change for the first and a
    // deletion for the second, and the pull must apply neither.
    void keepsUnsentLocalChanges()
    {
        localSave(QStringLiteral("item"), {{QStringLiteral("id"), uuid(1)},
                                           {QStringLiteral("name"), QStringLiteral("local")}});
        localSave(QStringLiteral("item"), {{QStringLiteral("id"), uuid(2)},
                                           {QStringLiteral("name"), QStringLiteral("local")}});
        remoteSave(QStringLiteral("item"), {{QStringLiteral("id"), uuid(1)},
                                            {QStringLiteral("name"), QStringLiteral("remote")},
                                            {QStringLiteral("date_time_mod"), day(2)}});
        // Saved first so that the deletion after it removes a row the remote side really held.
        remoteSave(QStringLiteral("item"),
                   {{QStringLiteral("id"), uuid(2)}, {QStringLiteral("date_time_mod"), day(1)}});
        remoteDelete(QStringLiteral("item"), uuid(2));
        // Emptied right before the pull, so that the comparison after it sees the saves of the
        // pull alone.
        driver().saves.clear();
        driver().syncRemoteToLocal(m_remote->connection(), {QStringLiteral("item")});
        QCOMPARE(driver().saves, QStringList());
        QCOMPARE(local(QStringLiteral("SELECT id, name FROM public_item_real ORDER BY id")),
                 (QStringList{uuid(1) + "|local", uuid(2) + "|local"}));
        // Both journal rows must outlive the pull, or the local changes would never be sent.
        QCOMPARE(local(QStringLiteral("SELECT id FROM new_object ORDER BY id")),
                 (QStringList{uuid(1), uuid(2)}));
        QCOMPARE(local(QStringLiteral("SELECT count(*) FROM removed_object")), QStringList{"0"});
    }

    // An object deleted locally must not come back with a pull while its deletion still waits to
    // be sent.
    void keepsUnsentLocalDeletions()
    {
        remoteSave(QStringLiteral("item"),
                   {{QStringLiteral("id"), uuid(1)}, {QStringLiteral("date_time_mod"), day(1)}});
        // This pull brings the row, so the deletion below concerns an object that came from the
        // remote side.
        driver().syncRemoteToLocal(m_remote->connection(), {QStringLiteral("item")});
        kr::DataObject gone = object(QStringLiteral("item"), {{QStringLiteral("id"), uuid(1)}});
        QVERIFY(driver().delObject(&gone, true));
        // Dated a day after the version already pulled. The date alone would let the row in, so
        // only the waiting deletion can keep it out.
        remoteSave(QStringLiteral("item"), {{QStringLiteral("id"), uuid(1)},
                                            {QStringLiteral("name"), QStringLiteral("changed")},
                                            {QStringLiteral("date_time_mod"), day(2)}});
        driver().syncRemoteToLocal(m_remote->connection(), {QStringLiteral("item")});
        QCOMPARE(local(QStringLiteral("SELECT count(*) FROM public_item_real")), QStringList{"0"});
        QCOMPARE(local(QStringLiteral("SELECT id FROM removed_object")), QStringList{uuid(1)});
    }

    // Three deletions take three ways: one is applied, one is refused by the local database, and
    // one concerns an id that was never there.
    void appliesRemoteDeletions()
    {
        for (int n : {1, 2, 3})
            remoteSave(QStringLiteral("item"), {{QStringLiteral("id"), uuid(n)},
                                                {QStringLiteral("date_time_mod"), day(n)}});
        driver().syncRemoteToLocal(m_remote->connection(), {QStringLiteral("item")});
        QCOMPARE(local(QStringLiteral("SELECT count(*) FROM public_item_real")), QStringList{"3"});
        // Pulled rows are not journalled as local changes; otherwise the next push would send them
        // straight back.
        QCOMPARE(local(QStringLiteral("SELECT count(*) FROM new_object")), QStringList{"0"});
        // The trigger makes SQLite abort the delete of the second id only. It is created after the
        // first pull and stands between two deletions that must not suffer from it.
        QVERIFY(ObjectsFixture::exec(
            driver(), QStringLiteral("CREATE TRIGGER keep BEFORE DELETE ON public_item_real "
                                     "WHEN OLD.id = '%1' BEGIN SELECT RAISE(ABORT, 'kept'); END")
                          .arg(uuid(2))));
        remoteDelete(QStringLiteral("item"), uuid(1));
        remoteDelete(QStringLiteral("item"), uuid(2));
        remoteDelete(QStringLiteral("item"), uuid(9)); // never held locally
        driver().syncRemoteToLocal(m_remote->connection(), {QStringLiteral("item")});
        // The first id is gone, the second is held by the trigger, and the third was never deleted
        // remotely.
        QCOMPARE(local(QStringLiteral("SELECT id FROM public_item_real ORDER BY id")),
                 (QStringList{uuid(2), uuid(3)}));
        // An applied deletion leaves nothing to send; the failed one is recorded.
        QCOMPARE(local(QStringLiteral("SELECT count(*) FROM removed_object")), QStringList{"0"});
        // Exactly one row: deleting the unknown id 9 does not count as a failure.
        QCOMPARE(local(QStringLiteral("SELECT obj_name, id, type FROM failed_sync_object")),
                 QStringList{"item|" + uuid(2) + "|2"});
    }

    // The pull must tell ids missing locally from ids already present, and pass the matching isNew
    // flag for each.
    void splitsMissingAndPresentIds()
    {
        // Inserted by plain SQL to bypass the driver: saved through it, the row would be
        // journalled and the pull would leave it alone as an unsent change. Its 2025 date is older
        // than the remote one, so the remote version wins.
        QVERIFY(ObjectsFixture::exec(
            driver(), QStringLiteral("INSERT INTO public_item_real (id, name, "
                                     "date_time_mod, date_vnes_inf) VALUES ('%1', 'old', "
                                     "'2025-01-01T00:00:00.000', '2025-01-01T00:00:00.000')")
                          .arg(uuid(1))));
        remoteSave(QStringLiteral("item"), {{QStringLiteral("id"), uuid(1)},
                                            {QStringLiteral("name"), QStringLiteral("changed")},
                                            {QStringLiteral("date_time_mod"), day(5)}});
        remoteSave(QStringLiteral("item"), {{QStringLiteral("id"), uuid(2)},
                                            {QStringLiteral("name"), QStringLiteral("new")},
                                            {QStringLiteral("date_time_mod"), day(3)}});
        driver().syncRemoteToLocal(m_remote->connection(), {QStringLiteral("item")});
        // The missing id is saved first, although the present one has the lower id and was stored
        // first on the remote side.
        QCOMPARE(driver().saves, (QStringList{uuid(2) + " new", uuid(1) + " present"}));
        QCOMPARE(local(QStringLiteral("SELECT name FROM public_item_real ORDER BY id")),
                 (QStringList{"changed", "new"}));
        QDateTime update;
        // The update date arrives through the third argument; the second is not wanted here and is
        // passed as null.
        driver().getLastDateSync(QStringLiteral("item"), nullptr, &update);
        // The latest of the dates pulled, day 5 over day 3, even though the day 3 object was saved
        // first.
        QCOMPARE(update, day(5));
    }

    // An entity with no remote row newer than its recorded update date is left out of the list to
    // load, while one that was never pulled is listed in full.
    void entityWithOlderRowsDropsOut()
    {
        remoteSave(QStringLiteral("item"),
                   {{QStringLiteral("id"), uuid(1)}, {QStringLiteral("date_time_mod"), day(1)}});
        remoteSave(QStringLiteral("code_word"), {{QStringLiteral("id"), QStringLiteral("w")},
                                                 {QStringLiteral("date_time_mod"), day(9)}});
        // The arguments after the entity are the load date and the update date. The recorded day 2
        // lies after the only remote item, of day 1, so there is nothing to fetch.
        QVERIFY(driver().updateCacheTable(QStringLiteral("item"), QDateTime(), day(2)));
        const kr::ListForLoad list = driver().listForLoadToLocalDb(
            m_remote->connection(), {QStringLiteral("item"), QStringLiteral("code_word")});
        QCOMPARE(list.keys(), QStringList{"code_word"});
        QCOMPARE(list.value(QStringLiteral("code_word")).ids, QList<QVariant>{QStringLiteral("w")});
        // No date is recorded for code_word, and the epoch stands in for it, so that any later row
        // counts as newer.
        QCOMPARE(list.value(QStringLiteral("code_word")).lastDate,
                 QDateTime::fromMSecsSinceEpoch(0));
        driver().syncRemoteToLocal(m_remote->connection(), {QStringLiteral("item")});
        QDateTime update;
        driver().getLastDateSync(QStringLiteral("item"), nullptr, &update);
        // A pull that finds nothing leaves the date where it was; it must not fall back to day 1.
        QCOMPARE(update, day(2));
        QCOMPARE(local(QStringLiteral("SELECT count(*) FROM public_item_real")), QStringList{"0"});
    }

    // Losing the deletion log must cost only the deletion step; the rows themselves are still
    // loaded.
    void loadsWhenTheLogIsUnavailable()
    {
        remoteSave(QStringLiteral("item"),
                   {{QStringLiteral("id"), uuid(1)}, {QStringLiteral("date_time_mod"), day(1)}});
        // A dynamic property on the remote driver, read by the test plug-in. It is set after
        // remoteSave, so the row is stored before the log goes away.
        m_remote->driver()->setProperty("logUnavailable", true);
        driver().syncRemoteToLocal(m_remote->connection(), {QStringLiteral("item")});
        QCOMPARE(local(QStringLiteral("SELECT id FROM public_item_real")), QStringList{uuid(1)});
        // The deletion step did not run: no load date.
        QCOMPARE(local(QStringLiteral("SELECT date_load FROM cache")), QStringList{"0"});
    }

    // If the remote query fails, the dates must stay. A date moved forward here would make later
    // pulls skip the row that was never fetched.
    void failedRemoteQueryKeepsTheDates()
    {
        remoteSave(QStringLiteral("item"),
                   {{QStringLiteral("id"), uuid(1)}, {QStringLiteral("date_time_mod"), day(1)}});
        // Records a load date only; the invalid update date is stored as 0, the value expected
        // again at the end.
        QVERIFY(driver().updateCacheTable(QStringLiteral("item"), day(7), QDateTime()));
        m_remote->driver()->setProperty("execFails", true);
        QDateTime latest;
        // Called directly first, because the pull as a whole gives the test no result to check.
        // The braces build one list entry: the ids to load and an empty last date.
        QVERIFY(!driver().updateLocalObjectFromRemoteDb(m_remote->connection(),
                                                        QStringLiteral("item"),
                                                        {{uuid(1)}, QDateTime()}, latest, true));
        driver().syncRemoteToLocal(m_remote->connection(), {QStringLiteral("item")});
        QCOMPARE(local(QStringLiteral("SELECT count(*) FROM public_item_real")), QStringList{"0"});
        QCOMPARE(local(QStringLiteral("SELECT date_update FROM cache")), QStringList{"0"});
    }

    // The first pull commits one batch and fails in the next, whose saves are rolled back;
    // the second brings the rest: more new objects than one batch takes, and the present ones.
    void commitsInBatches()
    {
        const int batch = RecordingSync::objectsPerBatch;
        const int perStatement = kr::SqliteTranportDriverSync::idsPerStatement;
        // Two full batches and one object more. With a batch of 100 that is 201 objects, of which
        // the first pull commits 100 and leaves 101 for the second.
        const int total = 2 * batch + 1;
        // Second in the second batch, not first: the object before it has already been saved in
        // the open transaction, so there is something to roll back. With a batch of 100, object
        // 101 is saved and 102 refused.
        const int refused = batch + 2;
        // The remainder keeps the day within 1 to 20. Dates thus repeat and do not follow the ids,
        // and day 20 is the latest, first reached at n = 19.
        for (int n = 1; n <= total; ++n)
            remoteSave(QStringLiteral("item"),
                       {{QStringLiteral("id"), uuid(n)},
                        {QStringLiteral("date_time_mod"), day(1 + n % 20)}});
        QVERIFY(ObjectsFixture::exec(
            driver(), QStringLiteral("CREATE TRIGGER refuse BEFORE INSERT ON public_item_real "
                                     "WHEN NEW.id = '%1' BEGIN SELECT RAISE(ABORT, 'refused'); END")
                          .arg(uuid(refused))));
        // Picks the progress messages out of the log by their ending, which makes each commit
        // visible with its running count.
        const auto commits = [](const TestSupport::LogCapture &log) {
            QStringList texts;
            for (const TestSupport::LogRecord &record : log.records()) {
                if (record.text.endsWith(QLatin1String(" records synced.")))
                    texts.append(record.text);
            }
            return texts;
        };
        const auto synced = [](int count) {
            return QString::number(count) + QStringLiteral(" records synced.");
        };
        {
            // The inner block ends this capture before the second pull starts, so the two sets of
            // messages cannot mix.
            TestSupport::LogCapture log;
            driver().syncRemoteToLocal(m_remote->connection(), {QStringLiteral("item")});
            QCOMPARE(commits(log), QStringList{synced(batch)});
        }
        // Count and highest id together show that the first batch was kept whole and that object
        // batch + 1, saved before the refusal, was undone.
        QCOMPARE(local(QStringLiteral("SELECT count(*), max(id) FROM public_item_real")),
                 QStringList{QString::number(batch) + "|" + uuid(batch)});
        // The committed objects came from the remote side: nothing of them is to be sent back.
        QCOMPARE(local(QStringLiteral("SELECT count(*) FROM new_object")), QStringList{"0"});
        // A pull that failed records no date, not even that of its deletion step.
        QCOMPARE(local(QStringLiteral("SELECT count(*) FROM cache")), QStringList{"0"});

        // With the trigger gone, the second pull can get past the object that stopped the first.
        QVERIFY(ObjectsFixture::exec(driver(), QStringLiteral("DROP TRIGGER refuse")));
        TestSupport::LogCapture log;
        driver().syncRemoteToLocal(m_remote->connection(), {QStringLiteral("item")});
        // The new objects, counted on across their batches; the present ones, saved by the
        // failed pull with the stamps they still have, are not written again.
        QCOMPARE(commits(log), (QStringList{synced(batch), synced(total - batch)}));
        QCOMPARE(local(QStringLiteral("SELECT count(*) FROM public_item_real")),
                 QStringList{QString::number(total)});
        QCOMPARE(local(QStringLiteral("SELECT count(*) FROM new_object")), QStringList{"0"});
        // The latest date of all rows, in milliseconds, whichever pull brought them.
        QCOMPARE(local(QStringLiteral("SELECT date_update FROM cache")),
                 QStringList{QString::number(day(20).toMSecsSinceEpoch())});
        const QVariantList sizes = m_remote->driver()->property("inListSizes").toList();
        // Without this check an empty list would pass the loop below unnoticed.
        QVERIFY(!sizes.isEmpty());
        int sent = 0;
        for (const QVariant &size : sizes) {
            // The limit holds for each single statement, so the number of ids asked for at once
            // never exceeds idsPerStatement.
            QVERIFY2(size.toInt() <= perStatement, qPrintable(size.toString()));
            sent += size.toInt();
        }
        // First pull: the ids up to the end of the statement that brought the refused one;
        // second: all of them.
        const int askedFirst = (refused + perStatement - 1) / perStatement * perStatement;
        // The first figure is the refused position rounded up to whole statements: for 102 and 50
        // ids per statement, (102 + 49) / 50 * 50 = 150. It holds only while that does not exceed
        // total, since the last statement may carry fewer ids.
        QCOMPARE(sent, askedFirst + total);
    }

    // The users entity must not be read from the remote side, whether the pull is given no names,
    // finds users in the cache table or is asked for it outright.
    void neverReadsSystemEntities()
    {
        remoteSave(QStringLiteral("users"), {{QStringLiteral("login"), QStringLiteral("admin")}});
        remoteSave(QStringLiteral("item"),
                   {{QStringLiteral("id"), uuid(1)}, {QStringLiteral("date_time_mod"), day(1)}});
        // Gives users a cache row with an old update date, so that it looks like an entity due for
        // loading.
        QVERIFY(driver().updateCacheTable(QStringLiteral("users"), day(1),
                                          QDateTime::fromMSecsSinceEpoch(0)));
        driver().syncRemoteToLocal(m_remote->connection(), {});
        driver().syncRemoteToLocal(m_remote->connection(), {});
        driver().syncRemoteToLocal(m_remote->connection(),
                                   {QStringLiteral("users"), QStringLiteral("item")});
        const QStringList read = m_remote->driver()->property("readEntities").toStringList();
        // Shows that reads are recorded at all; without it, the absence of users would prove
        // nothing.
        QVERIFY(read.contains(QStringLiteral("item")));
        QVERIFY2(!read.contains(QStringLiteral("users")), qPrintable(read.join(QLatin1Char(','))));
        QCOMPARE(local(QStringLiteral("SELECT count(*) FROM public_users_real")), QStringList{"0"});
    }

    // Keys must come through unchanged, both when rows are loaded and when they are deleted.
    void keepsKeysWhole()
    {
        // This is 2^33 + 5, so a key cut to 32 bits would arrive as 5.
        const qlonglong big = 8589934597;
        // The apostrophe would end an SQL literal early if the key were put into the text
        // unescaped.
        remoteSave(QStringLiteral("code_word"),
                   {{QStringLiteral("id"), QStringLiteral("it's")},
                    {QStringLiteral("meaning"), QStringLiteral("quote")},
                    {QStringLiteral("date_time_mod"), day(1)}});
        // Read as a number, this key would lose its leading zeros and become 42.
        remoteSave(QStringLiteral("code_word"), {{QStringLiteral("id"), QStringLiteral("0042")},
                                                 {QStringLiteral("date_time_mod"), day(1)}});
        remoteSave(QStringLiteral("big_counter"), {{QStringLiteral("id"), big},
                                                   {QStringLiteral("total"), big},
                                                   {QStringLiteral("date_time_mod"), day(1)}});
        driver().syncRemoteToLocal(m_remote->connection(),
                                   {QStringLiteral("code_word"), QStringLiteral("big_counter")});
        QCOMPARE(local(QStringLiteral("SELECT id, meaning FROM public_code_word_real ORDER BY id")),
                 (QStringList{"0042|NULL", "it's|quote"}));
        // SQLite keeps a type with each value, so typeof shows that the key was stored as an
        // integer and not as text of the same look.
        QCOMPARE(local(QStringLiteral("SELECT id, typeof(id) FROM public_big_counter_real")),
                 QStringList{"8589934597|integer"});
        QCOMPARE(local(QStringLiteral("SELECT count(*) FROM new_object")), QStringList{"0"});

        // The same awkward keys now have to match in the deletion step; "0042" is left alone and
        // must survive.
        remoteDelete(QStringLiteral("code_word"), QStringLiteral("it's"));
        remoteDelete(QStringLiteral("big_counter"), big);
        driver().syncRemoteToLocal(m_remote->connection(),
                                   {QStringLiteral("code_word"), QStringLiteral("big_counter")});
        QCOMPARE(local(QStringLiteral("SELECT id FROM public_code_word_real")),
                 QStringList{"0042"});
        QCOMPARE(local(QStringLiteral("SELECT count(*) FROM public_big_counter_real")),
                 QStringList{"0"});
        QCOMPARE(local(QStringLiteral("SELECT count(*) FROM removed_object")), QStringList{"0"});
        QCOMPARE(local(QStringLiteral("SELECT count(*) FROM failed_sync_object")),
                 QStringList{"0"});
    }
};

// The .moc include after this line is needed because the Q_OBJECT class is defined in a source
// file and not in a header.
TARN_TEST_GUILESS_MAIN(tst_SqliteSyncPull)
#include "tst_sqlitesyncpull.moc"
