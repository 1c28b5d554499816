// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include <krcore/dataobject.h>
#include <krcore/transporterror.h>

#include <QDateTime>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>

namespace kr {

class KoDbStruct;
class SqlStatementRunner;

// Deletes of a local folder's objects: the object's row and its group rows go in a savepoint,
// their copies to the folder's deletion log, all or nothing; then the stored exchange twin of
// the object. Statements go through the runner it is given.
class SqliteObjectDeletes
{
public:
    // The delete of an exchange twin goes back through the driver's own delete, so that a
    // driver that journals its deletes sees it.
    using Delete = std::function<bool(const kr::DataObject *object, bool skipExchangeMatch)>;

    // driverConnection names the runner's connection; the log rows name operatorId.
    SqliteObjectDeletes(kr::SqlStatementRunner &runner, const QString &driverConnection,
                        const QString &folder, const QVariant &operatorId, Delete deleteTwin);

    bool remove(const kr::DataObject *object, bool skipExchangeMatch, kr::TransportError *error);
    // The entity's rows deleted between from and to, by object id, from the folder's log.
    QMap<QString, QMap<QString, QString>> deleted(const QString &entityName, const QDateTime &from,
                                                  const QDateTime &to, kr::TransportError *error);

private:
    enum class Outcome { Failed, Deleted, HeldBack };
    // Deletes the object's row and its group rows, queuing their log rows.
    Outcome deleteRows(const kr::DataObject &object, const kr::KoDbStruct &entity,
                       QStringList *logRows, kr::TransportError *error);
    void deleteExchangeTwin(const kr::DataObject &object, const kr::KoDbStruct &entity);

    kr::SqlStatementRunner &m_runner;
    QString m_driverConnection;
    QString m_folder;
    QVariant m_operatorId;
    Delete m_deleteTwin;
    int m_savepoint = 0;
};

} // namespace kr
