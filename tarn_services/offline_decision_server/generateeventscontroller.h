// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "tarnlocaldbapicontroller_export.h"

#include <tarnbaseservice/basecontrollers/tarnbaseapicontroller.h>

class QThreadPool;
class TarnDecisionManager;

// "generate_visit_events": starts ten passage generators on a pool of their own, when the
// service's settings allow it and no generator of an earlier call still runs.
class TARNLOCALDBAPICONTROLLER_EXPORT GenerateEventsController : public TarnBaseApiController
{
    Q_OBJECT
public:
    GenerateEventsController(const QUuid &messageId, const QJsonObject &request,
                             TarnAbstractServiceManager *manager, QObject *parent = nullptr);

    QJsonObject makeResponceObject() override;

    TarnDecisionManager *decisionManager() const;
    // The generators' pool (at most 10 threads); null while the application closes down.
    static QThreadPool *generateEventsThreadPool();
    // Ends the running generators and waits for them; called before the manager they write
    // through goes away.
    static void stopGenerators();

private:
    int m_generatorsCount = 10;
};
