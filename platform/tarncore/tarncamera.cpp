// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "tarncamera.h"

#include "tarnrowcolumns.h"

TarnCamera::TarnCamera(const QUuid &id, QObject *parent) : TarnAbstractUuidDataObject(id, parent) {}

TarnCamera::~TarnCamera() = default;

QString TarnCamera::entityName() const
{
    return QStringLiteral("cameras");
}

const TarnCamera::Columns &TarnCamera::columns()
{
    static const Columns table = [] {
        Columns columns;
        columns.add("name", &TarnCamera::m_name)
            .add("sort", &TarnCamera::m_sort)
            .add("building_id", &TarnCamera::m_buildingId)
            .add("image_folder", &TarnCamera::m_imageFolder)
            .add("camera_code", &TarnCamera::m_cameraCode)
            .add("has_archive_data", &TarnCamera::m_hasArchiveData);
        return columns;
    }();
    return table;
}

void TarnCamera::readColumns(const QVariantHash &row)
{
    TarnAbstractUuidDataObject::readColumns(row);
    columns().read(*this, row);
}

void TarnCamera::writeColumns(QVariantHash &row) const
{
    TarnAbstractUuidDataObject::writeColumns(row);
    columns().write(*this, row);
}

QUrl TarnCamera::makeArchiveUrl(const QDateTime &time) const
{
    QUrl url(imageFolder().trimmed());
    if (!url.isValid() ||
        (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https")))
        return QUrl();
    QUrlQuery query(url);
    query.addQueryItem(QStringLiteral("channel"), cameraCode());
    if (time.isValid())
        query.addQueryItem(QStringLiteral("time"), time.toString(Qt::ISODateWithMs));
    url.setQuery(query);
    return url;
}
