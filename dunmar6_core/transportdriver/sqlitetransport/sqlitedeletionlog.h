// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include <krcore/transporterror.h>

#include <QByteArray>
#include <QDateTime>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QVariant>

namespace kr {

class KoDbStruct;

// The deletion log of a driver's folder: base_logs of logs.db, on a Qt connection of its own,
// so that the log rows are kept apart from the deleting transaction on the main file and
// committed only once the deletes went through.
class SqliteDeletionLog
{
public:
    // The log's connection belongs to the driver's connection of that name.
    SqliteDeletionLog(const QString &driverConnection, const QString &folder);

    static QString connectionNameOf(const QString &driverConnection);
    // Opens the connection on the folder's logs.db, re-pointed when it was on another folder
    // (each folder logs its own deletions); false with the reason logged.
    bool open();

    // The statement that logs the deletion of a row of the entity; json is the row's copy.
    static QString row(const kr::KoDbStruct &entity, const QVariant &operatorId,
                       const QVariant &objectId, const QByteArray &json);
    // Runs the rows in a transaction that commit() or rollback() ends. On a failure it is
    // rolled back and *lastError says why (kept as it was when the transaction itself could
    // not begin and *lastError already has a text).
    bool write(const QStringList &rows, kr::TransportError *lastError);
    // Ends the transaction of write(); on a failure it is rolled back, logged against the
    // entity whose rows went unlogged, and *error says why.
    bool commit(const QString &entityName, kr::TransportError *error);
    void rollback();

    // The rows of the entity deleted between from and to, by object id (the newest deletion of
    // an id), each as field -> stored value; empty, with *error set, when the log is unreadable.
    QMap<QString, QMap<QString, QString>> deletedObjects(const QString &entityName,
                                                         const QDateTime &from, const QDateTime &to,
                                                         kr::TransportError *error);

private:
    QString m_connectionName;
    QString m_path;
};

} // namespace kr
