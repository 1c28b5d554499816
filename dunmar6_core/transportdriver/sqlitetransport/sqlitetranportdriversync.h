// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "itransportdriversync.h"
#include "sqliteservicetables.h"
#include "sqlitetransportdriver.h"

#include <krcore/datanode.h>

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QVariant>

class QSqlQuery;

namespace kr {

class DataConnection;

// One entity's objects to transfer.
struct EntityDataToSync
{
    QList<QVariant> ids;
    // Pull: the entity's last update date from the cache (the epoch when it has none).
    QDateTime lastDate;
};

using ListForLoad = QHash<QString, kr::EntityDataToSync>;

// The SQLite driver with a change journal: every local save and delete is written into
// new_object and removed_object, and the journal is exchanged with a remote connection:
// syncRemoteToLocal pulls remote deletions and changes, syncLocalToRemoteDb pushes the
// journal. Objects with unsent local changes are never overwritten or deleted by a pull, and
// a push clears only what it sent.
class SqlBase;

class SqliteTranportDriverSync : public kr::SqliteTransportDriver, public kr::ItransportDriverSync
{
public:
    enum TYPE_SYNC_OPERATION {
        // A deletion from the remote log failed locally.
        RemoteDeleteFailed = 2,
        // A journalled object could not be read locally or saved remotely.
        LocalSendFailed = 4,
    };

    // Most ids one IN list carries, locally and remotely.
    static constexpr int idsPerStatement = 500;
    // Objects a pull saves per local transaction.
    static constexpr int objectsPerTransaction = 10000;
    // Most spans of central stamps one statement of a pull's listing reads.
    static constexpr qsizetype spansPerStatement = 64;

    SqliteTranportDriverSync();
    ~SqliteTranportDriverSync() override;

    bool saveObject(kr::DataObject *object, bool isNew, bool reload, QMap<QString, QString> *idMap,
                    bool skipExchange, bool keepExisting,
                    QMap<QString, QString> *tableMap) override;
    bool delObject(const kr::DataObject *object, bool skipExchangeMatch) override;
    QMap<QString, QMap<QString, QString>>
    getDeletedObjects(const QString &entity, const QDateTime &from, const QDateTime &to) override;
    bool createSchema(QString schema) override;
    bool createTable(const kr::KoDbStruct *entity) override;
    bool createColumn(const kr::KoDbStruct *entity, const kr::ObjectField *field) override;
    bool setColumn(const kr::KoDbStruct *entity, const kr::ObjectField *field) override;
    bool schemaExists(QString schema) override;
    bool tableExists(const kr::KoDbStruct *entity) override;
    bool columnExists(const kr::KoDbStruct *entity, QString column) override;
    QList<kr::ObjectField> columnsFromBase(const kr::KoDbStruct *entity) override;
    bool functionExists(kr::DataSourceFunction *function) override;
    // Opens the folder and makes the service tables a folder set up before some of them
    // existed lacks.
    bool open(const QString &folder, const QString &user, const QString &password,
              const QString &host, int port, const QString &options) override;
    // The five service tables of the journal; a repeated call is harmless.
    bool createInternalEntity() override;

    void syncRemoteToLocal(const kr::DataConnection &remote, const QStringList &entities) override;
    void syncLocalToRemoteDb(const kr::DataConnection &remote,
                             const QStringList &entities) override;

