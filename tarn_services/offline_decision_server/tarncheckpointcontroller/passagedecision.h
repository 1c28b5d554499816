// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "tarncheckpointcontroller_export.h"

#include <tarncore/tarn.h>

#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <QUuid>
#include <QVariantHash>

#include <functional>
#include <memory>
#include <tuple>

// Declares the step between the client finder and the devices of a check point. A query id given
// to one of the public answer methods leads through the open queries to a journal record, and
// decide() takes that record to its outcome with the help of the private methods. The
// collaborators are held by reference and only declared here, so users of the class do not pull in
// their headers.
class CheckPointInfoPrivate;
class CheckPointModel;
class ClientQueries;
class DeviceCommands;
class PassageJournal;
class TarnCheckPointDevice;
class TarnCheckPointJournal;

// The client finder's answers to the passage controller: the access rule, the check point's
// new state carried out on its devices, the journal record, and the card a collector kept.
// No lock of its own.
class TARNCHECKPOINTCONTROLLER_EXPORT PassageDecision
{
public:
    using RuleResult = std::tuple<bool, Tarn::CheckPointEventType, QString, QJsonObject>;
    using CardClosed = std::function<void(const QString &entityName, const QVariantHash &card)>;

    // cardClosed may be empty; it is tested before each call.
    PassageDecision(const CheckPointModel &model, const PassageJournal &journal,
                    ClientQueries &queries, DeviceCommands &commands, CardClosed cardClosed);

    // The service that closes the collected cards.
    void setServiceId(const QUuid &id) { m_serviceId = id; }
    QUuid serviceId() const { return m_serviceId; }

    // An answer to an open query; any other is dropped.
    void decide(bool isFounded, bool isNotAllowedFounded, const QUuid &clientId,
                const QUuid &identityId, Tarn::IdentityType identityType, const QUuid &queryId,
                const QJsonObject &additionData);
    void allowedClientNotFound(Tarn::IdentityType identityType, const QUuid &queryId,
                               const QJsonObject &additionData);
    void finderError(const QUuid &queryId, const QString &error);

    // The tuple holds the verdict, the event type, the rule's text and the data for the journal,
    // in this order. Changes neither the check point nor a record.
    RuleResult checkClientPermissions(const QUuid &clientId, Tarn::IdentityType identityType,
                                      const QUuid &identityId, const QUuid &checkPointId,
                                      const QUuid &deviceId, const QDateTime &time) const;

private:
    // True means that the answer has been dealt with, and the caller must not go on to the other
    // branches.
    bool applyResponsibleRule(const std::shared_ptr<CheckPointInfoPrivate> &checkPoint,
                              const std::shared_ptr<TarnCheckPointDevice> &device,
                              const std::shared_ptr<TarnCheckPointJournal> &record,
                              const QUuid &queryId, const QUuid &clientId, const QUuid &identityId,
                              Tarn::IdentityType identityType, const QJsonObject &additionData);
    // Changes the check point only when current is true; the journal entry is made either way.
    void decideNotFound(const std::shared_ptr<CheckPointInfoPrivate> &checkPoint,
                        const std::shared_ptr<TarnCheckPointDevice> &device,
                        const std::shared_ptr<TarnCheckPointJournal> &record, bool current,
                        bool isNotAllowedFounded, Tarn::IdentityType identityType,
                        const QJsonObject &additionData);
    // Leaves the sending of the record to decide().
    void decideFound(const std::shared_ptr<CheckPointInfoPrivate> &checkPoint,
                     const std::shared_ptr<TarnCheckPointDevice> &device,
                     const std::shared_ptr<TarnCheckPointJournal> &record, bool current,
                     const QUuid &clientId, const QUuid &identityId,
                     Tarn::IdentityType identityType, const QJsonObject &additionData);
    void appendFindings(const std::shared_ptr<TarnCheckPointJournal> &record, const QUuid &clientId,
                        const QUuid &identityId, Tarn::IdentityType identityType,
                        Tarn::CheckPointEventType eventType) const;
    // Needs a latest record at the check point; it is not tested inside.
    void countGuest(const std::shared_ptr<CheckPointInfoPrivate> &checkPoint);
    void closeCollectedCard(const QUuid &cardId);

    // These four are not owned and must outlive this object.
    const CheckPointModel &m_model;
    const PassageJournal &m_journal;
    ClientQueries &m_queries;
    DeviceCommands &m_commands;
    // Gets the entity name and the card's fields once its end date has been set.
    const CardClosed m_cardClosed;
    // Null until set; written to each collected card as the one that closed it.
    QUuid m_serviceId;
};
