// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "tarnlocaldbapicontroller_export.h"

#include <tarnbaseservice/basecontrollers/tarnbaseapicontroller.h>

class TarnDecisionManager;

// "scan_template": starts a fingerprint scan on a reader and waits for its result, at most the
// wait interval. The passage controller's signals reach the call queued, in the waiting
// thread, so the first of result, time-out and stop decides and nothing touches the answer
// after the call has returned. One scan per reader at a time: a second call for a reader with
// a scan pending is refused at once.
class TARNLOCALDBAPICONTROLLER_EXPORT ScanTemplateController : public TarnBaseApiController
{
    Q_OBJECT
public:
    static constexpr int defaultWaitInterval = 15000;

    ScanTemplateController(const QUuid &messageId, const QJsonObject &request,
                           TarnAbstractServiceManager *manager, QObject *parent = nullptr);

    QJsonObject makeResponceObject() override;
    TarnDecisionManager *decisionManager() const;

    // The process's wait for a scan result (tests shorten it); 0 restores the default.
    static void setWaitInterval(int milliseconds);
    static int waitInterval();
};
