// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "tarncheckpoint.h"

#include "tarnrowcolumns.h"
#include <QRegularExpression>

// Maps check point rows to members and back, and parses the camera rectangles kept as text. The
// column table drives both directions, after the base class has handled its own columns.
// Rectangles pass through the table as plain text and are parsed only when a caller asks for a
// QRect.
TarnCheckPoint::TarnCheckPoint(const QUuid &id, QObject *parent)
    : TarnAbstractUuidDataObject(id, parent)
{
}

TarnCheckPoint::~TarnCheckPoint() = default;

QString TarnCheckPoint::entityName() const
{
    return QStringLiteral("check_point");
}

const TarnCheckPoint::Columns &TarnCheckPoint::columns()
{
    // Built on the first call and shared by all check points. Each entry ties a column name to a
    // member, so reading and writing cannot drift apart.
    static const Columns table = [] {
        Columns columns;
        columns.add("name", &TarnCheckPoint::m_name)
            .add("sort", &TarnCheckPoint::m_sort)
            .add("check_point_type_id", &TarnCheckPoint::m_checkPointTypeId, Columns::NullWhenZero)
            .add("building_id", &TarnCheckPoint::m_buildingId)
            .add("zone_id", &TarnCheckPoint::m_zoneId)
            .add("enter_zone_id", &TarnCheckPoint::m_enterZoneId)
            .add("enter_camera_id", &TarnCheckPoint::m_enterCameraId)
            .add("enter_camera_rect", &TarnCheckPoint::m_enterCameraRect)
            .add("exit_camera_id", &TarnCheckPoint::m_exitCameraId)
            .add("exit_camera_rect", &TarnCheckPoint::m_exitCameraRect)
            .add("cameras_id", &TarnCheckPoint::m_camerasId);
        return columns;
    }();
    return table;
}

void TarnCheckPoint::readColumns(const QVariantHash &row)
{
    TarnAbstractUuidDataObject::readColumns(row);
    columns().read(*this, row);
}

void TarnCheckPoint::writeColumns(QVariantHash &row) const
{
    TarnAbstractUuidDataObject::writeColumns(row);
    columns().write(*this, row);
}

QRect TarnCheckPoint::rectFromText(const QString &text)
{
    static const QRegularExpression separators(QStringLiteral("[,;\\s]+"));
    // A run of separators counts as one and empty parts are skipped, so "10, 20; 640 480" gives x
    // 10, y 20, width 640 and height 480.
    const QStringList parts = text.trimmed().split(separators, Qt::SkipEmptyParts);
    if (parts.size() != 4)
        return QRect();
    int numbers[4] = {};
    for (int i = 0; i < 4; ++i) {
        bool ok = false;
        numbers[i] = parts.at(i).toInt(&ok);
        // One bad part rejects the whole text: "10,20,640,wide" gives the default QRect, which is
        // invalid, and not a partly filled one.
        if (!ok)
            return QRect();
    }
    return QRect(numbers[0], numbers[1], numbers[2], numbers[3]);
}

#include "moc_tarncheckpoint.cpp"
