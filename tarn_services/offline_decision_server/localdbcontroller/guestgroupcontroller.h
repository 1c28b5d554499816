// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "tarnlocaldbapicontroller_export.h"

#include <service_global/tarndbapicontroller.h>

class JsonRpcResponce;
class TarnCheckPointController;
class TarnLocalDatabaseManager;

// The guest groups of a building ("guest_groups", "guest_group") and the announcements of a
// group passing a check point: start and stop of its entry and of its exit, handed to the
// passage controller, which journals them.
class TARNLOCALDBAPICONTROLLER_EXPORT GuestGroupController : public TarnDbApiController
{
    Q_OBJECT
public:
    GuestGroupController(const QUuid &messageId, const QJsonObject &request,
                         TarnAbstractServiceManager *manager, QObject *parent = nullptr);

    QJsonObject makeResponceObject() override;
    JsonRpcAnswer makeAnswer() override;

    // A building's groups as a list written while read; one group (by "id") as an object.
    JsonRpcAnswer getGuestGroup(const QJsonObject &params, JsonRpcResponce *responce);
    QJsonObject startEnterGroup(const QJsonObject &params, JsonRpcResponce *responce);
    QJsonObject stopEnterGroup(const QJsonObject &params, JsonRpcResponce *responce);
    QJsonObject startExitGroup(const QJsonObject &params, JsonRpcResponce *responce);
    QJsonObject stopExitGroup(const QJsonObject &params, JsonRpcResponce *responce);

    // The read with '?' for the group id, or for the building and the current time.
    static QString groupsQueryText(bool local, bool byId);

private:
    QJsonObject announce(const QJsonObject &params, JsonRpcResponce *responce, bool enter,
                         bool start);
    // The local database manager and the passage controller; false with the error set.
    bool services(JsonRpcResponce *responce, TarnLocalDatabaseManager **database,
                  TarnCheckPointController **controller);
    bool saveGroupRow(const QJsonObject &params, TarnLocalDatabaseManager *database);
    static QString unknownPerson(const QJsonObject &params);
};
