// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include <tarnlocaldatabase/tarnlocalsavedcache.h>

#include <support/testclasses.h>

#include <QTest>
#include <QUuid>

namespace {

// Random ids make each list distinct, so no id from one call turns up in another by chance.
QList<QUuid> newIds(int count)
{
    QList<QUuid> ids;
    for (int i = 0; i < count; ++i)
        ids.append(QUuid::createUuid());
    return ids;
}

} // namespace

// Each test fills its own cache to the brim and adds a little more, then asks which ids are still
// known. The numbers rest on a limit of 1000 ids per entity, so a changed limit breaks the tests.
class TestTarnLocalSavedCache : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void sameIdTwiceIsStoredOnceAndKeepsItsPlace()
    {
        TarnLocalSavedCache cache;
        const QList<QUuid> ids = newIds(1000);
        cache.appendNotRemoteEditableLocalData(QStringLiteral("cards"), ids);
        cache.appendNotRemoteEditableLocalData(QStringLiteral("cards"), {ids.first()});
        // Were the repeated id moved to the end, it would survive the next addition.
        cache.appendNotRemoteEditableLocalData(QStringLiteral("cards"), newIds(1));
        // A repeat stored as a second entry would make 1001 ids and push out the first; the new id
        // would then push out the second. So the next check on ids.at(1) proves the repeat took no
        // room.
        QVERIFY(!cache.isDataNotRemotedEditable(QStringLiteral("cards"), ids.first()));
        QVERIFY(cache.isDataNotRemotedEditable(QStringLiteral("cards"), ids.at(1)));
    }

    void oldestIdLeavesBeyondTheLimit()
    {
        TarnLocalSavedCache cache;
        const QList<QUuid> ids = newIds(1001);
        cache.appendNotRemoteEditableLocalData(QStringLiteral("client"), ids);
        QVERIFY(!cache.isDataNotRemotedEditable(QStringLiteral("client"), ids.first()));
        for (int i = 1; i < ids.size(); ++i)
            QVERIFY(cache.isDataNotRemotedEditable(QStringLiteral("client"), ids.at(i)));
    }

    void entitiesAreIndependent()
    {
        TarnLocalSavedCache cache;
        const QList<QUuid> cards = newIds(1000);
        cache.appendNotRemoteEditableLocalData(QStringLiteral("cards"), cards);
        // Both entities are now full with 2000 ids together, so a shared limit would have dropped
        // the first card.
        cache.appendNotRemoteEditableLocalData(QStringLiteral("client"), newIds(1000));
        QVERIFY(cache.isDataNotRemotedEditable(QStringLiteral("cards"), cards.first()));
        QVERIFY(!cache.isDataNotRemotedEditable(QStringLiteral("client"), cards.first()));
        QVERIFY(!cache.hasEntityNotEditableData(QStringLiteral("photo")));
        // Adding an empty list must not create an entry for the entity.
        cache.appendNotRemoteEditableLocalData(QStringLiteral("photo"), {});
        QVERIFY(!cache.hasEntityNotEditableData(QStringLiteral("photo")));
        QVERIFY(cache.hasEntityNotEditableData(QStringLiteral("client")));
    }
};

TARN_TEST_GUILESS_MAIN(TestTarnLocalSavedCache)
#include "tst_tarnlocalsavedcache.moc"
