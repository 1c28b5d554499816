// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "tarnabstractuuiddataobject.h"

#include <QList>
#include <QRect>
#include <QString>

#include <memory>

// Holds the values of one check point row behind accessors that go through the base class's read
// and write. Rows enter through fromRow and readColumns and leave through writeColumns, both
// driven by one column table. The table's template is only declared here, so users of the header
// do not depend on its definition.
template <class Record> class TarnRowColumns;

// One check point (entity "check_point").
class TARNCORE_EXPORT TarnCheckPoint : public TarnAbstractUuidDataObject
{
    Q_OBJECT
public:
    // Without an argument the record starts with a null id.
    explicit TarnCheckPoint(const QUuid &id = QUuid(), QObject *parent = nullptr);
    ~TarnCheckPoint() override;

    // Null when the row's "id" is no UUID.
    static std::shared_ptr<TarnCheckPoint> fromRow(const QVariantHash &row)
    {
        return makeFromRow<TarnCheckPoint>(row);
    }
    QString entityName() const override;

    QString name() const { return read(m_name); }
    void setName(const QString &name) { write(m_name, name); }
    int sort() const { return read(m_sort); }
    void setSort(int sort) { write(m_sort, sort); }
    int checkPointTypeId() const { return read(m_checkPointTypeId); }
    void setCheckPointTypeId(int typeId) { write(m_checkPointTypeId, typeId); }
    QUuid buildingId() const { return read(m_buildingId); }
    void setBuildingId(const QUuid &id) { write(m_buildingId, id); }
    QUuid zoneId() const { return read(m_zoneId); }
    void setZoneId(const QUuid &id) { write(m_zoneId, id); }
    QUuid enterZoneId() const { return read(m_enterZoneId); }
    void setEnterZoneId(const QUuid &id) { write(m_enterZoneId, id); }
    QUuid enterCameraId() const { return read(m_enterCameraId); }
    void setEnterCameraId(const QUuid &id) { write(m_enterCameraId, id); }
    // The text as stored, even when it is no rectangle; writing the row therefore does not lose or
    // reformat it.
    QString enterCameraRectText() const { return read(m_enterCameraRect); }
    void setEnterCameraRectText(const QString &text) { write(m_enterCameraRect, text); }
    QUuid exitCameraId() const { return read(m_exitCameraId); }
    void setExitCameraId(const QUuid &id) { write(m_exitCameraId, id); }
    QString exitCameraRectText() const { return read(m_exitCameraRect); }
    void setExitCameraRectText(const QString &text) { write(m_exitCameraRect, text); }
    // Returns a list by value: changing the result leaves the record as it was, and setCamerasId
    // has to store the new list.
    QList<QUuid> camerasId() const { return read(m_camerasId); }
    void setCamerasId(const QList<QUuid> &ids) { write(m_camerasId, ids); }

    // The part of the camera frame that shows the passage, in pixels: the rectangle text is
    // "x,y,width,height" (commas, semicolons or blanks between); invalid when it is not.
    QRect enterCameraRect() const { return rectFromText(enterCameraRectText()); }
    // Parsed anew on each call, so a changed text counts at once; callers should test isValid()
    // before cropping a frame.
    QRect exitCameraRect() const { return rectFromText(exitCameraRectText()); }
    // The name for messages.
    QString fullName() const { return name(); }

    // Needs no record and takes no lock. Four whole numbers give a rectangle, but a width or
    // height of zero or less still makes it invalid in Qt's sense.
    static QRect rectFromText(const QString &text);

protected:
    void readColumns(const QVariantHash &row) override;
    void writeColumns(QVariantHash &row) const override;

private:
    using Columns = TarnRowColumns<TarnCheckPoint>;
    // Private and static: the table holds pointers to the private members below and no values of a
    // record.
    static const Columns &columns();

    QString m_name;
    int m_sort = 0;
    // Zero is the value before a row is read, and the column table marks this column NullWhenZero.
    int m_checkPointTypeId = 0;
    QUuid m_buildingId;
    QUuid m_zoneId;
    QUuid m_enterZoneId;
    QUuid m_enterCameraId;
    QString m_enterCameraRect;
    QUuid m_exitCameraId;
    QString m_exitCameraRect;
    QList<QUuid> m_camerasId;
};
