// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "tarnlocaldbcontroller_export.h"

#include <service_global/tarndbapicontroller.h>

#include <QByteArray>
#include <QList>

// Makes the file of a guest-memo image path (/guest_memo_image/<memo id>.jpeg) from the image
// stored with the memo in the local database. Not an API method: makeResponceObject() is
// empty.
class TARNLOCALDBCONTROLLER_EXPORT GuestMemoImageController : public TarnDbApiController
{
    Q_OBJECT
public:
    // Stored images shorter than this are no images.
    static constexpr int minImageBytes = 100;

    GuestMemoImageController(const QList<QByteArray> &parts, TarnAbstractServiceManager *manager,
                             QObject *parent = nullptr);

    // True when the file exists on return (found or written).
    bool checkGuestMemoImage();
    QJsonObject makeResponceObject() override;

private:
    QList<QByteArray> m_parts;
};