    // Journal.
    void addNewObjectToList(const QString &entity, const QVariant &id);
    void clearRemovedObjectList(const QString &entity, const QString &id);
    void addRemovedObject(const QString &entity, const QVariant &id, const QDateTime &dateTimeMod);
    // An empty id clears every row of the entity.
    void clearNewObjectList(const QString &entity, const QString &id);
    // One row per listed id (every row of an id listed once); false for an empty list.
    bool clearNewObjectList(const QString &entity, const QList<QVariant> ids);
    void addFailedObject(const QString &entity, const QVariant &id, TYPE_SYNC_OPERATION type);
    // The remote change time last seen for a row, as a central moment (see centralMoment), kept
    // as the centre's text; an invalid date when none.
    void setSeenStamp(const QString &entity, const QVariant &id, const QDateTime &stamp);
    QDateTime seenStamp(const QString &entity, const QString &id);
    void clearSeenStamp(const QString &entity, const QString &id);
    // A null date keeps the stored one (0 when there is none).
    bool updateCacheTable(QString entity, QDateTime dateLoad, QDateTime dateUpdate);
    // The stored dates, the epoch when the entity has none; either pointer may be null.
    void getLastDateSync(QString entity, QDateTime *dateLoad, QDateTime *dateUpdate);
    // Converts once the exchange dates of a folder an older version left, and marks the folder
    // as holding this version's: false when that failed (nothing is changed then).
    bool adoptOlderExchangeDates();
    // An exchange date an older version wrote, as this version keeps them: early enough for
    // whichever clock wrote it (the epoch stays).
    static QDateTime fromOlderExchangeDate(const QDateTime &written);
    // The newest central time of the entity's exchanges: its last pull's or push's, the epoch
    // when it has none. It stands for the stamp of a row this side has none of.
    QDateTime lastExchange(const QString &entity);
    // Now on the site's clock as the centre's stamps read here: the UTC date and time. Only the
    // exchange with a remote that gives no clock of its own (not PostgreSQL) takes it.
    QDateTime centralNow() const;
    // A central stamp as the UTC moment it is: from the centre's text ("YYYY-MM-DDTHH:MI:SS.MS"),
    // or from a date and time read here (the centre's UTC date and time, as a local one; one
    // the local clock skips, a summer-time change, is invalid but keeps them). A UTC date and
    // time is taken as it is. Invalid when there is none.
    static QDateTime centralMoment(const QVariant &stamp);
    // A central moment as the centre's text, to the millisecond: its stamps compare with it
    // exactly, whatever the local clock can show.
    static QString centralText(const QDateTime &moment);
    // A central UTC date and time as the stamps read here and the exchange dates keep it: the
    // same date and time, local. One the local clock skips (a summer-time change) has none:
    // the last one before it stands for it, so a pull from it reads a little more, never less.
    static QDateTime keptStamp(const QDateTime &utc);
    // The list without the system entities (every occurrence).
    static QStringList removeSystemEntity(QStringList entities);

    // Pull. The dates of an entity are recorded only once its pull has finished: its deletions
    // applied and its changed rows saved.
    bool deleteObjectFromLocalDb(const kr::DataConnection &remote, const QStringList &entities);
    kr::ListForLoad listForLoadToLocalDb(const kr::DataConnection &remote,
                                         const QStringList &entities);
    bool loadObjectFromRemote(const kr::DataConnection &remote, const QString &entity,
                              const kr::EntityDataToSync &data);
    bool updateLocalObjectFromRemoteDb(const kr::DataConnection &remote, const QString &entity,
                                       const kr::EntityDataToSync &data, QDateTime &latest,
                                       bool isNew);

    // Push.
    bool deleteObjectFromRemoteDb(const kr::DataConnection &remote, const QStringList &entities);
    kr::ListForLoad listForLoadToRemoteDb(const QStringList &entities);
    bool loadObjectFromLocal(const kr::DataConnection &remote, const QString &entity,
                             const kr::EntityDataToSync &data);

