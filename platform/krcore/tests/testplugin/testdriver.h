// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include <krcore/transportdriver.h>

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QMap>
#include <QVariant>

// A driver for the tests: opens an SQLITEXT database in the folder it is given and reports
// every restoreClassScheme call through message(). A database without the table "setup_done"
// is new; initDb adds the table and one row to it per call. The options (";"-separated)
// "fail=<entity>" make that entity's restore fail, "initfail=<text>" makes initDb fail with
// that error text (none when empty), "initcause=<text>" gives that error a driver text.
//
// It is also a fake remote database for the synchronising driver: objects saved, loaded and
// deleted through it live in memory, per entity and id, with their date_time_mod (kept when
// the object has one, else the time of the save; a save asNew of a stored id fails as a
// duplicate key); each delete is logged with its time and
// getEntityLog answers the ids deleted since a time (kind LOG_TYPE_DELETE). Queries of the
// query model are answered from memory: conditions of "=", ">", "<" and "in" over a field and
// a literal, joined by AND. A delete, like the central database's, removes a row only when
// its stored date is not newer than the object's. Tests set the failure switches and read the
// counters through the properties below.
class TestDriver : public kr::TransportDriver
{
    Q_OBJECT
    // getEntityLog answers false.
    Q_PROPERTY(bool logUnavailable MEMBER m_logUnavailable)
    // Every query (createResult) fails.
    Q_PROPERTY(bool execFails MEMBER m_execFails)
    // The delete of this id fails, the save of that id fails (id text; empty: none).
    Q_PROPERTY(QString failingDeleteId MEMBER m_failingDeleteId)
    Q_PROPERTY(QString failingSaveId MEMBER m_failingSaveId)
    // Calls per operation name ("saveObject", "getEntityLog", ...).
    Q_PROPERTY(QVariantMap calls READ calls)
    // The number of values of each "in" list, in the order the queries came.
    Q_PROPERTY(QVariantList inListSizes READ inListSizes)
    // The entities named by getEntityLog and by queries, in call order.
    Q_PROPERTY(QStringList readEntities READ readEntities)

public:
    TestDriver();
    ~TestDriver() override;

    bool open(const QString &database, const QString &user, const QString &password,
              const QString &host, int port, const QString &options) override;
    void close() override;
    QString type() const override;
    bool isNewDb() override;
    bool initDb() override;
    bool restoreClassScheme(const QString &entity) override;
    kr::Session registerSession(const QString &login, const QString &password) override;

    bool saveObject(kr::DataObject *object, bool asNew, bool reload, QMap<QString, QString> *idMap,
                    bool skipExchange, bool keepExisting,
                    QMap<QString, QString> *tableMap) override;
    bool delObject(const kr::DataObject *object, bool idOnly) override;
    bool loadObject(kr::DataObject *object, const QVariant &id) override;
    kr::DataResult *createResult(const kr::DataQuery &query) override;
    bool getEntityLog(const QString &entity, const QDateTime &from, kr::LOG_TYPE_OPERATION kind,
                      QList<QVariant> *out) override;

    QVariantMap calls() const { return m_calls; }
    QVariantList inListSizes() const { return m_inListSizes; }
    QStringList readEntities() const { return m_readEntities; }

private:
    struct Deletion
    {
        QString entity;
        QVariant id;
        QDateTime at;
    };
    void count(const char *operation);
    // Whether a stored row satisfies a node of the query's conditions; unknown kinds of node
    // set *supported to false.
    bool matches(const QVariantMap &row, const kr::DataNode &node, bool *supported);

    // entity -> id text -> field values
    QHash<QString, QMap<QString, QVariantMap>> m_store;
    QList<Deletion> m_deletions;
    bool m_logUnavailable = false;
    bool m_execFails = false;
    QString m_failingDeleteId;
    QString m_failingSaveId;
    QVariantMap m_calls;
    QVariantList m_inListSizes;
    QStringList m_readEntities;

    QString m_connectionName;
    QString m_failingEntity;
    bool m_initFails = false;
    QString m_initError;
    QString m_initCause;
};
