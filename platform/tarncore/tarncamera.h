// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "tarnabstractuuiddataobject.h"

#include <QByteArray>
#include <QSize>
#include <QString>
#include <QUrl>
#include <QUrlQuery>

#include <memory>

template <class Record> class TarnRowColumns;

// One camera (entity "cameras").
class TARNCORE_EXPORT TarnCamera : public TarnAbstractUuidDataObject
{
    Q_OBJECT
public:
    explicit TarnCamera(const QUuid &id = QUuid(), QObject *parent = nullptr);
    ~TarnCamera() override;

    // Null when the row's "id" is no UUID.
    static std::shared_ptr<TarnCamera> fromRow(const QVariantHash &row)
    {
        return makeFromRow<TarnCamera>(row);
    }
    QString entityName() const override;

    QString name() const { return read(m_name); }
    void setName(const QString &name) { write(m_name, name); }
    int sort() const { return read(m_sort); }
    void setSort(int sort) { write(m_sort, sort); }
    QUuid buildingId() const { return read(m_buildingId); }
    void setBuildingId(const QUuid &id) { write(m_buildingId, id); }
    QString imageFolder() const { return read(m_imageFolder); }
    void setImageFolder(const QString &folder) { write(m_imageFolder, folder); }
    QString cameraCode() const { return read(m_cameraCode); }
    void setCameraCode(const QString &code) { write(m_cameraCode, code); }
    bool hasArchiveData() const { return read(m_hasArchiveData); }
    void setHasArchiveData(bool value) { write(m_hasArchiveData, value); }

    // The archive frame of the camera at a time: "image_folder" holds the archive service's
    // address (http or https), the query names the camera by "channel" (its code) and the
    // time ("time", ISO 8601 with milliseconds; omitted for a null time: the live frame).
    // An empty URL when the camera has no archive address.
    QUrl makeArchiveUrl(const QDateTime &time) const;
    // The camera's live frame (the archive URL without a time), fetched with a time-out in the
    // calling thread: (ok, image bytes, image type taken from the answer's "image/..." content
    // type, e.g. "jpeg"). Not ok for a camera without an archive address, a failed or late
    // answer, an answer that is no image, or one larger than maxImageBytes.
    struct SavedImage
    {
        bool ok = false;
        QByteArray data;
        QString type;
    };
    SavedImage saveImage(int timeoutMs = defaultImageTimeoutMs) const;
    static constexpr int defaultImageTimeoutMs = 5000;
    static constexpr qint64 maxImageBytes = 32 * 1024 * 1024;
    // The size of the camera's frames; invalid (no check) unless set: no column of the
    // camera record gives it.
    QSize expectedImageSize() const { return read(m_expectedImageSize); }
    void setExpectedImageSize(const QSize &size) { write(m_expectedImageSize, size); }

protected:
    void readColumns(const QVariantHash &row) override;
    void writeColumns(QVariantHash &row) const override;

private:
    using Columns = TarnRowColumns<TarnCamera>;
    static const Columns &columns();

    QString m_name;
    int m_sort = 0;
    QUuid m_buildingId;
    QString m_imageFolder;
    QString m_cameraCode;
    bool m_hasArchiveData = false;
    QSize m_expectedImageSize;
};
