// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// The push of the synchronising driver from a real local folder to the fake remote database of
// the test plug-in.
#include "syncfixture.h"

#include <support/logcapture.h>
#include <support/testclasses.h>
#include <support/testpaths.h>

#include <QTest>

using SyncFixture::object;
using SyncFixture::rows;
using SyncFixture::uuid;

// Named rather than file-local: the test class's base is a template of it.
namespace SyncPush {

// Journals a row while an entity is being sent, as a save of another writer would.
class HookedSync : public kr::SqliteTranportDriverSync
{
public:
    // The push loads each local object before sending it, which makes this the moment between
    // reading the journal and clearing it.
    bool loadObject(kr::DataObject *object, const QVariant &id) override
    {
        if (!hookId.isEmpty() && idText(id) == hookId) {
            // Added before the base class loads the object, so the new journal row exists while
            // the older row for the same id is still being handled.
            addNewObjectToList(object->className(), hookId);
            // Disarms the hook after one use; otherwise every further load of this id would
            // journal it again.
            hookId.clear();
        }
        return kr::SqliteTranportDriverSync::loadObject(object, id);
    }
    // The id, in idText form, whose next load triggers the extra journal row; while empty, the
    // hook is off.
    QString hookId;
};

} // namespace SyncPush

using SyncPush::HookedSync;

// Local saves and deletions go through driver(), which journals them in new_object and
// removed_object. A push sends them and clears the rows it has dealt with, while failures stay
// journalled and are noted in failed_sync_object. The tests check the remote rows, the calls
// counted by m_remote and the local tables.
class tst_SqliteSyncPush : public QObject, public SyncFixture::FakeRemoteCase<HookedSync>
{
    Q_OBJECT

private:
    // Deletes through the driver, so that the removal is journalled for the next push. Only the id
    // is given, not a modification date.
    void localDelete(const QString &entity, const QVariant &id)
    {
        kr::DataObject o = object(entity, {{QStringLiteral("id"), id}});
        QVERIFY(driver().delObject(&o, true));
    }

    // False covers a failed load as well as a missing row, so a check that something is absent
    // relies on the remote side answering.
    bool remoteHas(const QString &entity, const QVariant &id)
    {
        kr::DataObject o(entity);
        return m_remote->connection().loadObject(&o, id);
    }

    // Yields no result: tests judge a push by the tables and calls it leaves behind. By default
    // the list is empty and names no entity.
    void push(const QStringList &entities = {})
    {
        driver().syncLocalToRemoteDb(m_remote->connection(), entities);
    }

    QStringList local(const QString &sql) { return rows(driver(), sql); }

private Q_SLOTS:
    void initTestCase() { setUpProcess(TestSupport::buildPath(TEST_PLUGIN_DIR)); }
    void init() { openSides(); }
    void cleanup() { closeSides(); }

    // With nothing journalled, the removal step succeeds, the list to send is empty and the push
    // still reports success for the named entity.
    void emptyJournalSendsNothing()
    {
        TestSupport::LogCapture log;
        QVERIFY(driver().deleteObjectFromRemoteDb(m_remote->connection(), {}));
        QVERIFY(driver().listForLoadToRemoteDb({}).isEmpty());
        push({QStringLiteral("item")});
        QVERIFY(log.contains(QStringLiteral("sync (item) successful")));
        // Saves and deletions are added up, so a single zero rules out both.
        QCOMPARE(m_remote->calls(QStringLiteral("saveObject")) +
                     m_remote->calls(QStringLiteral("delObject")),
                 0);
    }

