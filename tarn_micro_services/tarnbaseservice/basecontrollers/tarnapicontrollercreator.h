// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "tarnabstractcontrollercreator.h"
#include "tarnbaseapicontroller.h"

// Creates a fresh T for every call; T derives from TarnBaseApiController and takes the
// four usual constructor arguments. The controller dies with its last shared reference.
template <typename T> class TarnApiControllerCreator : public TarnAbstractControllerCreator
{
public:
    std::shared_ptr<TarnBaseApiController> createController(const QUuid &messageId,
                                                            const QJsonObject &request,
                                                            TarnAbstractServiceManager *manager,
                                                            QObject *parent) override
    {
        return std::shared_ptr<T>(new T(messageId, request, manager, parent));
    }
};
