// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "tarnlocaldbapicontroller_export.h"

#include <service_global/tarndbapicontroller.h>

// "save_cameras_images": stores a posted camera image below the cache folder
// (cameras_saved_images/<camera>/<date>/<time>.<format>) and records it as a local row of
// "cameras_saved_images" for the central database.
class TARNLOCALDBAPICONTROLLER_EXPORT SaveCamerasImagesController : public TarnDbApiController
{
    Q_OBJECT
public:
    SaveCamerasImagesController(const QUuid &messageId, const QJsonObject &request,
                                TarnAbstractServiceManager *manager, QObject *parent = nullptr);

    QJsonObject makeResponceObject() override;
};
