// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "tarncheckpointcontroller_export.h"

#include <tarncore/tarn.h>

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <QUuid>

#include <functional>
#include <memory>

class CheckPointInfoPrivate;
class CheckPointModel;
class ClientQueries;
class DeviceCommands;
class PassageJournal;
class TarnCheckPointDevice;
class TarnCheckPointJournal;

// From an identifier read at a served reader to a client search: the check point waits, its
// journal record is opened (or a refused one extended) and the query is filed for the answer.
// No lock of its own.
class TARNCHECKPOINTCONTROLLER_EXPORT IdentificationRoad
{
public:
    // data, identity type, query id, check point id, card type; true when the search started.
    using FindClient = std::function<bool(const QByteArray &, Tarn::IdentityType, const QUuid &,
                                          const QUuid &, Tarn::TarnCardType)>;

    IdentificationRoad(const CheckPointModel &model, const PassageJournal &journal,
                       ClientQueries &queries, DeviceCommands &commands);

    // Null: searches cannot start.
    void setFindClient(const FindClient &findClient) { m_findClient = findClient; }

    // A card: its number in every form the journal keeps, searched as unsigned hexadecimal.
    void cardRead(const QUuid &deviceId, qint64 uid, Tarn::TarnCardType cardType,
                  const QString &cardName);
    void identifierRead(const QUuid &deviceId, Tarn::IdentityType identityType,
                        const QByteArray &identityData, Tarn::TarnCardType cardType,
                        const QJsonObject &additionData);
    // Why a template scan of the reader failed, when the controller gave no text itself.
    QString scanFailureText(const QUuid &readerDeviceId, const QString &error) const;

private:
    std::shared_ptr<TarnCheckPointDevice>
    guestGroupDevice(const std::shared_ptr<TarnCheckPointDevice> &device,
                     const std::shared_ptr<CheckPointInfoPrivate> &checkPoint) const;
    std::shared_ptr<TarnCheckPointJournal>
    chooseRecord(const std::shared_ptr<TarnCheckPointDevice> &device,
                 const std::shared_ptr<CheckPointInfoPrivate> &checkPoint, const QUuid &readerId,
                 const QDateTime &lastStateTime) const;

    const CheckPointModel &m_model;
    const PassageJournal &m_journal;
    ClientQueries &m_queries;
    DeviceCommands &m_commands;
    FindClient m_findClient;
};