    // A successful push clears the journal and records the date of the object sent as the load
    // date of its entity.
    void sendsSavesAndSetsTheLoadDate()
    {
        // The 123 milliseconds must reappear in the cache row; a date cut to whole seconds would
        // fail the comparison.
        const QDateTime stamped(QDate(2026, 5, 6), QTime(7, 8, 9, 123));
        localSave(QStringLiteral("item"), {{QStringLiteral("id"), uuid(1)},
                                           {QStringLiteral("name"), QStringLiteral("one")},
                                           {QStringLiteral("date_time_mod"), stamped}});
        push();
        QVERIFY(remoteHas(QStringLiteral("item"), uuid(1)));
        QCOMPARE(local(QStringLiteral("SELECT count(*) FROM new_object")), QStringList{"0"});
        // Only the load date moves. The update date stays 0, since nothing was pulled.
        QCOMPARE(local(QStringLiteral("SELECT object_name, date_load, date_update FROM cache")),
                 QStringList{"item|" + QString::number(stamped.toMSecsSinceEpoch()) + "|0"});
    }

    // An object sent once already must be sent again after a change, overwriting the remote row
    // instead of failing on the existing id.
    void sendsChangesOfSentObjects()
    {
        localSave(QStringLiteral("item"), {{QStringLiteral("id"), uuid(1)},
                                           {QStringLiteral("name"), QStringLiteral("first")}});
        push();
        kr::DataObject changed =
            object(QStringLiteral("item"), {{QStringLiteral("id"), uuid(1)},
                                            {QStringLiteral("name"), QStringLiteral("second")}});
        // The first flag is isNew: false here, because the row exists locally. The save is
        // journalled in new_object all the same.
        QVERIFY(driver().saveObject(&changed, false, true, nullptr, true, false, nullptr));
        push();
        kr::DataObject stored(QStringLiteral("item"));
        QVERIFY(m_remote->connection().loadObject(&stored, uuid(1)));
        QCOMPARE(stored.fieldData(QStringLiteral("name")).toString(), QStringLiteral("second"));
        QCOMPARE(local(QStringLiteral("SELECT count(*) FROM new_object")), QStringList{"0"});
        QCOMPARE(local(QStringLiteral("SELECT count(*) FROM failed_sync_object")),
                 QStringList{"0"});
    }

    // A removal that fails must stop neither the other removals nor the saves, and must be tried
    // again by later pushes.
    void failedRemovalStaysAndSavesGoOn()
    {
        for (int n : {1, 2, 3})
            localSave(QStringLiteral("item"), {{QStringLiteral("id"), uuid(n)}});
        push();
        QCOMPARE(m_remote->calls(QStringLiteral("saveObject")), 3);
        for (int n : {1, 2, 3})
            localDelete(QStringLiteral("item"), uuid(n));
        localSave(QStringLiteral("item"), {{QStringLiteral("id"), uuid(4)}});
        // The second of three fails, so the third shows that the loop goes on after an error.
        m_remote->driver()->setProperty("failingDeleteId", uuid(2));
        // Called on its own first, since push() would hide both the result and the error text,
        // which counts 2 of 3 removed.
        QVERIFY(!driver().deleteObjectFromRemoteDb(m_remote->connection(), {}));
        QCOMPARE(driver().lastError().toString(),
                 QStringLiteral("sync error; Ошибка удаления объектов из удаленной базы,\nудалено "
                                "2 объектов из 3"));
        QCOMPARE(local(QStringLiteral("SELECT id FROM removed_object")), QStringList{uuid(2)});
        QVERIFY(!remoteHas(QStringLiteral("item"), uuid(1)));
        QVERIFY(remoteHas(QStringLiteral("item"), uuid(2)));
        // The removal that keeps failing does not hold back the saves.
        push();
        QVERIFY(remoteHas(QStringLiteral("item"), uuid(4)));
        QCOMPARE(local(QStringLiteral("SELECT id FROM removed_object")), QStringList{uuid(2)});
        // The same removal has failed twice by now, hence DISTINCT: how many rows that leaves is
        // not part of the check.
        QCOMPARE(local(QStringLiteral("SELECT DISTINCT id, type FROM failed_sync_object")),
                 QStringList{uuid(2) + "|4"});
        // Once the remote side accepts the deletion again, the waiting row is sent and cleared
        // without any new local action.
        m_remote->driver()->setProperty("failingDeleteId", QString());
        push();
        QVERIFY(!remoteHas(QStringLiteral("item"), uuid(2)));
        QCOMPARE(local(QStringLiteral("SELECT count(*) FROM removed_object")), QStringList{"0"});
    }