    // The id as the journal stores it: a uuid without braces, anything else as its text.
    static QString idText(const QVariant &id);
    // A journalled id as the entity's key field holds it (text for uuid and text keys).
    static QVariant idFromJournal(const kr::KoDbStruct &entity, const QVariant &text);

protected:
    // Runs a statement with bound values on a new query of the connection; a failure is
    // logged and stored as the last error, and re-run once when the connection was lost.
    bool execBound(QSqlQuery *query, const QString &sql, const QVariantList &values);
    // objectsPerTransaction unless set here (a test's driver commits smaller batches).
    void setObjectsPerTransaction(int count) { m_objectsPerTransaction = count; }
    // The site's clock, on UTC (a test's driver sets it off the centre's).
    virtual QDateTime siteClock() const { return QDateTime::currentDateTimeUtc(); }

private:
    // The journalled ids of an entity (as its key holds them); false when the read failed.
    bool pendingIds(const QString &entity, QList<QVariant> *ids);
    enum class RemoteRow { Present, Absent, Unknown };
    // Whether the remote table holds the id (Unknown when the look-up failed).
    RemoteRow remoteRow(const kr::DataConnection &remote, const QString &entity,
                        const QVariant &id);
    // Whether the entity's local table holds the id; false also when the look-up failed.
    bool hasLocalRow(const kr::KoDbStruct &entity, const QVariant &id);
    // Removes the journal rows of these ids that the last push read; rows added since stay.
    bool clearSentRows(const QString &entity, const QList<qint64> &rowIds);
    // The bound of the pull starting now, read from a PostgreSQL remote before any of the
    // pull's reads: one millisecond before the oldest start of a central transaction running
    // now (or before now), on the centre's clock on UTC. Every central change stamped later than
    // it is read by the next pull; every one stamped up to it had committed. With it, the
    // centre's clock now and the starts of the transactions running (see Pull). No bound for
    // a remote that has none; false when the read failed.
    bool readPullBound(const kr::DataConnection &remote);
    // Says once which central session holds the bound back, when it has for long.
    void reportHolder(kr::SqlBase &central, int pid, const QDateTime &since);
    // Records the dates of an entity whose pull has finished: the bound (or, from a remote with
    // none, the newest row read and the pull's start) as what this side has seen of it.
    bool finishPull(const QString &entity, const QDateTime &latest);
    // A span of central stamps, on UTC: from included, to excluded (none: open).
    struct Span
    {
        QDateTime from;
        QDateTime to;
    };
    // What the entity's pull reads of the centre's changes, when the last pull of it in this
    // process left the stored date and knew the transactions running then: what is stamped
    // since its start, and at the start of each of those (committed since). Empty otherwise:
    // all that is stamped after the stored date.
    QList<Span> unseenSpans(const QString &entity);
    // The ids of the entity's rows deleted centrally in the spans, each once, by its newest
    // deletion, oldest first; a deletion the last pull saw at a start that was running then is
    // left out (it was applied). false when the log could not be read.
    bool deletedInSpans(const kr::DataConnection &remote, const QString &name,
                        const kr::KoDbStruct &entity, const QList<Span> &spans,
                        QList<QVariant> *ids);
    // The condition on date_time_mod of a row in one of the spans.
    static kr::DataNode spanCondition(const QList<Span> &spans);

    int m_objectsPerTransaction = objectsPerTransaction;
    // The pull under way: its bound (null when the remote has none) as the exchange dates keep
    // it, its start on the centre's clock, the entities whose central deletions it has applied
    // and those whose changed rows it has listed; from a PostgreSQL remote, the centre's clock
    // on UTC when it began and the starts of the central transactions running then (cut to the
    // millisecond; startsKnown false when the centre shows only the oldest).
    struct Pull
    {
        QDateTime bound;
        QDateTime start;
        QSet<QString> deletionsRead;
        QSet<QString> listed;
        QDateTime centralClock;
        QList<QDateTime> starts;
        bool startsKnown = false;
        // Per entity, the central deletions read at one of those starts (see Seen).
        QHash<QString, QSet<QString>> deletionsAtStarts;
        // Per entity, the ids of the central deletions it read: read again by id with the
        // changed rows, so that a row the centre holds anew comes back whatever its stamp
        // (inserted again by a transaction that began before the bound, and a deletion read
        // again after a restart).
        QHash<QString, QList<QVariant>> deletedCentrally;
    };
    Pull m_pull;
    // Per entity, the last finished pull of this process: the stored date it left, its central
    // clock and the starts of the transactions running then.
    // The deletions it read stamped at one of those starts (by their log row's transaction and
    // id): the next pull reads those milliseconds again, for what committed since.
    struct Seen
    {
        qint64 stored = 0;
        QDateTime centralClock;
        QList<QDateTime> starts;
        QSet<QString> deletionsAtStarts;
    };
    QHash<QString, Seen> m_seen;
    // The central session last reported as holding the bound back (pid and start).
    QString m_reportedHolder;
    // The central connections whose pulls were said not to see other roles' transactions.
    QSet<QString> m_blindConnections;
};

} // namespace kr
