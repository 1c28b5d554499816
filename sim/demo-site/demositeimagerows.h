// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "demositeids.h"
#include "demositerows.h"

#include <QRect>
#include <QUrl>

namespace DemoSiteIds {

// The camera of check point 1, its frames from a camera archive.
constexpr QUuid camera1 = siteId(0x2501);
// A guest memo with a scanned image.
constexpr QUuid guestMemo1 = siteId(0x2502);
// The archive's channel of the camera.
constexpr int cameraChannel1 = 1;
// The parts of the camera's frames (640×480) that show the entrance and the exit of check
// point 1.
constexpr QRect enterRect1(40, 60, 240, 320);
constexpr QRect exitRect1(360, 60, 240, 320);

} // namespace DemoSiteIds

// The demo site's images: a camera on check point 1 with its entrance and exit rectangles
// whose archive is at a given address, and a guest memo with an image.
class DemoSiteImageRows
{
public:
    // Adds the rows to the site's; without an archive address the camera is left out.
    static void addTo(QList<DemoSiteRows::EntityRows> *rows, const QUrl &cameraArchive,
                      const QDate &firstDay);
    // The camera's row alone, its frames from the archive at that address.
    static DemoSiteRows::EntityRows camera(const QUrl &cameraArchive);
    // The guest memo's image (JPEG).
    static QByteArray guestMemoImage();
};
