// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "tarnlocaldbapicontroller_export.h"

#include <tarnbaseservice/basecontrollers/tarnbaseapicontroller.h>

#include <QDate>

class TarnAuthJournal;
class TarnSkudServices;

// "register_client_session": checks the client's right as "check_client_rule" does and opens
// a session with a new id when he holds it. Every attempt in a known service is queued as an
// authentication-journal row ("auth_journal"): 1 registered, 3 refused.
class TARNLOCALDBAPICONTROLLER_EXPORT RegisterClientSessionController : public TarnBaseApiController
{
    Q_OBJECT
public:
    RegisterClientSessionController(const QUuid &messageId, const QJsonObject &request,
                                    TarnAbstractServiceManager *manager, QObject *parent = nullptr);

    QJsonObject makeResponceObject() override;

    // "Surname Name Patronymic dd.MM.yyyy", each double blank made single in one pass.
    static QString fioDr(const QString &surname, const QString &name, const QString &patromic,
                         const QDate &birthdate);
    // The fields every journal record of the service carries: id, now, zone, program type and
    // service.
    static void fillJournalRecord(TarnAuthJournal *record, const QUuid &id,
                                  const TarnSkudServices &service);
    // The zone recorded for a service: its only zone, the lowest of several, null for none.
    static QUuid journalZone(const TarnSkudServices &service);
};