    // An id that is in both journals was deleted and then saved again. Sending its removal could
    // destroy the object that is about to be sent, so it is held back.
    void removalOfASavedAgainIdIsNotSent()
    {
        // The rows are written by plain SQL, which sets up this state directly, without any
        // objects behind it.
        QVERIFY(ObjectsFixture::exec(
            driver(),
            QStringLiteral("INSERT INTO removed_object VALUES ('item', '%1', NULL)").arg(uuid(1))));
        QVERIFY(ObjectsFixture::exec(
            driver(), QStringLiteral("INSERT INTO new_object VALUES ('item', '%1')").arg(uuid(1))));
        // The same id of another entity does not hold a removal back.
        QVERIFY(ObjectsFixture::exec(
            driver(), QStringLiteral("INSERT INTO removed_object VALUES ('code_word', '%1', NULL)")
                          .arg(uuid(1))));
        // The removal held back counts as not done, so the result is false although no deletion
        // failed.
        QVERIFY(!driver().deleteObjectFromRemoteDb(m_remote->connection(), {}));
        // The one call is for code_word; its row is then cleared and only that of item is left.
        QCOMPARE(m_remote->calls(QStringLiteral("delObject")), 1);
        QCOMPARE(local(QStringLiteral("SELECT obj_name FROM removed_object")), QStringList{"item"});
    }

    // The removal is dated by the driver, and that date must not fall behind the one the remote
    // row carries. With 999 milliseconds, any cut to whole seconds makes it earlier.
    void removalKeepsMilliseconds()
    {
        localSave(QStringLiteral("item"), {{QStringLiteral("id"), uuid(1)},
                                           {QStringLiteral("date_time_mod"),
                                            QDateTime(QDate(2026, 5, 6), QTime(7, 8, 9, 999))}});
        push();
        localDelete(QStringLiteral("item"), uuid(1));
        push();
        // Cut to the second, the date would be older than the remote row and the delete held back.
        QVERIFY(!remoteHas(QStringLiteral("item"), uuid(1)));
    }

    // The animal object is held back while the dog is sent. It keeps its journal row instead of
    // being dropped, and the dog leaves none behind.
    void derivedFromEntitiesAreNotSent()
    {
        localSave(QStringLiteral("animal"), {{QStringLiteral("id"), uuid(1)}});
        localSave(QStringLiteral("dog"), {{QStringLiteral("id"), uuid(2)}});
        push();
        QVERIFY(!remoteHas(QStringLiteral("animal"), uuid(1)));
        QVERIFY(remoteHas(QStringLiteral("dog"), uuid(2)));
        QCOMPARE(local(QStringLiteral("SELECT obj_name, id FROM new_object")),
                 QStringList{"animal|" + uuid(1)});
    }

    // The journal does not merge repeated saves of one id: two rows mean two remote saves, and
    // both rows are cleared afterwards.
    void duplicateRowsAreSentTwice()
    {
        localSave(QStringLiteral("item"), {{QStringLiteral("id"), uuid(1)}});
        kr::DataObject again =
            object(QStringLiteral("item"), {{QStringLiteral("id"), uuid(1)},
                                            {QStringLiteral("name"), QStringLiteral("b")}});
        QVERIFY(driver().saveObject(&again, false, true, nullptr, true, false, nullptr));
        QCOMPARE(local(QStringLiteral("SELECT count(*) FROM new_object")), QStringList{"2"});
        push();
        QCOMPARE(m_remote->calls(QStringLiteral("saveObject")), 2);
        QCOMPARE(local(QStringLiteral("SELECT count(*) FROM new_object")), QStringList{"0"});
    }

