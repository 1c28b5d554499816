// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "cameraimageinfo.h"

// Holds one queued frame request: the constructor stores camera, time and relative file name
// unchecked.
CameraImageInfo::CameraImageInfo(const QUuid &camerasId, const QDateTime &eventTime,
                                 const QString &relativeFileName)
    : m_camerasId(camerasId), m_eventTime(eventTime), m_relativeFileName(relativeFileName)
{
}
