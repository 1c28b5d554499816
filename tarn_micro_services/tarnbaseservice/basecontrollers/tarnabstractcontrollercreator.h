// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include <QJsonObject>
#include <QUuid>

#include <memory>

class QObject;
class TarnAbstractServiceManager;
class TarnBaseApiController;

// Factory of one API method's controller; the registry owns one per method.
class TarnAbstractControllerCreator
{
public:
    virtual ~TarnAbstractControllerCreator() = default;
    virtual std::shared_ptr<TarnBaseApiController>
    createController(const QUuid &messageId, const QJsonObject &request,
                     TarnAbstractServiceManager *manager, QObject *parent) = 0;
};