    // One refused save must not affect the other: the first id leaves the journal, the second
    // stays and goes out with the next push.
    void failedSaveStaysForTheNextPush()
    {
        localSave(QStringLiteral("item"), {{QStringLiteral("id"), uuid(1)}});
        localSave(QStringLiteral("item"), {{QStringLiteral("id"), uuid(2)}});
        m_remote->driver()->setProperty("failingSaveId", uuid(2));
        push();
        QCOMPARE(local(QStringLiteral("SELECT id FROM new_object")), QStringList{uuid(2)});
        QCOMPARE(local(QStringLiteral("SELECT id, type FROM failed_sync_object")),
                 QStringList{uuid(2) + "|4"});
        m_remote->driver()->setProperty("failingSaveId", QString());
        push();
        QVERIFY(remoteHas(QStringLiteral("item"), uuid(2)));
        QCOMPARE(local(QStringLiteral("SELECT count(*) FROM new_object")), QStringList{"0"});
    }

    // A journal row whose object does not exist locally cannot be sent. It is recorded as failed
    // and kept, not silently discarded.
    void missingLocalObjectStaysJournalled()
    {
        QVERIFY(ObjectsFixture::exec(
            driver(), QStringLiteral("INSERT INTO new_object VALUES ('item', '%1')").arg(uuid(7))));
        push();
        QCOMPARE(local(QStringLiteral("SELECT id FROM new_object")), QStringList{uuid(7)});
        QCOMPARE(local(QStringLiteral("SELECT id, type FROM failed_sync_object")),
                 QStringList{uuid(7) + "|4"});
    }

    // A save made during the push must not be lost when the push clears its journal.
    void rowJournalledWhileSendingSurvives()
    {
        localSave(QStringLiteral("item"), {{QStringLiteral("id"), uuid(1)}});
        // Arms the hook, so loading this object for sending adds a second row for the same id.
        driver().hookId = uuid(1);
        push();
        QVERIFY(remoteHas(QStringLiteral("item"), uuid(1)));
        // One of the two rows remains. Clearing by id alone would have removed both, and the later
        // change would never be sent.
        QCOMPARE(local(QStringLiteral("SELECT id FROM new_object")), QStringList{uuid(1)});
    }

    // A key with an apostrophe and one beyond 32 bits must work for saves as well as for removals.
    void sendsTextAndBigintKeys()
    {
        const qlonglong big = 8589934597;
        localSave(QStringLiteral("code_word"), {{QStringLiteral("id"), QStringLiteral("it's")}});
        localSave(QStringLiteral("big_counter"),
                  {{QStringLiteral("id"), big}, {QStringLiteral("total"), 1}});
        push({QStringLiteral("code_word"), QStringLiteral("big_counter")});
        QVERIFY(remoteHas(QStringLiteral("code_word"), QStringLiteral("it's")));
        QVERIFY(remoteHas(QStringLiteral("big_counter"), big));
        QCOMPARE(local(QStringLiteral("SELECT count(*) FROM new_object")), QStringList{"0"});
        localDelete(QStringLiteral("code_word"), QStringLiteral("it's"));
        localDelete(QStringLiteral("big_counter"), big);
        // The push names only item, yet the removals of the other two entities are sent: the list
        // limits the saves, not the removals.
        push({QStringLiteral("item")});
        QVERIFY(!remoteHas(QStringLiteral("code_word"), QStringLiteral("it's")));
        QVERIFY(!remoteHas(QStringLiteral("big_counter"), big));
    }

    // The users entity is not sent when named, even twice in one list, nor by a push without
    // names.
    void systemEntitiesAreNotSent()
    {
        localSave(QStringLiteral("users"), {{QStringLiteral("login"), QStringLiteral("admin")}});
        push({QStringLiteral("users"), QStringLiteral("users")});
        push();
        QCOMPARE(m_remote->calls(QStringLiteral("saveObject")), 0);
    }
};

TARN_TEST_GUILESS_MAIN(tst_SqliteSyncPush)
#include "tst_sqlitesyncpush.moc"
