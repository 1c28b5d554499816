// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "demositeimagerows.h"

#include <QBuffer>
#include <QColor>
#include <QDateTime>
#include <QImage>

using namespace DemoSiteIds;

namespace {

// Extends an already built list of site rows in place. With an archive address it puts a camera
// row ahead of the check points and makes check point 1 name that camera for both directions; with
// or without one it appends a guest memo whose JPEG is drawn in memory. The check_point rows must
// be in the list before addTo() runs, or no check point gets the camera.
QString rectText(const QRect &rect)
{
    // The entrance rectangle becomes "40,60,240,320": left, top, width, height, not the right and
    // bottom edges.
    return QStringLiteral("%1,%2,%3,%4")
        .arg(rect.x())
        .arg(rect.y())
        .arg(rect.width())
        .arg(rect.height());
}

QVariantHash baseRow(const QString &entity, const QUuid &id)
{
    const QDateTime now = QDateTime::currentDateTime();
    return {{QStringLiteral("id"), id},
            {QStringLiteral("obj_name"), entity},
            {QStringLiteral("date_vnes_inf"), now},
            {QStringLiteral("date_time_mod"), now}};
}

// Position of the first entry with that entity name, or -1 when the list has none.
qsizetype entityIndex(const QList<DemoSiteRows::EntityRows> &rows, const QString &entity)
{
    for (qsizetype i = 0; i < rows.size(); ++i) {
        if (rows.at(i).first == entity)
            return i;
    }
    return -1;
}

// The camera, saved before the check points that name it, and its place on check point 1.
void addCamera(QList<DemoSiteRows::EntityRows> *rows, const QUrl &archive)
{
    const qsizetype points = entityIndex(*rows, QStringLiteral("check_point"));
    // Inserting at the check points' position pushes them one place on, which is why the loop
    // below reads points + 1. Without check points the camera goes to the end and nothing refers
    // to it.
    rows->insert(points < 0 ? rows->size() : points, DemoSiteImageRows::camera(archive));
    if (points < 0)
        return;
    for (QVariantHash &point : (*rows)[points + 1].second) {
        if (point.value(QStringLiteral("id")).toUuid() != checkPoint1)
            continue;
        point.insert(QStringLiteral("enter_camera_id"), camera1);
        point.insert(QStringLiteral("enter_camera_rect"), rectText(enterRect1));
        point.insert(QStringLiteral("exit_camera_id"), camera1);
        point.insert(QStringLiteral("exit_camera_rect"), rectText(exitRect1));
    }
}

} // namespace

DemoSiteRows::EntityRows DemoSiteImageRows::camera(const QUrl &cameraArchive)
{
    const QString cameras = QStringLiteral("cameras");
    QVariantHash camera = baseRow(cameras, camera1);
    camera.insert(QStringLiteral("name"), QStringLiteral("Камера проходной 1"));
    camera.insert(QStringLiteral("building_id"), building);
    camera.insert(QStringLiteral("image_folder"), cameraArchive.toString());
    // The channel is stored as text, "1", not as a number.
    camera.insert(QStringLiteral("camera_code"), QString::number(cameraChannel1));
    camera.insert(QStringLiteral("has_archive_data"), true);
    return {cameras, {camera}};
}

QByteArray DemoSiteImageRows::guestMemoImage()
{
    QImage image(320, 200, QImage::Format_RGB32);
    image.fill(QColor(236, 232, 220));
    // 96 dpi whatever the process: the same bytes every time.
    image.setDotsPerMeterX(3780);
    image.setDotsPerMeterY(3780);
    QByteArray data;
    QBuffer buffer(&data);
    // The buffer must be open for writing before save(); the JPEG bytes then land in data.
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG");
    return data;
}

void DemoSiteImageRows::addTo(QList<DemoSiteRows::EntityRows> *rows, const QUrl &cameraArchive,
                              const QDate &firstDay)
{
    // An empty address leaves the check points untouched too, so no row names a camera that is not
    // there.
    if (!cameraArchive.isEmpty())
        addCamera(rows, cameraArchive);
    const QString memos = QStringLiteral("guest_memo");
    QVariantHash memo = baseRow(memos, guestMemo1);
    memo.insert(QStringLiteral("building_id"), building);
    memo.insert(QStringLiteral("date_visit"), firstDay);
    // Counting both ends the visit spans 31 days: from 1 March it runs to 31 March.
    memo.insert(QStringLiteral("date_visit_end"), firstDay.addDays(30));
    memo.insert(QStringLiteral("image"), guestMemoImage());
    rows->append({memos, {memo}});
}
